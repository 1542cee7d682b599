# Quick start on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test system-test package rpm image release release-test run bench clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	./scripts/in-private-network.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	./scripts/in-private-network.sh ./scripts/package-test.sh $(BUILD_DIR)
	./scripts/system-test.sh $(BUILD_DIR)
	JOBS=$(JOBS) ./scripts/sanitizer-tests.sh
	$(MAKE) release-test
	./scripts/fuzz-tests.sh

# The package installed and run in a Debian 12 container under a real systemd
# (private network); its root is kept in $(BUILD_DIR)/system-test.
system-test: build
	./scripts/system-test.sh $(BUILD_DIR)

# The Debian package, in $(BUILD_DIR)/portable with its debug symbols and
# the program.
package: build
	./scripts/portable-standin.sh $(BUILD_DIR)

# The package for the RPM family and the container image, made from the
# Debian package's files.
rpm: package
	./scripts/build-rpm.sh $(BUILD_DIR)

image: package
	./scripts/build-image.sh $(BUILD_DIR)

# Everything delivered, with its checksums, in $(BUILD_DIR)/release; see
# docs/installing.md.
release: package
	./scripts/build-release.sh $(BUILD_DIR)

# The checks of the release folder, the RPM, the image and the Kubernetes
# manifest; the program and its containers run with no network.
release-test: release
	BUILD_DIR=$(BUILD_DIR) ./scripts/in-private-network.sh bats tests/release

run: build
	./scripts/run-example.sh $(BUILD_DIR)/metering-heartbeat

bench: build
	./scripts/in-private-network.sh $(BUILD_DIR)/metering-heartbeat-bench

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan

# Quick start on a fresh Debian 12 or 13 machine: `make run`, `make check`
# for the unit and end-to-end tests alone, `make test` for everything.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PORTABLE := $(BUILD_DIR)/portable

.PHONY: all deps configure build check test lint roots package package-test system-test \
	reproducible rpm image release release-test run bench clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The unit and end-to-end tests on this machine's own build.
check: build
	./scripts/in-private-network.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every script through shellcheck, the C++ through clang-format.
lint: deps
	./scripts/lint.sh

# Every Debian root that the package build, the release and the tests use,
# made at once and kept in $(BUILD_DIR)/roots.
roots: deps
	./scripts/make-roots.sh $(BUILD_DIR)

# The roots are made first, all at once. The release is made once, before
# the system tests that install its RPM, and its checks run on that same
# folder. The tests that start the program run once more against the shipped
# program of each architecture, the arm64 one under qemu-user. The unit tests
# are built and run once more with Debian 13's compiler and libraries, in its
# root, beside the system tests, which mostly wait for systemd in their
# containers; both must pass.
test: roots check lint release
	./scripts/program-tests.sh $(BUILD_DIR) $(JOBS)
	BUILD_DIR=$(BUILD_DIR) bats tests/package
	./scripts/newest-debian-unit-tests.sh $(BUILD_DIR) $(JOBS) & unit_tests=$$!; \
	BUILD_DIR=$(BUILD_DIR) bats tests/system; system_tests=$$?; \
	wait $$unit_tests && exit $$system_tests
	JOBS=$(JOBS) ./scripts/sanitizer-tests.sh
	BUILD_DIR=$(BUILD_DIR) ./scripts/in-private-network.sh bats tests/release
	JOBS=$(JOBS) ./scripts/fuzz-tests.sh

# The Debian packages of amd64 and arm64 (cross-built), built in one Debian 11
# root; the packages, their debug symbols and the programs they ship land in
# $(BUILD_DIR)/portable.
package: deps
	./scripts/build-package.sh $(BUILD_DIR)

package-test: package
	BUILD_DIR=$(BUILD_DIR) bats tests/package

# The package installed and run under systemd in Debian 11, 12 and 13
# containers (private network), the release's RPM installed with rpm in the
# Debian 12 one, and apt there reading the release folder as a signed
# repository; their roots are kept in $(BUILD_DIR)/roots.
system-test: release
	BUILD_DIR=$(BUILD_DIR) bats tests/system

# Two builds of the whole release (package, RPM, images, tar.gz, SBOM) from
# two fresh clones of the last commit, at other paths and with another umask,
# locale, time zone and user, must be identical to the bit.
reproducible: deps
	./scripts/reproducible-check.sh $(BUILD_DIR)

# The packages for the RPM family (x86_64 and aarch64), and the container
# images (one for each architecture's Debian package, and one archive of them
# all) with the C library of Debian 13, made from the Debian packages' files.
rpm: package
	./scripts/build-rpm.sh $(BUILD_DIR)

image: package
	./scripts/build-image.sh $(BUILD_DIR)

# Everything delivered, for both architectures, with its checksums, in
# $(BUILD_DIR)/release, an apt and a dnf repository signed with the key
# METERING_HEARTBEAT_SIGNING_KEY names; see docs/installing.md. Made for the
# tests, the release is signed with a throw-away key of their own, made anew
# in $(BUILD_DIR)/throwaway-key.
release: package
	$(RELEASE_SIGNER) ./scripts/build-release.sh $(BUILD_DIR)

test system-test release-test: RELEASE_SIGNER = ./scripts/with-throwaway-key.sh $(BUILD_DIR)/throwaway-key

# The checks of the release folder, its signatures and repositories, the RPM,
# the image and the Kubernetes manifest; the program and its containers run
# with no network.
release-test: release
	BUILD_DIR=$(BUILD_DIR) ./scripts/in-private-network.sh bats tests/release

run: build
	./scripts/run-example.sh $(BUILD_DIR)/metering-heartbeat

bench: build
	./scripts/in-private-network.sh $(BUILD_DIR)/metering-heartbeat-bench

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Idempotent: installs only what is missing, and updates the package lists
# only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake make git
  clang clang-format libclang-rt-14-dev
  libprotobuf-dev protobuf-compiler
  nlohmann-json3-dev
  # Boost.Beast's HTTP parser, header-only: the metadata answers are read with it.
  libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux procps
  systemd
  # The package check: CPack's file-type and dependency detection, the
  # hardening flags, lintian (which reads the man page with man-db).
  file dpkg-dev lintian man-db
  # The system test: a Debian root booted under systemd-nspawn.
  debootstrap systemd-container
  # The release: the RPM (rpm2cpio's output read by cpio), the container
  # image (umoci, skopeo), their tests (bats; podman with catatonit for the
  # pods of kube play; python3-yaml reads the Kubernetes manifest).
  rpm rpmlint cpio umoci skopeo podman catatonit bats python3-yaml
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

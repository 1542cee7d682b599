#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, on
# Debian 12 or 13: the build dependencies of debian/control (with its tests),
# then what the tests, benchmarks and release scripts need besides.
# Idempotent: installs only what is missing, and updates the package lists
# only when something has to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Besides the build dependencies; dpkg-dev's dpkg-checkbuilddeps reads
# debian/control.
packages=(
  make git
  clang clang-format
  libbenchmark-dev
  # The check of the library edges against the includes (a ctest).
  python3
  util-linux procps
  systemd
  # The package: built by dpkg-buildpackage in a Debian 11 root made by
  # debootstrap, checked by the bats tests with lintian (which reads the man
  # page with man-db), objdump and readelf, and installed under systemd in
  # containers of systemd-nspawn.
  debootstrap dpkg-dev file lintian man-db binutils bats systemd-container
  # The load under which the system test's watchdog must not kill the service.
  stress-ng
  # The style checks of `make test`.
  shellcheck
  # dch, which makes the changelog entry of a release.
  devscripts
  # Function names and lines in the sanitizers' reports.
  llvm
  # The release: the RPM (rpm2cpio's output read by cpio), the container
  # images (made in a Debian 13 root of their own by its umoci, skopeo and
  # buildah; jq reads their index), their tests (podman with
  # catatonit for the pods of kube play; python3-yaml reads the Kubernetes
  # manifest; busybox-static makes the image of the manifest's init
  # container).
  rpm rpmlint cpio umoci skopeo jq podman catatonit python3-yaml busybox-static
  # The other architectures' images' programs run by user-mode emulation
  # (qemu-aarch64 -L ROOT), which registers nothing: no binfmt handler, as
  # recommends are not installed.
  qemu-user
  # The signed release (its indexes are made in the tools root): gpg for the
  # signatures, gpgv, which checks them (Debian 13's apt no longer pulls it
  # in), and dnf, which the tests read the dnf repository with.
  gnupg gpgv dnf
)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
updated=

# Installs those of the given packages that are missing.
install_missing() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"
# The build dependencies of this machine's own build, its tests included, as
# apt finds them in debian/control, when dpkg finds one missing.
if ! dpkg-checkbuilddeps debian/control >/dev/null 2>&1; then
  echo "Installing the build dependencies of debian/control"
  [ -n "$updated" ] || $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends ./
fi
# The sanitizer and libFuzzer runtimes of the installed clang, whose version
# differs by release (14 in Debian 12, 19 in Debian 13).
clang_major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-$clang_major-dev"

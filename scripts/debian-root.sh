#!/usr/bin/env bash
# Makes a Debian root with debootstrap (variant minbase) at ROOT, for RELEASE,
# with PACKAGE... installed, and keeps it: a later call with the same release,
# options and packages returns at once. The root is made next to its place and
# renamed into it once complete, so an interrupted run never leaves a half-made
# root that a later one would take for finished. Needs root and debootstrap.
#
# usage: debian-root.sh [--arch ARCH [--foreign]] [--build-dep HOST_ARCH[:PROFILES] ...]
#                       RELEASE ROOT [PACKAGE ...]
#
# A package named with an architecture (libboost-dev:arm64) adds that
# architecture to the root's dpkg, and then every package is installed with
# apt-get from the release's own lists: the cross-building root. Each
# --build-dep installs, with apt-get build-dep, what debian/control of this
# checkout asks for a build for HOST_ARCH with the build profiles PROFILES
# (comma-separated): apt reduces the field to them and picks each package's
# architecture, a library's HOST_ARCH's in a cross build, a tool's the root's.
# The root is made again when those fields change. --arch makes
# a root of another architecture; with --foreign only debootstrap's first
# stage runs, which unpacks the base system without running anything in it:
# enough as the library root of an emulator (qemu-aarch64-static -L ROOT).
# The mirror is DEBIAN_MIRROR, by default http://deb.debian.org/debian.
set -euo pipefail

usage() {
  echo "usage: $0 [--arch ARCH [--foreign]] [--build-dep HOST_ARCH[:PROFILES] ...] RELEASE ROOT [PACKAGE ...]" >&2
  exit 2
}
arch=
foreign=
build_deps=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dep)
      [ $# -ge 2 ] || usage
      build_deps+=("$2")
      shift 2
      ;;
    --arch)
      [ $# -ge 2 ] || usage
      arch=$2
      shift 2
      ;;
    --foreign)
      foreign=1
      shift
      ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
[ -z "$foreign" ] || [ -n "$arch" ] || usage
release=$1
root=$(realpath -m "$2")
shift 2
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

packages=$(printf '%s\n' "$@" | grep . | sort -u | paste -sd, - || true)
root_arch=${arch:-$(dpkg --print-architecture)}
added_archs=$( (
  printf '%s\n' "$@" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p'
  printf '%s\n' "${build_deps[@]%%:*}"
) | grep . | grep -vx -e native -e "$root_arch" | sort -u || true)
key="$release minbase $mirror $packages"
[ -z "$arch" ] || key="$key arch=$arch${foreign:+ foreign}"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ ${#build_deps[@]} -gt 0 ]; then
  # The Build-Depends fields of the source paragraph alone: no other edit of
  # debian/control makes the root again.
  fields=$(awk '/^$/ { exit } /^[^ \t]/ { keep = /^Build-Depends/ } keep' "$source_dir/debian/control")
  key="$key build-dep=${build_deps[*]} $(sha256sum <<<"$fields" | cut -c1-16)"
fi
if [ -d "$root" ] && [ "$(cat "$root.key" 2>/dev/null)" = "$key" ]; then
  exit 0
fi

[ "$(id -u)" -eq 0 ] || {
  echo "debian-root: needs root (debootstrap)" >&2
  exit 1
}
command -v debootstrap >/dev/null || {
  echo "debian-root: debootstrap is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
}

started=$SECONDS
echo "debian-root: making the $release${arch:+ $arch} root in $root"
mkdir -p "$(dirname "$root")"
rm -rf "$root" "$root.new" "$root.key"
options=(--variant=minbase)
[ -z "$arch" ] || options+=(--arch="$arch")
[ -z "$foreign" ] || options+=(--foreign)
# debootstrap resolves only the root's own architecture: the packages of a
# cross-building root come from apt-get once it is made, as do build
# dependencies.
with_apt=
[ -z "$added_archs" ] && [ ${#build_deps[@]} -eq 0 ] || with_apt=1
[ -z "$packages" ] || [ -n "$with_apt" ] || options+=(--include="$packages")
if ! debootstrap "${options[@]}" "$release" "$root.new" "$mirror" >"$root.log" 2>&1; then
  tail -n 20 "$root.log" >&2
  exit 1
fi
if [ -n "$with_apt" ]; then
  # The release's lists alone (debootstrap writes no security or updates
  # source): the packages of every architecture at one version, as
  # Multi-Arch: same wants. apt-get build-dep reads the source's
  # debian/control (and changelog, for its name) from /tmp/source.
  cp /etc/resolv.conf "$root.new/etc/resolv.conf"
  mkdir -p "$root.new/tmp/source/debian"
  cp "$source_dir/debian/control" "$source_dir/debian/changelog" "$root.new/tmp/source/debian/"
  # shellcheck disable=SC2016,SC2086 # expanded by the inner shell, one word per package
  if ! unshare --mount --pid --fork --mount-proc="$root.new/proc" chroot "$root.new" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C sh -ec '
      root_arch=$(dpkg --print-architecture)
      for arch in $1; do dpkg --add-architecture "$arch"; done
      # The index of manual pages takes minutes and serves no build.
      echo "man-db man-db/auto-update boolean false" | debconf-set-selections
      apt-get update -qq
      [ -z "$2" ] || apt-get install -y -qq --no-install-recommends $2
      shift 2
      for build in "$@"; do
        host=${build%%:*} profiles=${build#"${build%%:*}"}
        profiles=${profiles#:}
        set -- ${profiles:+-P "$profiles"}
        [ "$host" = "$root_arch" ] || set -- -a "$host" "$@"
        apt-get build-dep -y -qq --no-install-recommends "$@" /tmp/source
      done' sh "$added_archs" "${packages//,/ }" "${build_deps[@]}" \
    >>"$root.log" 2>&1; then
    tail -n 20 "$root.log" >&2
    exit 1
  fi
  rm -rf "$root.new/etc/resolv.conf" "$root.new/tmp/source"
fi
# The package lists are of no use once the root is made, and a root without
# them is smaller in every copy.
rm -rf "$root.new"/var/cache/apt/archives/*.deb "$root.new"/var/lib/apt/lists/*_Packages
mv "$root.new" "$root"
echo "$key" >"$root.key"
echo "debian-root: $release${arch:+ $arch} root made in $((SECONDS - started)) s"

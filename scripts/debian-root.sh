#!/usr/bin/env bash
# Makes a Debian root with debootstrap (variant minbase) at ROOT, for RELEASE,
# with PACKAGE... installed, and keeps it: a later call with the same release,
# options and packages returns at once. The root is made next to its place and
# renamed into it once complete, so an interrupted run never leaves a half-made
# root that a later one would take for finished. Needs root and debootstrap.
#
# usage: debian-root.sh [--arch ARCH [--foreign]] RELEASE ROOT [PACKAGE ...]
#
# A package named with an architecture (libboost-dev:arm64) adds that
# architecture to the root's dpkg, and then every package is installed with
# apt-get from the release's own lists: the cross-building root. --arch makes
# a root of another architecture; with --foreign only debootstrap's first
# stage runs, which unpacks the base system without running anything in it:
# enough as the library root of an emulator (qemu-aarch64-static -L ROOT).
# The mirror is DEBIAN_MIRROR, by default http://deb.debian.org/debian.
set -euo pipefail

usage() {
  echo "usage: $0 [--arch ARCH [--foreign]] RELEASE ROOT [PACKAGE ...]" >&2
  exit 2
}
arch=
foreign=
while [ $# -gt 0 ]; do
  case $1 in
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
added_archs=$(printf '%s\n' "$@" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | grep -vx native | sort -u || true)
key="$release minbase $mirror $packages"
[ -z "$arch" ] || key="$key arch=$arch${foreign:+ foreign}"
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
# cross-building root come from apt-get once it is made.
[ -z "$packages" ] || [ -n "$added_archs" ] || options+=(--include="$packages")
if ! debootstrap "${options[@]}" "$release" "$root.new" "$mirror" >"$root.log" 2>&1; then
  tail -n 20 "$root.log" >&2
  exit 1
fi
if [ -n "$added_archs" ]; then
  # The release's lists alone (debootstrap writes no security or updates
  # source): the packages of every architecture at one version, as
  # Multi-Arch: same wants.
  cp /etc/resolv.conf "$root.new/etc/resolv.conf"
  # shellcheck disable=SC2016,SC2086 # expanded by the inner shell, one word per package
  if ! unshare --mount --pid --fork --mount-proc="$root.new/proc" chroot "$root.new" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C sh -ec '
      for arch in $1; do dpkg --add-architecture "$arch"; done
      # The index of manual pages takes minutes and serves no build.
      echo "man-db man-db/auto-update boolean false" | debconf-set-selections
      apt-get update -qq
      apt-get install -y -qq --no-install-recommends $2' sh "$added_archs" "${packages//,/ }" \
    >>"$root.log" 2>&1; then
    tail -n 20 "$root.log" >&2
    exit 1
  fi
  rm -f "$root.new/etc/resolv.conf"
fi
# The package lists are of no use once the root is made, and a root without
# them is smaller in every copy.
rm -rf "$root.new"/var/cache/apt/archives/*.deb "$root.new"/var/lib/apt/lists/*_Packages
mv "$root.new" "$root"
echo "$key" >"$root.key"
echo "debian-root: $release${arch:+ $arch} root made in $((SECONDS - started)) s"

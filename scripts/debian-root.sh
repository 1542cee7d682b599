#!/usr/bin/env bash
# Makes a Debian root with debootstrap (variant minbase) at ROOT, for RELEASE,
# with PACKAGE... installed, and keeps it: a later call with the same release
# and packages returns at once. The root is made next to its place and renamed
# into it once complete, so an interrupted run never leaves a half-made root
# that a later one would take for finished. Needs root and debootstrap.
#
# usage: debian-root.sh RELEASE ROOT [PACKAGE ...]
# The mirror is DEBIAN_MIRROR, by default http://deb.debian.org/debian.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 RELEASE ROOT [PACKAGE ...]" >&2
  exit 2
fi
release=$1
root=$(realpath -m "$2")
shift 2
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

packages=$(printf '%s\n' "$@" | grep . | sort -u | paste -sd, - || true)
key="$release minbase $mirror $packages"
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
echo "debian-root: making the $release root in $root"
mkdir -p "$(dirname "$root")"
rm -rf "$root" "$root.new" "$root.key"
include=()
[ -z "$packages" ] || include=(--include="$packages")
if ! debootstrap --variant=minbase "${include[@]}" "$release" "$root.new" "$mirror" \
  >"$root.log" 2>&1; then
  tail -n 20 "$root.log" >&2
  exit 1
fi
# The package lists are of no use once the root is made, and a root without
# them is smaller in every copy.
rm -rf "$root.new"/var/cache/apt/archives/*.deb "$root.new"/var/lib/apt/lists/*_Packages
mv "$root.new" "$root"
echo "$key" >"$root.key"
echo "debian-root: $release root made in $((SECONDS - started)) s"

#!/usr/bin/env bash
# Stand-in for the portable build until it exists: puts the CPack package of
# BUILD_DIR, its program and a debug-symbol package of that program into
# BUILD_DIR/portable under the names the portable build gives them, so that
# the release scripts can be developed against that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

cmake --build "$build_dir" --target package >/dev/null
debs=("$build_dir"/metering-heartbeat_*_amd64.deb)
deb=${debs[-1]}
portable=$build_dir/portable
rm -rf "$portable"
mkdir -p "$portable"
cp "$deb" "$portable/"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/metering-heartbeat >"$portable/metering-heartbeat"
chmod 0755 "$portable/metering-heartbeat"

version=$(dpkg-deb -f "$deb" Version)
build_id=$(readelf -n "$build_dir/metering-heartbeat" | sed -n 's/.*Build ID: //p')
dbg=$(mktemp -d)
trap 'rm -rf "$dbg"' EXIT
mkdir -p "$dbg/DEBIAN" "$dbg/usr/lib/debug/.build-id/${build_id:0:2}"
objcopy --only-keep-debug --compress-debug-sections "$build_dir/metering-heartbeat" \
  "$dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
cat >"$dbg/DEBIAN/control" <<CONTROL
Package: metering-heartbeat-dbgsym
Version: $version
Architecture: amd64
Maintainer: $(dpkg-deb -f "$deb" Maintainer)
Depends: metering-heartbeat (= $version)
Section: debug
Priority: optional
Description: debug symbols for metering-heartbeat
Build-Ids: $build_id
CONTROL
dpkg-deb --root-owner-group -b "$dbg" "$portable/metering-heartbeat-dbgsym_${version}_amd64.deb" >/dev/null

#!/usr/bin/env bash
# Puts everything delivered into BUILD_DIR/release: the Debian packages and
# their debug symbols from BUILD_DIR/portable, the RPM and the container
# images made from them, a plain tar.gz of the same files, the SBOM of all
# of these and SHA256SUMS.
# docs/installing.md says how to install each.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=${1:-build}

deb=$(portable_deb "$build_dir")
mapfile -t debs < <(portable_debs "$build_dir")
version=$(upstream_version "$deb")
epoch=$(source_date_epoch .)
rpm=$(scripts/build-rpm.sh "$build_dir" | tail -n 1)
# The last lines: one docker-archive for each architecture, the oci-archive.
mapfile -t images < <(scripts/build-image.sh "$build_dir" | tail -n $((${#debs[@]} + 1)))

# The tar.gz: the package's files in the places they are installed to, under
# one top-level folder, with the sysusers.d snippet that makes the user on
# any systemd distribution, and the README.
tarball_root=$build_dir/tarball
top=metering-heartbeat-$version
rm -rf "$tarball_root"
stage_deb "$deb" "$tarball_root/$top"
merge_usr "$tarball_root/$top"
rm -rf "$tarball_root/$top/usr/share/lintian"
install -D -m 0644 packaging/rpm/metering-heartbeat.sysusers \
  "$tarball_root/$top/usr/lib/sysusers.d/metering-heartbeat.conf"
install -m 0644 README.md "$tarball_root/$top/"
install -D -m 0644 docs/installing.md "$tarball_root/$top/docs/installing.md"

release=$build_dir/release
rm -rf "$release"
mkdir -p "$release"
tar -C "$tarball_root" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  -cf - "$top" | gzip -9n >"$release/$top.tar.gz"
for deb in "${debs[@]}"; do
  cp "$deb" "${deb/metering-heartbeat_/metering-heartbeat-dbgsym_}" "$release/"
done
cp "$rpm" "${images[@]}" "$release/"
scripts/build-sbom.py "$release" "$version" "$(source_revision .)" "$epoch" \
  "$(spdx_licence debian/copyright)" debian/copyright >/dev/null
(cd "$release" && sha256sum -- * >SHA256SUMS)
ls -l "$release"

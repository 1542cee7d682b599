#!/usr/bin/env bash
# Puts everything delivered into BUILD_DIR/release, for every architecture of
# PACKAGE_ARCHITECTURES (scripts/release-common.sh): the Debian package and its
# debug symbols from BUILD_DIR/portable, the RPM made from that package, a
# plain tar.gz of the same files, the container image; then one oci-archive
# of every architecture's image, the SBOM of all of these, the apt and dnf
# repositories, SHA256SUMS and the signatures (sign-release.sh).
# docs/installing.md says how to install each.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=${1:-build}
epoch=$(source_date_epoch .)

release=$build_dir/release
rm -rf "$release"
mkdir -p "$release"

# The tar.gz of one architecture, named after what `uname -m` says there: the
# package's files in the places they are installed to, under one top-level
# folder (the sysusers.d file that makes the user on any systemd distribution
# among them), and the README.
tarball() {
  local arch=$1 deb version top tarball_root
  deb=$(portable_deb "$build_dir" "$arch")
  version=$(upstream_version "$deb")
  top=metering-heartbeat-$version
  tarball_root=$build_dir/tarball/$arch
  rm -rf "$tarball_root"
  stage_deb "$deb" "$tarball_root/$top"
  rm -rf "$tarball_root/$top/usr/share/lintian"
  install -m 0644 README.md "$tarball_root/$top/"
  install -D -m 0644 docs/installing.md "$tarball_root/$top/docs/installing.md"
  tar -C "$tarball_root" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
    -cf - "$top" | gzip -9n >"$release/$top-$(rpm_arch "$arch").tar.gz"
}

for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
  deb=$(portable_deb "$build_dir" "$arch")
  cp "$deb" "${deb/metering-heartbeat_/metering-heartbeat-dbgsym_}" "$release/"
  tarball "$arch"
done
mapfile -t rpms < <(scripts/build-rpm.sh "$build_dir")
cp "${rpms[@]}" "$release/"
# The last lines: one docker-archive for each architecture, the oci-archive.
mapfile -t images < <(scripts/build-image.sh "$build_dir" | tail -n $((${#PACKAGE_ARCHITECTURES[@]} + 1)))
cp "${images[@]}" "$release/"

version=$(upstream_version "$(portable_deb "$build_dir")")
mapfile -t arch_names < <(rpm_arch_names)
BUILD_DIR=$build_dir scripts/sign-release.sh "$release" -- \
  scripts/build-sbom.py "$release" "$version" "$(source_revision .)" "$epoch" \
  "$(spdx_licence debian/copyright)" debian/copyright "${arch_names[@]}"
ls -l "$release"

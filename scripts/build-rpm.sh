#!/usr/bin/env bash
# Builds BUILD_DIR/rpm/metering-heartbeat-<version>-<release>.<arch>.rpm, for
# every architecture of PACKAGE_ARCHITECTURES (x86_64, aarch64), from the
# Debian package of that architecture in BUILD_DIR/portable (see
# packaging/rpm/): the same files, with the version, description and changelog
# that package carries, and prints their paths, one a line. rpmbuild is that
# of a Debian 12 root kept in BUILD_DIR/roots/bookworm-tools, not the host's,
# so that any host makes the same bytes; two runs on one commit do too.
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=$(realpath -m "${1:-build}")
SOURCE_DATE_EPOCH=$(source_date_epoch .)
export SOURCE_DATE_EPOCH
rm -rf "$build_dir/rpm"

# One architecture: ARCH the Debian name.
build_rpm() {
  local arch=$1
  local deb version release work summary rpm_name user gecos home
  deb=$(portable_deb "$build_dir" "$arch")
  version=$(upstream_version "$deb")
  release=$(package_release "$deb")
  work=$build_dir/rpm/$arch
  mkdir -p "$work/inputs"
  stage_deb "$deb" "$work/staging"

  # The Description field: its first line is the summary, the rest the text,
  # with Debian's leading blank and its "." for an empty line taken off.
  dpkg-deb -f "$deb" Description >"$work/inputs/description.deb"
  summary=$(head -n 1 "$work/inputs/description.deb")
  tail -n +2 "$work/inputs/description.deb" | sed -e 's/^ //' -e 's/^\.$//' >"$work/inputs/description"

  # Debian's changelog in RPM's form: "* Day Mon DD YYYY Name <mail> - version"
  # and the entries as "- " items, newest first as in both formats. A version
  # without a Debian revision gets the release the package gets.
  zcat "$work/staging/usr/share/doc/metering-heartbeat/changelog.gz" | awk -v release="$release" '
    /^[^ ]/ {
      version = $2; gsub(/[()]/, "", version); sub(/^[0-9]+:/, "", version)
      if (version !~ /-/) version = version "-" release
      n = 0; next
    }
    /^  \* / { items[++n] = "- " substr($0, 5); next }
    /^    / { items[n] = items[n] " " substr($0, 5); next }
    /^ -- / {
      sub(/^ -- /, ""); split($0, parts, "  ")
      cmd = "date -u -d \"" parts[2] "\" \"+%a %b %d %Y\""
      cmd | getline day; close(cmd)
      print "* " day " " parts[1] " - " version
      for (i = 1; i <= n; i++) print items[i]
      print ""
    }' >"$work/inputs/changelog"

  cp packaging/rpm/metering-heartbeat.spec "$work/inputs/"
  # The user for the scriptlet that creates it without systemd-sysusers.
  user=$(sysusers_field "$work/staging" name)
  gecos=$(sysusers_field "$work/staging" gecos)
  home=$(sysusers_field "$work/staging" home)
  # In the tools root: the work folder is seen there as /work.
  local rpmbuild=(rpmbuild -bb --quiet --target "$(rpm_arch "$arch")" \
    --define "_topdir /work/rpmbuild" \
    --define "_rpmdir /work" \
    --define "_rpmfilename %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm" \
    --define "upstream_version $version" \
    --define "package_release $release" \
    --define "packager $(dpkg-deb -f "$deb" Maintainer)" \
    --define "summary_text $summary" \
    --define "description_file /work/inputs/description" \
    --define "changelog_file /work/inputs/changelog" \
    --define "staging /work/staging" \
    --define "user $user" \
    --define "user_gecos $gecos" \
    --define "user_home $home" \
    --define "_buildhost reproducible" \
    --define "source_date_epoch_from_changelog 0" \
    --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" \
    --define "_binary_payload w9.xzdio" \
    /work/inputs/metering-heartbeat.spec)
  in_tools_root "$build_dir" "$work" "${rpmbuild[@]}" >&2
  rpm_name=metering-heartbeat-$version-$release.$(rpm_arch "$arch").rpm
  mv "$work/$rpm_name" "$build_dir/rpm/"
  echo "$build_dir/rpm/$rpm_name"
}

for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
  build_rpm "$arch"
done

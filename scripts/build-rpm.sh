#!/usr/bin/env bash
# Builds BUILD_DIR/rpm/metering-heartbeat-<version>-<release>.x86_64.rpm from the
# Debian package in BUILD_DIR/portable (see packaging/rpm/): the same files,
# with the version, description and changelog that package carries. Two runs
# on one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=${1:-build}

deb=$(portable_deb "$build_dir")
version=$(upstream_version "$deb")
release=$(package_release "$deb")
SOURCE_DATE_EPOCH=$(source_date_epoch .)
export SOURCE_DATE_EPOCH

work=$(realpath -m "$build_dir/rpm")
rm -rf "$work"
mkdir -p "$work/inputs"
stage_deb "$deb" "$work/staging"
merge_usr "$work/staging"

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

rpmbuild -bb --quiet --target x86_64 \
  --define "_topdir $work/rpmbuild" \
  --define "_rpmdir $work" \
  --define "_rpmfilename %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm" \
  --define "upstream_version $version" \
  --define "package_release $release" \
  --define "packager $(dpkg-deb -f "$deb" Maintainer)" \
  --define "summary_text $summary" \
  --define "description_file $work/inputs/description" \
  --define "changelog_file $work/inputs/changelog" \
  --define "staging $work/staging" \
  --define "sysusers_file $PWD/packaging/rpm/metering-heartbeat.sysusers" \
  --define "_buildhost reproducible" \
  --define "source_date_epoch_from_changelog 0" \
  --define "use_source_date_epoch_as_buildtime 1" \
  --define "clamp_mtime_to_source_date_epoch 1" \
  --define "_binary_payload w9.xzdio" \
  packaging/rpm/metering-heartbeat.spec
echo "$work/metering-heartbeat-$version-$release.x86_64.rpm"

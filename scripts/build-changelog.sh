#!/usr/bin/env bash
# Usage: scripts/build-changelog.sh [SOURCE_DIR]
#
# Prints the debian/changelog that SOURCE_DIR (default: this checkout) is
# built with. Its top entry's version is the build's version: CMake gives it
# to --version and the man page, and scripts/build-package.sh writes this
# changelog into the copy of the tree that it builds, so that the packages,
# and every artefact made from them, carry it too. debian/changelog stays the
# one place that names the version.
#
# The release of a version is the commit that last changed debian/changelog,
# when its top entry is that version and released (its distribution is not
# UNRELEASED). A release builds as the changelog says. Any other commit
# builds as a snapshot, counting the commits since the last release (N) and
# naming its own (H, the abbreviated hash):
#   VERSION+gitN.H  when the top entry is the released VERSION: after VERSION,
#                   and before the next release;
#   VERSION~gitN.H  when the top entry is the UNRELEASED VERSION, the next
#                   release in the making: before it, after the last release.
# The number of commits grows with every commit added to a history, so a
# later snapshot sorts after every earlier one, in dpkg's order as in rpm's.
# A released top entry gets the snapshot's entry above it, unreleased and
# dated as the commit, by its maintainer; an unreleased one its version
# replaced. The changelog is printed as it is when SOURCE_DIR is no git
# checkout of its own (a copy of the tree, such as the package build's,
# whose changelog was written here) or its changelog differs from the
# commit's (a release being written).
set -euo pipefail
source_dir=$(realpath "${1:-$(dirname "$0")/..}")
changelog=$source_dir/debian/changelog
[ -f "$changelog" ] || {
  echo "build-changelog: no debian/changelog in $source_dir" >&2
  exit 1
}

in_git() { git -C "$source_dir" "$@"; }
field() { dpkg-parsechangelog -l - -S "$1"; }

toplevel=
if command -v git >/dev/null; then
  toplevel=$(in_git rev-parse --show-toplevel 2>/dev/null) || true
fi
# A checkout that git cannot read (not installed, another user's) would
# otherwise build every commit as the last release.
if [ -e "$source_dir/.git" ] && [ "$toplevel" != "$source_dir" ]; then
  echo "build-changelog: git cannot read the checkout $source_dir" >&2
  exit 1
fi
if [ "$toplevel" != "$source_dir" ] ||
  ! in_git cat-file -e HEAD:debian/changelog 2>/dev/null ||
  ! in_git diff --quiet HEAD -- debian/changelog; then
  cat "$changelog"
  exit 0
fi

# The last release: the newest commit that changed the changelog and left its
# top entry released.
last_release=
while read -r commit; do
  if [ "$(in_git show "$commit:debian/changelog" | field Distribution)" != UNRELEASED ]; then
    last_release=$commit
    break
  fi
done < <(in_git log --format=%H HEAD -- debian/changelog)
if [ -z "$last_release" ] && [ "$(in_git rev-parse --is-shallow-repository)" = true ]; then
  echo "build-changelog: $source_dir is a shallow clone without the last release's commit;" \
    "git fetch --unshallow" >&2
  exit 1
fi

if [ -n "$last_release" ]; then
  count=$(in_git rev-list --count "$last_release..HEAD")
else
  count=$(in_git rev-list --count HEAD)
fi
version=$(field Version <"$changelog")
distribution=$(field Distribution <"$changelog")
if [ "$count" -eq 0 ] && [ "$distribution" != UNRELEASED ]; then
  cat "$changelog"
  exit 0
fi

commit=$(in_git rev-parse HEAD)
commits=commits
[ "$count" -ne 1 ] || commits=commit
snapshot=git$count.$(in_git rev-parse --short=7 HEAD)
if [ "$distribution" = UNRELEASED ]; then
  # The version of the first line, "NAME (VERSION) DISTRIBUTION; ...".
  sed "1s/([^)]*)/($version~$snapshot)/" "$changelog"
  exit 0
fi
cat <<EOF
$(field Source <"$changelog") ($version+$snapshot) UNRELEASED; urgency=$(field Urgency <"$changelog")

  * Snapshot of commit $commit,
    $count $commits after $version.

 -- $(field Maintainer <"$changelog")  $(LC_ALL=C date -u -R -d "@$(in_git log -1 --format=%ct HEAD)")

EOF
cat "$changelog"

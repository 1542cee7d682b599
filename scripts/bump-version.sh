#!/usr/bin/env bash
# Usage: scripts/bump-version.sh NEW_VERSION "CHANGE" ["CHANGE"...]
#
# Moves the project to NEW_VERSION (MAJOR.MINOR.PATCH, above the current one)
# in every place that names it: the CMake project's version (the program's
# --version and the man page), a new top entry of debian/changelog (the
# packages' version) with one item for each CHANGE, by the maintainer of the
# previous entry and dated now, the month of the man page, the tag of the
# program's image in the Kubernetes manifests, and the example file names of
# README.md and docs/.
# tests/version/version_places_test.py checks that they all agree.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -lt 2 ] || [ -z "$2" ]; then
  sed -n 's/^# //; 2p' "$0" >&2
  exit 2
fi
new=$1
shift
if ! [[ $new =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "bump-version: $new is not MAJOR.MINOR.PATCH" >&2
  exit 2
fi

old=$(sed -nE 's/^project\(metering-heartbeat VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ -z "$old" ] || [ "$changelog_version" != "$old" ]; then
  echo "bump-version: CMakeLists.txt names version '$old', debian/changelog $changelog_version;" \
    "make them agree first" >&2
  exit 1
fi
if ! dpkg --compare-versions "$new" gt "$old"; then
  echo "bump-version: $new is not above the current version $old" >&2
  exit 1
fi

old_pattern=${old//./\\.}
# A file name or image reference of the project's: the name, a separator, the
# version, and no further digit of a longer version.
rename() {
  sed -i -E "s/(metering-heartbeat(-dbgsym)?[-_:])$old_pattern([^.0-9]|\\.[^0-9]|\$)/\\1$new\\3/g" "$@"
}

sed -i -E "s/^(project\\(metering-heartbeat VERSION )$old_pattern /\\1$new /" CMakeLists.txt

{
  distribution=$(dpkg-parsechangelog -l debian/changelog -S Distribution)
  urgency=$(dpkg-parsechangelog -l debian/changelog -S Urgency)
  maintainer=$(dpkg-parsechangelog -l debian/changelog -S Maintainer)
  echo "metering-heartbeat ($new) $distribution; urgency=$urgency"
  echo
  for change in "$@"; do
    # Wrapped at 76 columns, as dch does.
    printf '%s\n' "$change" | fold -s -w 72 | sed -E 's/ +$//; 1s/^/  * /; 2,$s/^/    /'
  done
  echo
  echo " -- $maintainer  $(LC_ALL=C date -R)"
  echo
  cat debian/changelog
} >debian/changelog.new
mv debian/changelog.new debian/changelog

# The man page's title line: .TH NAME SECTION "Month YYYY" ...
sed -i -E "1s/^(\.TH [^ ]+ [^ ]+ )\"[^\"]*\"/\1\"$(LC_ALL=C date +'%B %Y')\"/" \
  packaging/metering-heartbeat.8.in

mapfile -t manifests < <(find deploy -name '*.yaml' | sort)
[ "${#manifests[@]}" -eq 0 ] || rename "${manifests[@]}"
rename README.md docs/*.md

echo "bump-version: $old -> $new; review with git diff, then commit"

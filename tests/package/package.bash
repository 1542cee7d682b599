# shellcheck shell=bash
# Shared by the package tests (loaded with `load package`): where the built
# package is, its parts unpacked into a per-test scratch folder, and the
# comparison with the golden files of this folder.
#
# The package comes from BUILD_DIR/portable (BUILD_DIR defaults to build),
# made by `make package`. UPDATE_GOLDEN=1 writes the golden files from the
# package instead of comparing; review the difference before committing it.

# The tests that load this file use these.
# shellcheck disable=SC2034
project_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
build_dir=$(realpath -m "${BUILD_DIR:-$project_root/build}")
portable=$build_dir/portable
bullseye_root=$build_dir/roots/bullseye-build

# The package file of the given name part ("" or "-dbgsym").
package_file() {
  local matches=("$portable"/metering-heartbeat"$1"_*_amd64.deb)
  [ -f "${matches[0]}" ] || {
    echo "no package in $portable: run make package" >&2
    return 1
  }
  echo "${matches[0]}"
}

setup() {
  deb=$(package_file "")
  scratch=$BATS_TEST_TMPDIR
}

# Unpacks the package's files into $scratch/root.
unpack() {
  dpkg-deb -x "$deb" "$scratch/root"
}

# Compares what is on standard input with tests/package/$1, showing the
# difference; with UPDATE_GOLDEN=1 writes it there instead.
matches_golden() {
  local golden=$BATS_TEST_DIRNAME/$1
  if [ "${UPDATE_GOLDEN:-}" = 1 ]; then
    cat >"$golden"
    return 0
  fi
  diff -u "$golden" -
}

# Runs a command inside a private network namespace: the program never meets
# the machine's own network.
in_private_network() {
  "$project_root/scripts/in-private-network.sh" "$@"
}

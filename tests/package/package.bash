# shellcheck shell=bash
# Shared by the package tests (loaded with `load package`): where the built
# packages are, their parts unpacked into a per-test scratch folder, and the
# comparison with the golden files of this folder.
#
# The packages come from BUILD_DIR/portable (BUILD_DIR defaults to build),
# made by `make package`, one for each architecture of PACKAGE_ARCHITECTURES
# (scripts/release-common.sh). UPDATE_GOLDEN=1 writes the golden files from
# the packages instead of comparing; review the difference before committing
# it.

# The tests that load this file use these.
# shellcheck disable=SC2034
project_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# shellcheck source=scripts/release-common.sh
. "$project_root/scripts/release-common.sh"
# shellcheck source=tests/shared.bash
. "$project_root/tests/shared.bash"
build_dir=$(realpath -m "${BUILD_DIR:-$project_root/build}")
portable=$build_dir/portable
roots=$build_dir/roots
build_root=$roots/$PACKAGE_BUILD_RELEASE-build
native_arch=${PACKAGE_ARCHITECTURES[0]}

# The package file of the given name part ("" or "-dbgsym") and architecture
# (default the native one).
package_file() {
  one_file "$portable/metering-heartbeat$1_*_${2:-$native_arch}.deb" "make package"
}

setup() {
  deb=$(package_file "")
  scratch=$BATS_TEST_TMPDIR
}

# Where unpack puts the files of the package of ARCH: $scratch/root for the
# native one, $scratch/root-ARCH for another.
unpacked_root() {
  if [ "${1:-$native_arch}" = "$native_arch" ]; then
    echo "$scratch/root"
  else
    echo "$scratch/root-$1"
  fi
}

# Unpacks the files of the package of ARCH (default the native one).
unpack() {
  dpkg-deb -x "$(package_file "" "${1:-$native_arch}")" "$(unpacked_root "${1:-}")"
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

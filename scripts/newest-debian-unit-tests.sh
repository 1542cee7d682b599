#!/usr/bin/env bash
# Builds the unit tests (ctest label unit) with the compiler and libraries of
# the newest Debian release of SYSTEM_TEST_RELEASES (scripts/release-common.sh)
# and runs them there, so that what a newer Boost or libstdc++ changes shows
# before a builder on that release meets it: the package is built on the
# oldest release, and make check on this machine's.
#
# usage: newest-debian-unit-tests.sh [BUILD_DIR [JOBS]]
#
# The root (debootstrap, with the build dependencies of debian/control) is
# made once and kept in BUILD_DIR/roots/<release>-build; it is not changed
# beyond the /etc/hosts and /etc/resolv.conf it lacks. The source (the files
# given to git, committed or not) and the build folder are in
# BUILD_DIR/newest-debian-unit-tests, bound into the root, so that a second
# run compiles only what changed. The build has no network (a private network
# namespace), as the package build. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=$(realpath -m "${1:-build}")
jobs=${2:-$(nproc)}
work=$build_dir/newest-debian-unit-tests
started=$SECONDS

root=$(unit_test_root "$build_dir")
release=$(basename "$root")
release=${release%-build}

# The source afresh, each file with its own time, so that the build
# folder's make rebuilds only what changed since the last run.
rm -rf "$work/source"
mkdir -p "$work/source" "$work/build"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f - |
  tar -x -C "$work/source"

[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$root/etc/hosts"
[ -e "$root/etc/resolv.conf" ] || : >"$root/etc/resolv.conf"
log=$build_dir/newest-debian-unit-tests.log
# As in scripts/build-package.sh: the root a mount point of its own, so that
# the tests can enter namespaces of their own in it, and a clean
# environment; the work folder bound in and a /tmp of the run's own.
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --net --mount --uts --ipc --pid --fork --mount-proc="$root/proc" \
  sh -c 'mount --rbind "$1" "$1" && mount --bind "$2" "$1/mnt" && mount -t tmpfs tmpfs "$1/tmp" &&
    shift 2 && exec chroot "$@"' sh "$root" "$work" \
  "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 sh -ec '
    cmake -S "$1/source" -B "$1/build" -DCMAKE_BUILD_TYPE=Release \
      -DMETERING_HEARTBEAT_BUILD_BENCH=OFF -DMETERING_HEARTBEAT_TREE_TESTS=OFF \
      -DMETERING_HEARTBEAT_PROGRAM_TESTS=OFF
    cmake --build "$1/build" -j "$2"
    cd "$1/source"
    ./scripts/in-private-network.sh ctest --test-dir "$1/build" -L unit --output-on-failure -j "$2"
  ' sh /mnt "$jobs" >"$log" 2>&1 || {
  tail -n 60 "$log" >&2
  echo "newest-debian-unit-tests: the unit tests failed in the $release root; the whole log is $log" >&2
  exit 1
}
grep -E '^[0-9]+% tests passed' "$log" || true
echo "newest-debian-unit-tests: the unit tests passed in the $release root in $((SECONDS - started)) s"

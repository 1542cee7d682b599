#!/usr/bin/env bash
# Runs the tests that start the program (ctest label `program`, of the build in
# BUILD_DIR) against the shipped program of every architecture of
# PACKAGE_ARCHITECTURES: the native one as it is, the others under qemu-user
# (scripts/emulated-program.sh). Only these: the unit tests are the build
# machine's and would gain nothing from emulation but time. Inside the
# private network, as every run of the program.
#
# usage: program-tests.sh BUILD_DIR [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=$(realpath -m "${1:-build}")
jobs=${2:-$(nproc)}

for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
  started=$SECONDS
  excluded=()
  if [ "$arch" = "${PACKAGE_ARCHITECTURES[0]}" ]; then
    program=$build_dir/portable/$arch/metering-heartbeat
  else
    program=$(scripts/emulated-program.sh "$build_dir" "$arch")
    # Under emulation the first process of a PID namespace is the emulator,
    # whose signal handling, not the program's, meets the kernel's rule for
    # PID 1: those tests say nothing of the program there.
    excluded=(-E PidOneTest)
  fi
  echo "program-tests: $arch: $program"
  METERING_HEARTBEAT_PROGRAM=$program ./scripts/in-private-network.sh \
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -L program "${excluded[@]}"
  echo "program-tests: $arch took $((SECONDS - started)) s"
done

#!/usr/bin/env bash
# Makes BUILD_DIR/emulated/ARCH/metering-heartbeat, a stand-in for the portable
# program of another architecture (BUILD_DIR/portable/ARCH/metering-heartbeat)
# that runs it under Debian's qemu-user emulator, with the C library of a
# root of that architecture (the first of EMULATION_RELEASES), and prints its
# path. The emulator is
# started as a program of its own: nothing is registered with the kernel's
# binfmt_misc, whose state is the machine's. Signals, descriptors and limits
# reach the emulated program as they would the real one, for the stand-in
# execs the emulator.
#
# The roots are kept in BUILD_DIR/roots: the tools root (with
# qemu-user-static) and RELEASE-ARCH, the first stage of debootstrap
# --foreign, which unpacks the base system of ARCH without running any of it.
#
# usage: emulated-program.sh BUILD_DIR ARCH      (ARCH a Debian name: arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR ARCH" >&2
  exit 2
fi
build_dir=$(realpath -m "$1")
arch=$2
program=$build_dir/portable/$arch/metering-heartbeat
[ -x "$program" ] || {
  echo "emulated-program: no $program: run make package first" >&2
  exit 1
}
emulator=$(tools_root "$build_dir")/usr/bin/qemu-$(architecture_fact "$arch" qemu)-static
library_root=$(emulation_root "$build_dir" "$arch" "${EMULATION_RELEASES[0]}")

stand_in=$build_dir/emulated/$arch/metering-heartbeat
mkdir -p "$(dirname "$stand_in")"
printf '#!/bin/sh\nexec %q -L %q %q "$@"\n' "$emulator" "$library_root" "$program" >"$stand_in"
chmod 755 "$stand_in"
echo "$stand_in"

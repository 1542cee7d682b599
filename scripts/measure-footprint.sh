#!/usr/bin/env bash
# Compares two builds of the program side by side, in the same run and with
# nothing reachable, taking turns so that both meet the same machine load:
#   - time from process start to the first line in the heartbeat file, taken
#     from that line's own timestamp (median, best and worst of STARTS starts);
#   - peak resident memory (VmHWM, with its anonymous and file-backed parts at
#     the end) after 3,000 emissions at Period = 0.01.
# Each build is a program binary or a git revision, which is built (Release,
# the program only) into build-footprint-REV first:
#   scripts/in-private-network.sh scripts/measure-footprint.sh 8f53eb7 build/metering-heartbeat
# STARTS sets the number of starts per build (default 21).
set -euo pipefail
# shellcheck source=measure-common.sh
source "$(dirname "$0")/measure-common.sh"
if [ $# -ne 2 ]; then
  echo "usage: $0 BASELINE NEW (each a program binary or a git revision)" >&2
  exit 2
fi
if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" != 1 ]; then
  echo "run it through scripts/in-private-network.sh" >&2
  exit 2
fi
# Binaries named relative to where the script was started.
arguments=()
for argument in "$@"; do
  if [ -x "$argument" ] && [ -f "$argument" ]; then argument=$(realpath "$argument"); fi
  arguments+=("$argument")
done
cd "$(dirname "$0")/.."
starts=${STARTS:-21}
emissions=3000

# The program binary of $1: itself, or that of a revision, built once.
program_of() {
  if [ -x "$1" ] && [ -f "$1" ]; then
    realpath "$1"
    return
  fi
  local revision dir source
  revision=$(git rev-parse --short "$1^{commit}")
  dir=$(pwd)/build-footprint-$revision
  if [ ! -x "$dir/metering-heartbeat" ]; then
    source=$(mktemp -d)
    git archive "$revision" | tar -x -C "$source"
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DMETERING_HEARTBEAT_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "${JOBS:-2}" --target metering-heartbeat >/dev/null
    rm -rf "$source"
  fi
  echo "$dir/metering-heartbeat"
}

baseline=$(program_of "${arguments[0]}")
candidate=$(program_of "${arguments[1]}")
enter_scratch_folder


# Milliseconds from the start of $1 to its first line.
first_line_ms() {
  local started first
  started=$(date +%s%3N)
  start_program "$1"
  await_lines 1
  first=$(sed -n '1s/.*"timestamp": "\([0-9]*\)".*/\1/p' heartbeat.json)
  stop_program
  echo $((first - started))
}

# "median best worst" of the numbers on standard input.
summary() {
  sort -n | awk '{v[NR] = $1} END {printf "%d %d %d\n", v[int((NR + 1) / 2)], v[1], v[NR]}'
}

# "VmHWM RssAnon RssFile" in KiB after $emissions emissions of $1.
peak_kib() {
  start_program "$1"
  await_lines "$emissions"
  local status=/proc/$pid/status
  local figures
  figures=$(awk '/^(VmHWM|RssAnon|RssFile):/ {printf "%s ", $2}' "$status")
  stop_program
  echo "$figures"
}

write_config 3600
: >baseline.ms
: >candidate.ms
for _ in $(seq "$starts"); do
  first_line_ms "$baseline" >>baseline.ms
  first_line_ms "$candidate" >>candidate.ms
done
read -r base_median base_best base_worst < <(summary <baseline.ms)
read -r new_median new_best new_worst < <(summary <candidate.ms)

write_config 0.01
read -r base_hwm base_anon base_file < <(peak_kib "$baseline")
read -r new_hwm new_anon new_file < <(peak_kib "$candidate")

mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
report() {
  local name=$1 binary=$2 median=$3 best=$4 worst=$5 hwm=$6 anon=$7 file=$8
  echo "$name: $binary"
  echo "  start to first line, nothing reachable ($starts starts):" \
    "median ${median} ms, best ${best} ms, worst ${worst} ms"
  echo "  peak resident memory after $emissions emissions at Period 0.01:" \
    "$(mib "$hwm") (at the end: $(mib "$anon") anonymous, $(mib "$file") file-backed)"
}
report baseline "$baseline" "$base_median" "$base_best" "$base_worst" \
  "$base_hwm" "$base_anon" "$base_file"
report new "$candidate" "$new_median" "$new_best" "$new_worst" "$new_hwm" "$new_anon" "$new_file"

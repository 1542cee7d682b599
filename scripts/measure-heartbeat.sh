#!/usr/bin/env bash
# Measures the running program from the outside, with nothing reachable:
#   - time from process start to the first line in the heartbeat file, taken
#     from that line's own timestamp (best and worst of several starts);
#   - CPU time per emission at a 10 ms period, and the peak resident memory
#     (VmHWM) after thousands of emissions;
#   - CPU time and wake-ups (context switches of all threads) over a few idle
#     seconds between ticks with a period of an hour.
# Needs the private network: scripts/in-private-network.sh scripts/measure-heartbeat.sh [BINARY]
set -euo pipefail
# shellcheck source=measure-common.sh
source "$(dirname "$0")/measure-common.sh"
if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" != 1 ]; then
  echo "run it through scripts/in-private-network.sh" >&2
  exit 2
fi
binary=$(realpath "${1:-build/metering-heartbeat}")
enter_scratch_folder
ticks_per_second=$(getconf CLK_TCK)


# utime + stime of all threads, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# Voluntary and involuntary context switches of all threads.
switches() { cat /proc/"$pid"/task/*/status | awk '/ctxt_switches/ {sum += $2} END {print sum}'; }

echo "start to first line (nothing reachable):"
write_config 3600
best='' worst=''
for _ in $(seq 10); do
  started=$(date +%s%3N)
  start_program "$binary"
  await_lines 1
  first=$(sed -n '1s/.*"timestamp": "\([0-9]*\)".*/\1/p' heartbeat.json)
  stop_program
  elapsed=$((first - started))
  [ -z "$best" ] || [ "$elapsed" -lt "$best" ] && best=$elapsed
  [ -z "$worst" ] || [ "$elapsed" -gt "$worst" ] && worst=$elapsed
done
echo "  best ${best} ms, worst ${worst} ms over 10 starts"

echo "period 10 ms:"
write_config 0.01
start_program "$binary"
await_lines 100
cpu_before=$(cpu_ticks)
lines_before=$(lines)
sleep 30
cpu_after=$(cpu_ticks)
lines_after=$(lines)
hwm=$(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")
stop_program
emissions=$((lines_after - lines_before))
echo "  $emissions emissions in 30 s; CPU per emission:" \
  "$(awk -v t="$((cpu_after - cpu_before))" -v hz="$ticks_per_second" -v n="$emissions" \
    'BEGIN {printf "%.1f us", t / hz * 1e6 / n}')"
echo "  VmHWM after $lines_after emissions: $hwm"

echo "period 1 hour, idle:"
write_config 3600
start_program "$binary"
await_lines 1
sleep 1
cpu_before=$(cpu_ticks)
switches_before=$(switches)
sleep 5
cpu_after=$(cpu_ticks)
switches_after=$(switches)
stop_program
echo "  over 5 s: CPU $(((cpu_after - cpu_before) * 1000 / ticks_per_second)) ms," \
  "$((switches_after - switches_before)) context switches"

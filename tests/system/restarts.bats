#!/usr/bin/env bats
# The unit's restarts under the systemd of every Debian release the package
# is made for (11, 12 and 13: systemd 247, 252 and 257). A fault of the
# configuration file is retried, spaced, and never ends the unit "failed";
# its journal lines a minute stay within bounds; the status says why while
# systemd waits; a mended file runs again with no command; where systemd
# backs off (254 and later), a run that got ready starts again from the
# first delay. And CAP_LEASE: a configuration file that root is still
# writing is not loaded before it is complete. The delays are scaled down
# to seconds (scale_restart_delays); the shipped ones are checked as each
# systemd reads them. The figures measured are printed (bats
# --show-output-of-passing-tests).

# The variables come from system.bash, which shellcheck does not follow.
# Single-quoted scripts are expanded by the shell in the container.
# shellcheck disable=SC2154,SC2016
load system

# The delays of the tests: a first one of 1 s and, where systemd backs off,
# a longest one of 8 s, reached in the shipped two steps (1, 2.8, 8 s).
first_delay=1
longest_delay=8
# The bound on the journal lines a minute of a fault that lasts.
most_lines_a_minute=20

# What systemd reads of the shipped unit: 40 s between restarts; where it
# knows them, two steps up to 2 min. No warning about the unit.
has_the_shipped_spacing() {
  local expected=RestartUSec=40s
  [ "$(systemd_version)" -lt 254 ] || expected=$'RestartMaxDelayUSec=2min\nRestartSteps=2\n'$expected
  inside systemctl show -p RestartUSec -p RestartSteps -p RestartMaxDelayUSec "$unit" |
    sort >"$BATS_TEST_TMPDIR/shipped"
  echo "systemd $(systemd_version): $(paste -sd' ' "$BATS_TEST_TMPDIR/shipped")"
  [ "$(cat "$BATS_TEST_TMPDIR/shipped")" = "$expected" ]
  run inside sh -c 'journalctl -b --no-pager -o cat _PID=1 | grep -F "$1"' sh "$unit"
  echo "$output"
  [[ "$output" != *nknown* ]]
  [[ "$output" != *gnoring* ]]
}

# The unit's journal, systemd's lines included, with the time of each.
unit_journal() { inside journalctl --no-pager -o short-unix -u "$unit"; }
starts() { unit_journal | grep -c 'Args passed to the app'; }

# Waits until the program has started N times, and fails if the unit is
# "failed" at any time meanwhile.
started_never_failing() {
  local n=$1 deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(property ActiveState)" != failed ] || return 1
    [ "$(starts)" -lt "$n" ] || return 0
    sleep 0.2
  done
  return 1
}

# The seconds between one start and the next, one a line.
intervals() {
  unit_journal | awk '/Args passed to the app/ {
    time = $1 + 0
    if (seen) printf "%.2f\n", time - last
    last = time; seen = 1
  }'
}

# The unit's journal lines from the first start to the last one, per start:
# one whole round of the program's lines and systemd's.
lines_per_start() {
  unit_journal | awk '/Args passed to the app/ { if (!first) first = NR; last = NR; n++ }
    END { printf "%.1f\n", (last - first) / (n - 1) }'
}

waiting_to_restart() { [ "$(property SubState)" = auto-restart ]; }
running() { active_state active && [[ "$(property StatusText)" == "Running version "* ]]; }

# The seconds from the end of the process killed by the watchdog to the next
# start.
watchdog_restart_delay() {
  unit_journal | awk '/Watchdog timeout/ { watchdog = 1 }
    watchdog && /Main process exited/ && !exited { exited = $1 + 0 }
    exited && /Args passed to the app/ { printf "%.2f\n", $1 - exited; exit }'
}
watchdog_restarted() { [ -n "$(watchdog_restart_delay)" ]; }

# A fault of the configuration file, from its first start to its mending.
retried_spaced_never_failed() {
  boot "$1"
  install_package
  has_the_shipped_spacing
  scale_restart_delays "$first_delay" "$longest_delay"
  local shipped_longest=40 spacings
  [ "$(systemd_version)" -lt 254 ] || shipped_longest=120
  configure Period=abc
  run inside timeout 20 systemctl start "$unit"
  started_never_failing 5

  spacings=$(intervals | paste -sd' ')
  echo "seconds between starts: $spacings"
  # Every delay is kept; where systemd backs off, the last is the longest.
  awk -v least="$first_delay" '{ for (i = 1; i <= NF; i++) if ($i < least * 0.9) exit 1 }' <<<"$spacings"
  if [ "$(systemd_version)" -ge 254 ]; then
    awk -v longest="$longest_delay" '{ exit !($1 < longest * 0.9 && $NF >= longest * 0.9) }' <<<"$spacings"
  fi

  # Each start's lines, at the shipped longest delay, make the lines a
  # minute of a fault that lasts.
  local per_start
  per_start=$(lines_per_start)
  echo "$per_start journal lines a start; once the shipped delays are at their longest," \
    "$shipped_longest s: $(awk -v n="$per_start" -v d="$shipped_longest" \
      'BEGIN { print n * 60 / d }') lines a minute"
  awk -v n="$per_start" -v d="$shipped_longest" -v most="$most_lines_a_minute" \
    'BEGIN { exit !(n * 60 / d <= most) }'

  # While systemd waits: the reason as the status, the unit activating.
  wait_until 20 waiting_to_restart
  [[ "$(property StatusText)" == "Start-up failed: $config: key 'period' of section [Output] holds 'abc'"* ]]
  status_has "Status: \"Start-up failed: $config: key 'period'"
  [ "$(inside systemctl is-active "$unit" || true)" = activating ]
  [ "$(property ExecMainStatus)" = 1 ]
  run inside sh -c 'systemctl --failed --no-legend --plain | grep -F "$1"' sh "$unit"
  [ "$status" -eq 1 ]

  # Mended: the next try runs it, and systemd's status gives way to the
  # program's.
  configure
  wait_until $((longest_delay + 20)) running
  [ "$(lines)" -ge 1 ]
}

# A run that got ready, killed by the watchdog, is restarted after the first
# delay, however many restarts came before it. The watchdog interval is
# shortened to 3 s.
restarts_a_ready_run_at_once() {
  boot "$1"
  install_package
  scale_restart_delays "$first_delay" "$longest_delay"
  drop_in 91-test-watchdog.conf WatchdogSec=3s
  configure Period=abc
  run inside timeout 20 systemctl start "$unit"
  started_never_failing 4
  configure Period=3600
  wait_until $((longest_delay + 20)) running
  sleep 2
  local pid delay
  pid=$(main_pid)
  # kill with 0 would stop every process of the group that runs the test.
  [ "$pid" -gt 1 ]
  inside sh -c 'kill -STOP "$1"' sh "$pid"
  wait_until 30 watchdog_restarted
  delay=$(watchdog_restart_delay)
  echo "restarted $delay s after the watchdog's kill, after $(starts) starts"
  awk -v delay="$delay" -v first="$first_delay" 'BEGIN { exit !(delay < first * 2.5) }'
  wait_until 20 running
}

@test "Debian 11: a faulty configuration is retried, spaced, never failed; its reason shown; mended, it runs" {
  retried_spaced_never_failed bullseye
}

@test "Debian 12: a faulty configuration is retried, spaced, never failed; its reason shown; mended, it runs" {
  retried_spaced_never_failed bookworm
}

@test "Debian 13: a faulty configuration is retried, backing off, never failed; its reason shown; mended, it runs" {
  retried_spaced_never_failed trixie
}

@test "Debian 13: a run that got ready and is killed by the watchdog restarts after the first delay" {
  restarts_a_ready_run_at_once trixie
}

# A configuration file that root writes in two pieces 8 s apart, holding it
# open between them, while the service waits for it: the first piece lacks
# InstanceID, so a program that read it would fail start-up and be
# restarted. The service's read lease on root's file needs CAP_LEASE.
loads_only_the_complete_file() {
  boot "$1"
  install_package
  configure InstanceID=i-0123456789abcdef0
  inside mv "$config" /root/whole.ini
  inside sh -c 'sed "/^InstanceID/,\$d" /root/whole.ini >/root/first.ini
    sed -n "/^InstanceID/,\$p" /root/whole.ini >/root/second.ini'
  inside timeout 20 systemctl start "$unit"
  status_text_is "Waiting for the configuration file $config"
  inside sh -c 'exec 3>"$1"
    cat /root/first.ini >&3
    sleep 8
    date +%s%3N >/root/second-at
    cat /root/second.ini >&3' sh "$config" &
  local writer=$!
  wait_until 30 running
  wait "$writer"
  local second_at first_event
  second_at=$(inside cat /root/second-at)
  first_event=$(event_times | head -n 1)
  echo "second piece at $second_at ms, first event at $first_event ms"
  [ "$first_event" -ge "$second_at" ]
  inside grep -q '"i-0123456789abcdef0"' "$heartbeat"
  [ "$(property NRestarts)" = 0 ]
  unit_journal | grep -qF "$config is still being written"
  [[ "$(property CapabilityBoundingSet)" == cap_lease ]]
}

@test "Debian 11: a configuration file root still writes is loaded once complete (CAP_LEASE)" {
  loads_only_the_complete_file bullseye
}

@test "Debian 13: a configuration file root still writes is loaded once complete (CAP_LEASE)" {
  loads_only_the_complete_file trixie
}

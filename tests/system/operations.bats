#!/usr/bin/env bats
# The service under systemd in Debian 12 as operations meet it: a missing
# configuration file holds neither systemctl start nor the jobs that wait for
# the unit, a command line that can never work ends "failed" (a faulty
# configuration file is retried: restarts.bats), the packaged
# sample writes nothing until it is filled in, a SIGHUP and a frozen process
# cost the heartbeat less than one Period, --validate warns of a Path the unit
# cannot write, and rsyslog's recipe keeps its copy private and out of
# /var/log/syslog. Each test boots its own container with the package
# installed; the figures they measure are printed (bats --show-output-of-passing-tests).

# The variables come from system.bash, which shellcheck does not follow, or
# go to its helpers.
# Single-quoted scripts are expanded by the shell in the container.
# shellcheck disable=SC2154,SC2016,SC2034
load system

setup() {
  boot bookworm
  install_package
}

unit_journal() { inside journalctl --no-pager -o cat -u "$unit" "$@"; }
journal_warns() { unit_journal -p warning | grep -qF -- "$1"; }
restarted_at_least() { [ "$(property NRestarts)" -ge "$1" ]; }
failed_for_now_on_the_identity() {
  [[ "$(property StatusText)" == "Start-up failed: $config: key 'InstanceID'"* ]] &&
    [ "$(property ExecMainStatus)" = 1 ]
}
no_job_of_the_unit() { [ -z "$(inside systemctl list-jobs --no-legend "$unit")" ]; }
events_at_least() { [ "$(lines)" -ge "$1" ]; }
restarted_after() { active_state active && [ "$(main_pid)" != "$1" ] && [ "$(main_pid)" != 0 ]; }
now_ms() { inside date +%s%3N; }
# dpkg with its arguments, given at most $1 seconds: a maintainer script that
# waits for the service would otherwise hold the test for ever.
dpkg_within() {
  local seconds=$1 code=0
  shift
  inside timeout "$seconds" dpkg "$@" >"$BATS_TEST_TMPDIR/dpkg.log" 2>&1 || code=$?
  [ "$code" -eq 0 ] || cat "$BATS_TEST_TMPDIR/dpkg.log" >&2
  return "$code"
}

@test "a missing configuration file holds neither start, nor the jobs that wait for the unit, nor an upgrade" {
  inside mv "$config" /root/moved.ini
  local started=$SECONDS
  inside timeout 20 systemctl start "$unit"
  echo "systemctl start returned after $((SECONDS - started)) s with the file missing"
  active_state active
  status_text_is "Waiting for the configuration file $config"
  wait_until 10 journal_warns "$config not found"
  # What the boot waits for: multi-user.target, which wants the enabled unit
  # and is ordered after it.
  inside systemctl stop "$unit"
  inside systemctl enable "$unit" 2>/dev/null
  started=$SECONDS
  inside timeout 20 systemctl start multi-user.target
  echo "multi-user.target reached after $((SECONDS - started)) s with the file missing"
  no_job_of_the_unit
  active_state active
  booted
  # A package upgrade restarts the waiting service (try-restart) and completes.
  copy_in "$(newer_build)" /root/newer.deb
  started=$SECONDS
  dpkg_within 120 -i /root/newer.deb
  echo "the upgrade took $((SECONDS - started)) s with the file missing"
  [ "$(inside dpkg-query -W -f '${Status} ${Version}' metering-heartbeat)" = \
    "install ok installed $(dpkg-deb -f "$(deb_file)" Version)+systemtest1" ]
  status_text_is "Waiting for the configuration file $config"
  inside mv /root/moved.ini "$config"
  configure
  wait_until 15 events_at_least 1
  [[ "$(property StatusText)" == "Running version $(program_version): "* ]]
}

# A real reboot: the container's changes are kept on an overlay of its own,
# and boot_again waits, as boot does, for is-system-running to say running
# or degraded, which a unit whose start never ends keeps at "starting".
@test "a machine with the unit enabled and the file missing finishes its boot; removal completes" {
  shut_down
  kept_changes=$BATS_TEST_TMPDIR/changes
  boot bookworm
  install_package
  inside systemctl enable "$unit" 2>/dev/null
  inside mv "$config" /root/moved.ini
  local started=$SECONDS
  boot_again bookworm
  echo "booted ($(inside systemctl is-system-running)) in $((SECONDS - started)) s"
  no_job_of_the_unit
  active_state active
  status_text_is "Waiting for the configuration file $config"
  # Removal stops the waiting service and completes.
  dpkg_within 120 --remove metering-heartbeat
  run active_state active
  [ "$status" -ne 0 ]
}

# Starts the unit on a fault that no restart mends and checks that it ends
# "failed" after RESTARTS restarts, with a status that starts with STATUS.
fails_for_good() {
  local restarts=$1 status_text=$2 started=$SECONDS text code=0
  inside timeout 20 systemctl start "$unit" || code=$?
  echo "systemctl start returned after $((SECONDS - started)) s (status $code)"
  [ "$code" -ne 0 ]
  [ "$code" -ne 124 ]
  wait_until 300 active_state failed
  echo "failed after $((SECONDS - started)) s and $(property NRestarts) restarts"
  [ "$(property NRestarts)" = "$restarts" ]
  inside systemctl --failed --no-legend --plain | grep -q "^$unit "
  [ "$(inside systemctl is-system-running)" = degraded ]
  text=$(property StatusText)
  echo "status text: $text"
  [[ "$text" == "$status_text"* ]]
  [ "$(lines)" = 0 ]
}

@test "a command line that no restart can mend ends failed at once, saying why" {
  configure
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '[Service]\nExecStart=\nExecStart=/usr/bin/metering-heartbeat --configFile %s --bogus\n' \
    "$config" >"$BATS_TEST_TMPDIR/bogus.conf"
  copy_in "$BATS_TEST_TMPDIR/bogus.conf" "/etc/systemd/system/$unit.d/bogus.conf"
  inside systemctl daemon-reload
  fails_for_good 0 "Start-up failed: command line: unrecognised option '--bogus'"
}

@test "the packaged sample writes nothing until filled in; presets keep the unit disabled" {
  inside systemctl preset "$unit"
  [ "$(inside systemctl is-enabled "$unit")" = disabled ]
  run inside metering-heartbeat --validate --configFile "$config"
  echo "$output"
  [ "$status" -eq 1 ]
  [[ "$output" == *"$config: key 'InstanceID' of section [Event] is missing"* ]]
  # No service answers here, and a later start may find one: the missing
  # identity is retried, and says why, for as long as it lasts.
  scale_restart_delays 1 1
  run inside timeout 20 systemctl start "$unit"
  wait_until 60 restarted_at_least 2
  # Between two starts: the status of the last, kept while systemd waits.
  wait_until 30 failed_for_now_on_the_identity
  run active_state failed
  [ "$status" -ne 0 ]
  inside systemctl stop "$unit"
  [ "$(lines)" = 0 ]
  # Filled in but for the metered resource: still nothing.
  configure MeteredResourceZOK=
  run inside metering-heartbeat --validate --configFile "$config"
  echo "$output"
  [ "$status" -eq 1 ]
  [[ "$output" == *MeteredResourceZOK* ]]
}

# The gap is measured between the last event of the old process and the
# first of the new one.
@test "SIGHUP restarts the heartbeat within one Period; systemctl reload is refused" {
  configure
  inside systemctl start "$unit"
  local sender pid before gap
  for sender in 'systemctl kill -s HUP "$1"' 'kill -HUP "$(systemctl show -p MainPID --value "$1")"'; do
    pid=$(main_pid)
    before=$(lines)
    inside sh -c "$sender" sh "$unit"
    wait_until 70 restarted_after "$pid"
    wait_until 30 events_at_least $((before + 2))
    gap=$(event_times | sed -n "$((before + 1)),$((before + 2))p" | paste -sd' ' |
      awk '{ print $2 - $1 }')
    echo "$sender: the heartbeat was back after $gap ms"
    [ "$gap" -le 60000 ]
  done
  run inside systemctl reload "$unit"
  [ "$status" -ne 0 ]
  active_state active
}

# The process is frozen right after an event, so the watchdog has the longest
# way to go: its next keep-alive is the one that never comes.
@test "a frozen service is killed and back within one Period" {
  configure
  inside systemctl start "$unit"
  local pid before frozen_at back_at
  pid=$(main_pid)
  [ "$pid" -gt 1 ]
  before=$(lines)
  frozen_at=$(now_ms)
  # kill with 0 would stop every process of the group that runs the test.
  inside sh -c 'kill -STOP "$1"' sh "$pid"
  wait_until 70 restarted_after "$pid"
  wait_until 30 events_at_least $((before + 1))
  back_at=$(event_times | sed -n "$((before + 1))p")
  echo "frozen at $frozen_at ms, the next event at $back_at ms: $((back_at - frozen_at)) ms"
  [ $((back_at - frozen_at)) -le 60000 ]
  unit_journal | grep -q 'Watchdog timeout'
}

@test "--validate warns of a Path the unit cannot write, naming ReadWritePaths=" {
  configure Path=/srv/heartbeat.json
  run inside metering-heartbeat --validate --configFile "$config"
  echo "$output"
  [ "$status" -eq 0 ]
  [[ "$output" == *"Path /srv/heartbeat.json is outside"*"ReadWritePaths=/var/log/metering-heartbeat"* ]]
  configure
  run inside metering-heartbeat --validate --configFile "$config"
  [ "$status" -eq 0 ]
  [[ "$output" != *ReadWritePaths=* ]]
}

collected=/var/log/metering-heartbeat-collected.json
collected_at_least() { [ "$(inside sh -c "cat $collected 2>/dev/null | wc -l")" -ge "$1" ]; }
syslog_has() { inside grep -q "$1" /var/log/syslog; }

# rsyslog's copy is as private as the heartbeat file; the service's
# diagnostics still reach /var/log/syslog, the copies of its events do not.
@test "rsyslog's recipe: a private copy across its rotation, no event lines in /var/log/syslog" {
  copy_in "$project_root/examples/rsyslog-imfile.conf" /etc/rsyslog.d/60-metering-heartbeat.conf
  inside systemctl restart rsyslog
  configure Period=1
  inside systemctl start "$unit"
  wait_until 30 collected_at_least 3
  [ "$(inside stat -c '%U %G %a' "$collected")" = "root adm 640" ]
  # What examples/logrotate-collected does (logrotate is not in the
  # container): rename, then its postrotate command; rsyslog makes the new
  # file as private as the first.
  inside mv "$collected" "$collected.1"
  inside /usr/lib/rsyslog/rsyslog-rotate
  wait_until 30 collected_at_least 2
  [ "$(inside stat -c '%U %G %a' "$collected")" = "root adm 640" ]
  grep -qx "$collected {" "$project_root/examples/logrotate-collected"
  grep -qxE '\s*/usr/lib/rsyslog/rsyslog-rotate' "$project_root/examples/logrotate-collected"
  wait_until 30 syslog_has 'metering-heartbeat.*Args passed to the app'
  run inside grep -c 'metering-heartbeat.*"timestamp"' /var/log/syslog
  echo "event lines in /var/log/syslog: $output"
  [ "$output" = 0 ]
}

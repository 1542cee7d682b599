#!/usr/bin/env bats
# The package under systemd in Debian 12, as an operator meets it: installed
# but not enabled, ready once the first event is in the file, status texts,
# priorities in the journal, a last event on stop, a restart on upgrade,
# files readable by group adm, the watchdog, rsyslog's imfile recipe of
# examples/ across rotations, and removal and purge (operations.bats: a
# missing or faulty configuration, the sample, SIGHUP, the watchdog's gap).
# Each test boots its own container with the package installed.

# The variables come from system.bash, which shellcheck does not follow.
# Single-quoted scripts are expanded by the shell in the container.
# shellcheck disable=SC2154,SC2016
load system

setup() {
  boot bookworm
  install_package
}

@test "installed, neither enabled nor started; the configuration made from the sample" {
  [ "$(inside systemctl is-enabled "$unit")" = disabled ]
  active_state inactive
  inside cmp "$sample" "$config"
  [ "$(inside stat -c '%U %G %a' "$config")" = "root root 644" ]
}

@test "an unattended upgrade to a changed sample keeps the edited configuration, asking nothing" {
  keeps_the_configuration_across_an_upgrade
}

# Releases up to 0.1.0 shipped the configuration as a conffile: dpkg keeps
# the operator's file when the package no longer has it, and purge removes it.
@test "an unattended upgrade from a release with the conffile keeps the edited configuration" {
  dpkg_in --purge metering-heartbeat
  install_package "$(conffile_build)"
  [ "$(inside dpkg-query -W -f '${Conffiles}' metering-heartbeat | awk 'NF { print $1 }')" = "$config" ]
  keeps_the_configuration_across_an_upgrade
  inside dpkg-query -W -f '${Conffiles}' metering-heartbeat | grep -q " obsolete$"
  [ "$(inside dpkg-query -W -f '${Version}' metering-heartbeat)" = \
    "$(dpkg-deb -f "$(deb_file)" Version)+systemtest1" ]
  dpkg_in --purge metering-heartbeat
  inside test ! -e "$config"
}

@test "static system user; log folder metering-heartbeat:adm 2750" {
  [ "$(inside id -u metering-heartbeat)" -lt 1000 ]
  [ "$(inside stat -c '%U %G %a' "$logs")" = "metering-heartbeat adm 2750" ]
}

# 1.3 and not 1.1: CAP_LEASE, ambient, and no PrivateUsers=, which the
# capability needs (the unit says why), cost 0.2.
@test "systemd-analyze security rates the unit 1.3 or better" {
  local rating
  rating=$(inside systemd-analyze security --no-pager "$unit" |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  echo "rated $rating"
  awk -v rating="$rating" 'BEGIN { exit !(rating != "" && rating <= 1.3) }'
}

@test "systemctl start returns once the first line is written; status text" {
  configure
  inside timeout 30 systemctl start "$unit"
  [ "$(lines)" -ge 1 ]
  status_has "Status: \"Running version $(program_version): identity from the configuration, an event every 60 s\""
}

@test "heartbeat file metering-heartbeat:adm 0640, read by group adm only" {
  inside useradd --system --no-create-home --groups adm collector
  configure
  inside systemctl start "$unit"
  [ "$(inside stat -c '%U %G %a' "$heartbeat")" = "metering-heartbeat adm 640" ]
  inside runuser -u collector -- head -n 1 "$heartbeat" | grep -q '^{ *"id": '
  run inside runuser -u nobody -- head -n 1 "$heartbeat"
  [ "$status" -ne 0 ]
}

@test "installing a newer build restarts the running service" {
  local newer before_pid before_lines
  newer=$(newer_build)
  configure
  inside systemctl start "$unit"
  before_pid=$(main_pid)
  before_lines=$(lines)
  install_package "$newer"
  active_state active
  [ "$(main_pid)" != "$before_pid" ]
  [ "$(main_pid)" != 0 ]
  [ "$(lines)" -ge $((before_lines + 2)) ]
  [ "$(inside systemctl is-enabled "$unit")" = disabled ]
}

@test "ten restarts and two upgrades in a row leave the heartbeat running" {
  survives_restarts_and_upgrades
}

@test "systemctl stop writes one last event, clean exit" {
  configure
  inside systemctl start "$unit"
  stops_with_a_last_event
}

process_journal() { inside journalctl --no-pager -o cat _PID="$1" "${@:2}"; }
events_journalled() { [ "$(process_journal "$1" -p info | grep -c '^{ ')" -ge "$2" ]; }

# The warning and nothing else: the event lines are INFO, and no line shows
# its priority prefix (journald takes it off).
@test "journalctl -p warning shows the warning and no event" {
  local pid warnings
  configure Period=0
  inside systemctl start "$unit"
  pid=$(main_pid)
  inside systemctl stop "$unit"
  # journald reads the service's stream on its own time.
  wait_until 10 events_journalled "$pid" 2
  warnings=$(process_journal "$pid" -p warning)
  echo "$warnings"
  grep -q '^Period 0 is not a positive number of seconds' <<<"$warnings"
  run grep '^{ ' <<<"$warnings"
  [ "$status" -eq 1 ]
  process_journal "$pid" >"$BATS_TEST_TMPDIR/journal"
  run grep '^<[0-9]>' "$BATS_TEST_TMPDIR/journal"
  [ "$status" -eq 1 ]
}

restarted_after() {
  active_state active && [ "$(main_pid)" != "$1" ] && [ "$(property NRestarts)" -ge 1 ]
}
watchdog_journalled() {
  inside journalctl -u "$unit" --no-pager -o cat | grep -q 'Watchdog timeout'
}

# The watchdog interval is shortened to 2 s. A healthy service with a period
# far longer than that keeps it content, even on a machine with twice as many
# busy processes as cores; a stopped one is ended and restarted.
@test "the watchdog restarts a stopped service, not a quiet one on a loaded machine" {
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '[Service]\nWatchdogSec=2s\nRestartSec=1s\n' >"$BATS_TEST_TMPDIR/watchdog.conf"
  copy_in "$BATS_TEST_TMPDIR/watchdog.conf" "/etc/systemd/system/$unit.d/watchdog.conf"
  inside systemctl daemon-reload
  configure Period=3600
  inside systemctl start "$unit"
  local pid
  pid=$(main_pid)
  # kill with 0 would stop every process of the group that runs the test.
  [ "$pid" -gt 1 ]
  stress-ng --quiet --cpu $((2 * $(nproc))) --timeout 6s &
  local load=$!
  sleep 5
  [ "$(main_pid)" = "$pid" ]
  [ "$(property NRestarts)" = 0 ]
  wait "$load"
  inside sh -c 'kill -STOP "$1"' sh "$pid"
  wait_until 15 restarted_after "$pid"
  wait_until 5 watchdog_journalled
}

files_at_least() { [ "$(inside sh -c "ls '$heartbeat'.* 2>/dev/null | wc -l")" -ge "$1" ]; }
all_collected() {
  [ "$(inside sh -c "cat '$heartbeat' '$heartbeat'.* | wc -l")" = \
    "$(inside sh -c "wc -l </var/log/metering-heartbeat-collected.json")" ]
}

# Events every 0.3 s into files of two lines each; rsyslog must deliver every
# line exactly once, across the rotations.
@test "rsyslog's imfile recipe reads every line once across rotations" {
  local length
  configure
  inside systemctl start "$unit"
  length=$(inside head -n 1 "$heartbeat" | wc -c)
  inside systemctl stop "$unit"
  inside sh -c "rm -f '$heartbeat' '$heartbeat'.*"
  configure Period=0.3 MaxBytes=$((length * 5 / 2)) BackupCount=100
  copy_in "$project_root/examples/rsyslog-imfile.conf" /etc/rsyslog.d/60-metering-heartbeat.conf
  inside systemctl start "$unit"
  inside systemctl restart rsyslog
  wait_until 30 files_at_least 8
  inside systemctl stop "$unit"
  wait_until 10 all_collected
  inside sh -c "cat '$heartbeat' '$heartbeat'.* | sort" >"$BATS_TEST_TMPDIR/written"
  inside sort /var/log/metering-heartbeat-collected.json >"$BATS_TEST_TMPDIR/collected"
  [ -z "$(uniq -d "$BATS_TEST_TMPDIR/collected")" ]
  cmp "$BATS_TEST_TMPDIR/written" "$BATS_TEST_TMPDIR/collected"
}

# An operator enabled the service; removal stops it and leaves no mask, purge
# takes every file away and keeps the system user, as Debian does.
@test "removal stops the service and masks nothing; purge leaves only the user" {
  configure
  inside systemctl enable "$unit" >/dev/null 2>&1
  inside systemctl start "$unit"
  dpkg_in --remove metering-heartbeat
  run active_state active
  [ "$status" -ne 0 ]
  [ "$(inside systemctl is-enabled "$unit" 2>&1)" != masked ]
  [ -z "$(inside find /etc/systemd/system -lname /dev/null)" ]
  dpkg_in --purge metering-heartbeat
  local left
  left=$(inside find / -xdev -name '*metering-heartbeat*' -not -path '/proc/*')
  echo "left after purge: $left"
  [ -z "$left" ]
  inside getent passwd metering-heartbeat >/dev/null
}

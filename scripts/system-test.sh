#!/usr/bin/env bash
# Installs the Debian package built in BUILD_DIR (default build) in a Debian 12
# container booted under systemd-nspawn, with a real systemd as its PID 1, and
# checks the service as an operator meets it: installed but not enabled, ready
# only once the first event is in the file, status texts, "activating" while
# the configuration file is missing, priorities in the journal, a last event
# on stop, a restart on upgrade, files readable by group adm, the watchdog,
# rsyslog's imfile recipe of examples/ across rotations, and a purge that
# leaves nothing.
#
# The container has a private network (--private-network): only its loopback
# exists, so no metadata service can be reached. nspawn runs in a private
# mount namespace with a tmpfs on /run/systemd, so that it neither sees nor
# touches the host's service manager. Its root (debootstrap minbase, systemd,
# rsyslog and the package's dependencies) is prepared once and kept in
# BUILD_DIR/system-test/root; every boot puts a volatile overlay on it, so
# nothing a run does stays. Needs root, debootstrap and systemd-container.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
mirror=${SYSTEM_TEST_MIRROR:-http://deb.debian.org/debian}
work=$build_dir/system-test
root=$work/root

unit=metering-heartbeat.service
config=/etc/metering-heartbeat/heartbeat.ini
logs=/var/log/metering-heartbeat
heartbeat=$logs/heartbeat.json
collected=/var/log/metering-heartbeat-collected.json
recipe=/etc/rsyslog.d/60-metering-heartbeat.conf

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
    if [ -n "$init_pid" ]; then
      inside systemctl status --no-pager "$unit" >&2 || true
      inside journalctl --no-pager -n 30 -u "$unit" >&2 || true
    fi
  fi
}

# Waits up to $1 seconds for the command after it to succeed.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

for tool in debootstrap systemd-nspawn nsenter unshare dpkg-deb; do
  command -v "$tool" >/dev/null || {
    echo "system-test: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
[ "$(id -u)" -eq 0 ] || {
  echo "system-test: needs root (debootstrap, namespaces, nspawn)" >&2
  exit 1
}

cmake --build "$build_dir" --target package >/dev/null
deb=$(ls -t "$build_dir"/metering-heartbeat_*.deb | head -n 1)
mkdir -p "$work"

# The newer build of the upgrade check: the same package with a higher version.
newer_build() {
  local unpacked=$work/newer version
  rm -rf "$unpacked"
  dpkg-deb -R "$deb" "$unpacked"
  version=$(dpkg-deb -f "$deb" Version)
  sed -i "s/^Version: .*/Version: $version+systemtest1/" "$unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$unpacked" "$work/newer.deb" >/dev/null
  rm -rf "$unpacked"
}

# The root, made again only when the packages it needs change.
root_packages() {
  {
    echo systemd systemd-sysv adduser rsyslog
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//'
  } | tr -s ' \n' '\n' | grep . | sort -u | paste -sd, -
}
prepare_root() {
  local packages key started=$SECONDS
  packages=$(root_packages)
  key="bookworm minbase $packages"
  if [ -d "$root" ] && [ "$(cat "$work/root.key" 2>/dev/null)" = "$key" ]; then
    return 0
  fi
  echo "system-test: preparing the container root in $root"
  rm -rf "$root" "$root.new" "$work/root.key"
  if ! debootstrap --variant=minbase --include="$packages" bookworm "$root.new" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    return 1
  fi
  # The collector of the readability check, in group adm as log readers are.
  chroot "$root.new" useradd --system --no-create-home --groups adm collector
  mv "$root.new" "$root"
  echo "$key" >"$work/root.key"
  echo "system-test: root prepared in $((SECONDS - started)) s"
}

nspawn_pid=
init_pid=
boot() {
  mkdir -p /run/systemd
  unshare --mount --propagation private bash -c \
    'mount -t tmpfs tmpfs /run/systemd &&
     exec systemd-nspawn --quiet --register=no --keep-unit --private-network \
       --volatile=overlay -b -D "$1"' bash "$root" </dev/null >"$work/console.log" 2>&1 &
  nspawn_pid=$!
  local waited=0
  until init_pid=$(pgrep -P "$nspawn_pid" -x systemd); do
    waited=$((waited + 1))
    if [ $waited -gt 100 ] || ! kill -0 "$nspawn_pid" 2>/dev/null; then
      cat "$work/console.log" >&2
      return 1
    fi
    sleep 0.1
  done
  eventually 60 booted || {
    cat "$work/console.log" >&2
    return 1
  }
}
booted() {
  local state
  state=$(inside systemctl is-system-running 2>/dev/null) || true
  [ "$state" = running ] || [ "$state" = degraded ]
}
shut_down() {
  [ -n "$nspawn_pid" ] || return 0
  kill -TERM "$nspawn_pid" 2>/dev/null || true
  local waited=0
  while kill -0 "$nspawn_pid" 2>/dev/null && [ $waited -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}
trap shut_down EXIT
trap 'exit 1' INT TERM

# Runs a command in the container, with a clean environment.
inside() {
  nsenter -t "$init_pid" -m -u -i -n -p -r -w \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
copy_in() { inside sh -c 'cat >"$1"' sh "$2" <"$1"; }
property() { inside systemctl show -p "$1" --value "$unit"; }
lines() { inside sh -c "cat '$heartbeat' 2>/dev/null | wc -l"; }
main_pid() { property MainPID; }
active_state() { [ "$(property ActiveState)" = "$1" ]; }
journal() { inside journalctl -u "$unit" --no-pager -o cat "$@"; }

# Writes the packaged sample as the configuration with KEY=VALUE changes.
configure() {
  local edits=(-e '') pair
  for pair in "$@"; do
    edits+=(-e "s|^${pair%%=*} *=.*|${pair%%=*} = ${pair#*=}|")
  done
  inside sed "${edits[@]}" /root/sample.ini >"$work/heartbeat.ini"
  copy_in "$work/heartbeat.ini" "$config"
}
fresh_files() { inside sh -c "rm -f '$heartbeat' '$heartbeat'.*"; }

check_installed_not_enabled() {
  inside dpkg -i /root/current.deb >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    return 1
  }
  [ "$(inside systemctl is-enabled "$unit")" = disabled ] && active_state inactive
}

check_user_and_folder() {
  local uid
  uid=$(inside id -u metering-heartbeat) && [ "$uid" -lt 1000 ] &&
    [ "$(inside stat -c '%U %G %a' "$logs")" = "metering-heartbeat adm 2750" ]
}

check_security_rating() {
  local rating
  rating=$(inside systemd-analyze security --no-pager "$unit" |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  echo "system-test: systemd-analyze security rates the unit $rating"
  awk -v rating="$rating" 'BEGIN { exit !(rating != "" && rating <= 1.1) }'
}

check_missing_configuration_keeps_activating() {
  inside mv "$config" /root/moved.ini
  inside systemctl start --no-block "$unit"
  eventually 10 status_text_is "Waiting for the configuration file $config" &&
    sleep 1 && active_state activating &&
    inside mv /root/moved.ini "$config" &&
    eventually 15 active_state active &&
    inside systemctl stop "$unit"
}
status_text_is() { [ "$(property StatusText)" = "$1" ]; }
status_has() { inside systemctl status --no-pager "$unit" 2>/dev/null | grep -qF -- "$1"; }

check_start_returns_when_the_first_line_is_written() {
  fresh_files
  configure
  inside timeout 30 systemctl start "$unit" && [ "$(lines)" -ge 1 ] &&
    status_has 'Status: "Running: identity from the configuration, an event every 60 s"'
}

check_group_adm_reads_the_file() {
  [ "$(inside stat -c '%U %G %a' "$heartbeat")" = "metering-heartbeat adm 640" ] &&
    inside runuser -u collector -- head -n 1 "$heartbeat" | grep -q '^{ *"id": ' &&
    ! inside runuser -u nobody -- head -n 1 "$heartbeat" 2>/dev/null
}

check_upgrade_restarts_the_running_service() {
  local before_pid before_lines
  before_pid=$(main_pid)
  before_lines=$(lines)
  inside dpkg -i /root/newer.deb >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    return 1
  }
  active_state active && [ "$(main_pid)" != "$before_pid" ] && [ "$(main_pid)" != 0 ] &&
    [ "$(lines)" -ge $((before_lines + 2)) ] &&
    [ "$(inside systemctl is-enabled "$unit")" = disabled ]
}

check_stop_writes_a_last_event_and_exits_cleanly() {
  local before_lines
  before_lines=$(lines)
  inside systemctl stop "$unit" && [ "$(lines)" -eq $((before_lines + 1)) ] &&
    [ "$(property Result)" = success ] && [ "$(property ExecMainStatus)" = 0 ]
}

check_warnings_have_their_priority_in_the_journal() {
  local pid warnings
  configure Period=0
  inside systemctl start "$unit"
  pid=$(main_pid)
  inside systemctl stop "$unit"
  # journald reads the service's stream on its own time.
  eventually 10 events_journalled "$pid" 2
  warnings=$(process_journal "$pid" -p warning)
  # The warning and nothing else: the event lines are INFO, and no line shows
  # its priority prefix (journald takes it off).
  grep -q '^Period 0 is not a positive number of seconds' <<<"$warnings" &&
    ! grep -q '^{ ' <<<"$warnings" &&
    ! process_journal "$pid" | grep -q '^<[0-9]>'
}
process_journal() { inside journalctl --no-pager -o cat _PID="$1" "${@:2}"; }
events_journalled() { [ "$(process_journal "$1" -p info | grep -c '^{ ')" -ge "$2" ]; }

# The watchdog interval is shortened to 2 s. A healthy service with a period
# far longer than that keeps it content; a stopped one is ended and restarted.
check_watchdog() {
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '[Service]\nWatchdogSec=2s\nRestartSec=1s\n' >"$work/watchdog.conf"
  copy_in "$work/watchdog.conf" "/etc/systemd/system/$unit.d/watchdog.conf"
  inside systemctl daemon-reload
  configure Period=3600
  inside systemctl start "$unit"
  local pid
  pid=$(main_pid)
  # kill with 0 would stop every process of the group that runs the test.
  [ "$pid" -gt 1 ] || return 1
  sleep 5
  local kept=0
  [ "$(main_pid)" = "$pid" ] && [ "$(property NRestarts)" = 0 ] && kept=1
  [ $kept = 1 ] || echo "watchdog: a running service was restarted" >&2
  inside sh -c 'kill -STOP "$1"' sh "$pid"
  local restarted=0
  eventually 15 restarted_after "$pid" && eventually 5 watchdog_journalled && restarted=1
  [ $restarted = 1 ] || echo "watchdog: the stopped service was not restarted" >&2
  inside systemctl stop "$unit"
  inside rm -r "/etc/systemd/system/$unit.d"
  inside systemctl daemon-reload
  [ $kept = 1 ] && [ $restarted = 1 ]
}
watchdog_journalled() { journal | grep -q 'Watchdog timeout'; }
restarted_after() {
  active_state active && [ "$(main_pid)" != "$1" ] && [ "$(property NRestarts)" -ge 1 ]
}

# Events every 0.3 s into files of two lines each; rsyslog must deliver every
# line exactly once, across the rotations.
check_rsyslog_recipe() {
  local length
  length=$(inside head -n 1 "$heartbeat" | wc -c)
  fresh_files
  configure Period=0.3 MaxBytes=$((length * 5 / 2)) BackupCount=100
  copy_in examples/rsyslog-imfile.conf "$recipe"
  inside systemctl start "$unit"
  inside systemctl restart rsyslog
  eventually 30 files_at_least 8
  inside systemctl stop "$unit"
  eventually 10 all_collected
  local status=$?
  inside sh -c "cat '$heartbeat' '$heartbeat'.* | sort" >"$work/written"
  inside sort "$collected" >"$work/collected"
  inside systemctl stop rsyslog.service syslog.socket
  inside rm -f "$recipe" "$collected"
  [ $status = 0 ] && [ "$(uniq -d "$work/collected" | wc -l)" = 0 ] &&
    cmp -s "$work/written" "$work/collected"
}
files_at_least() { [ "$(inside sh -c "ls '$heartbeat'.* 2>/dev/null | wc -l")" -ge "$1" ]; }
all_collected() {
  [ "$(inside sh -c "cat '$heartbeat' '$heartbeat'.* | wc -l")" = \
    "$(inside sh -c "wc -l <'$collected'")" ]
}

# An operator enabled the service; removal stops it and keeps no link that
# points at nothing; purge takes everything away.
check_remove_and_purge() {
  inside systemctl enable "$unit" >/dev/null 2>&1
  inside systemctl start "$unit"
  inside dpkg --remove metering-heartbeat >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    return 1
  }
  local removed=0
  ! active_state active && [ "$(inside systemctl is-enabled "$unit")" = masked ] && removed=1
  inside dpkg --purge metering-heartbeat >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    return 1
  }
  local left
  left=$(inside find / -xdev -name '*metering-heartbeat*' -not -path '/proc/*' 2>/dev/null)
  [ -z "$left" ] || echo "left after purge: $left" >&2
  [ $removed = 1 ] && [ -z "$left" ] && ! inside getent passwd metering-heartbeat >/dev/null &&
    ! inside getent group metering-heartbeat >/dev/null
}

started=$SECONDS
prepare_root
newer_build
boot
echo "system-test: container up in $((SECONDS - started)) s"
copy_in "$deb" /root/current.deb
copy_in "$work/newer.deb" /root/newer.deb

check "installed, neither enabled nor started" check_installed_not_enabled
inside cp "$config" /root/sample.ini
check "static system user; log folder metering-heartbeat:adm 2750" check_user_and_folder
check "systemd-analyze security rates the unit 1.1 or better" check_security_rating
check "a missing configuration file keeps the unit activating until it appears" \
  check_missing_configuration_keeps_activating
check "systemctl start returns once the first line is written; status text" \
  check_start_returns_when_the_first_line_is_written
check "heartbeat file metering-heartbeat:adm 0640, read by group adm only" \
  check_group_adm_reads_the_file
check "installing a newer build restarts the running service" \
  check_upgrade_restarts_the_running_service
check "systemctl stop writes one last event, clean exit" \
  check_stop_writes_a_last_event_and_exits_cleanly
check "journalctl -p warning shows the warning and no event" \
  check_warnings_have_their_priority_in_the_journal
check "the watchdog restarts a stopped service, not a quiet one" check_watchdog
check "rsyslog's imfile recipe reads every line once across rotations" check_rsyslog_recipe
check "removal stops and masks the service; purge leaves nothing" check_remove_and_purge

echo "system: $passed passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]

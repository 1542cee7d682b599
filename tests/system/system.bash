# shellcheck shell=bash
# Shared by the system tests (loaded with `load system`): a Debian container
# booted under systemd-nspawn with a real systemd as its PID 1, commands run
# in it, waiting for a condition, and the package installed in it.
#
# Every test boots its own container on a kept root (debootstrap minbase with
# systemd, adduser, rsyslog and rpm, made once in BUILD_DIR/roots/RELEASE-system)
# with a volatile overlay, so nothing a test does stays, and shuts it down in
# its teardown, by the process id it started. The container has a private
# network (--private-network): only its loopback exists, so no metadata
# service can be reached. nspawn runs in a private mount namespace with a
# tmpfs on /run/systemd, so that it neither sees nor touches the host's
# service manager. Needs root, debootstrap and systemd-container.

# Helpers take optional arguments; the tests that load this file use the
# variables; single-quoted scripts are expanded by the shell that runs them.
# shellcheck disable=SC2034,SC2119,SC2120,SC2016
project_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
build_dir=$(realpath -m "${BUILD_DIR:-$project_root/build}")
# shellcheck source=tests/shared.bash
. "$project_root/tests/shared.bash"
# shellcheck source=scripts/release-common.sh
. "$project_root/scripts/release-common.sh"

unit=metering-heartbeat.service
config=/etc/metering-heartbeat/heartbeat.ini
sample=/usr/share/metering-heartbeat/heartbeat.ini
logs=/var/log/metering-heartbeat
heartbeat=$logs/heartbeat.json

nspawn_pid=
init_pid=

# The package of `make package`, and its version.
deb_file() { one_file "$build_dir/portable/metering-heartbeat_*_amd64.deb" "make package"; }

# The program's own version: the package's without its Debian revision.
program_version() { dpkg-deb -f "$(deb_file)" Version | sed 's/-[^-]*$//'; }

# Where the container's changes are kept across boots (boot_again); empty:
# a volatile overlay that forgets them when the container stops.
kept_changes=

# More options of systemd-nspawn for the next boot, such as a folder of this
# machine bound into the container (--bind-ro=FOLDER:PLACE).
nspawn_options=()

# Boots a container of RELEASE and waits until its systemd has started up.
boot() {
  local root
  root=$(system_root "$build_dir" "$1")
  console=$BATS_TEST_TMPDIR/console.log
  mkdir -p /run/systemd
  [ -z "$kept_changes" ] || mkdir -p "$kept_changes"/{upper,work,merged}
  # fd 3 is bats' own: a container that kept it would hold the run open.
  unshare --mount --propagation private bash -c \
    'root=$1 changes=$2
     shift 2
     mount -t tmpfs tmpfs /run/systemd || exit 1
     if [ -n "$changes" ]; then
       mount -t overlay overlay -o "lowerdir=$root,upperdir=$changes/upper,workdir=$changes/work" \
         "$changes/merged" &&
         exec systemd-nspawn --quiet --register=no --keep-unit --private-network \
           "$@" -b -D "$changes/merged"
       exit 1
     fi
     exec systemd-nspawn --quiet --register=no --keep-unit --private-network \
       --volatile=overlay "$@" -b -D "$root"' bash "$root" "$kept_changes" "${nspawn_options[@]}" \
    </dev/null >"$console" 2>&1 3>&- &
  nspawn_pid=$!
  if ! wait_until 30 init_started_or_nspawn_gone || [ -z "$init_pid" ]; then
    cat "$console" >&2
    return 1
  fi
  wait_until 90 booted || {
    cat "$console" >&2
    return 1
  }
}

# Sets init_pid once the container's systemd runs; true as well when nspawn
# has ended, leaving init_pid empty.
init_started_or_nspawn_gone() {
  init_pid=$(pgrep -P "$nspawn_pid" -x systemd) || ! kill -0 "$nspawn_pid" 2>/dev/null
}

booted() {
  local state
  state=$(inside systemctl is-system-running 2>/dev/null) || true
  [ "$state" = running ] || [ "$state" = degraded ]
}

# Ends the container this test started, and nothing else.
shut_down() {
  [ -n "$nspawn_pid" ] || return 0
  kill -TERM "$nspawn_pid" 2>/dev/null || true
  wait_until 30 process_gone "$nspawn_pid" || true
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}

# Shuts the container down and boots RELEASE again on what it left: a
# reboot. The first boot must have been made with kept_changes set.
boot_again() {
  [ -n "$kept_changes" ] || return 1
  shut_down
  init_pid=
  boot "$1"
}

# On a failure, what the service said, then the container goes.
teardown() {
  if [ -n "$init_pid" ] && [ -z "${BATS_TEST_COMPLETED:-}" ]; then
    inside systemctl status --no-pager "$unit" >&2 || true
    inside journalctl --no-pager -n 30 -u "$unit" >&2 || true
  fi
  shut_down
}

process_gone() { ! kill -0 "$1" 2>/dev/null; }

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
status_text_is() { [ "$(property StatusText)" = "$1" ]; }
status_has() { inside systemctl status --no-pager "$unit" 2>/dev/null | grep -qF -- "$1"; }

# The version of the container's systemd, a number.
systemd_version() { inside systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'; }

# Writes a drop-in NAME of the unit with the lines that follow, and reloads.
drop_in() {
  local name=$1
  shift
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '%s\n' '[Service]' "$@" >"$BATS_TEST_TMPDIR/$name"
  copy_in "$BATS_TEST_TMPDIR/$name" "/etc/systemd/system/$unit.d/$name"
  inside systemctl daemon-reload
}

# The restart delays scaled down to seconds, so that a test sees many
# restarts: the first delay FIRST seconds and, where systemd backs off (254
# and later), the longest LONGEST seconds, reached in the shipped steps. The
# drop-in's name sorts after that of the package's generator.
scale_restart_delays() {
  local lines=("RestartSec=$1s")
  [ "$(systemd_version)" -lt 254 ] || lines+=("RestartMaxDelaySec=$2s")
  drop_in 90-test-restart-delays.conf "${lines[@]}"
}

# Installs a package file of this machine in the container, showing dpkg's
# words when it fails.
dpkg_in() {
  local log=$BATS_TEST_TMPDIR/dpkg.log
  inside dpkg "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    return 1
  }
}
install_package() {
  copy_in "${1:-$(deb_file)}" /root/package.deb
  dpkg_in -i /root/package.deb
}

# Makes the same package with a higher version, +systemtestN (N: $1, 1 if
# not given), as a newer build, and prints its path. With a second argument,
# a sed script, its sample configuration is changed by it.
newer_build() {
  local n=${1:-1} unpacked version
  unpacked=$BATS_TEST_TMPDIR/newer$n
  dpkg-deb -R "$(deb_file)" "$unpacked"
  version=$(dpkg-deb -f "$(deb_file)" Version)
  sed -i "s/^Version: .*/Version: $version+systemtest$n/" "$unpacked/DEBIAN/control"
  [ -z "${2:-}" ] || sed -i "$2" "$unpacked$sample"
  dpkg-deb --root-owner-group -b "$unpacked" "$BATS_TEST_TMPDIR/newer$n.deb" >/dev/null
  echo "$BATS_TEST_TMPDIR/newer$n.deb"
}

# Makes the package as releases up to 0.1.0 were made, with a lower version:
# the sample shipped as the conffile /etc/metering-heartbeat/heartbeat.ini.
conffile_build() {
  local unpacked=$BATS_TEST_TMPDIR/conffile version
  dpkg-deb -R "$(deb_file)" "$unpacked"
  version=$(dpkg-deb -f "$(deb_file)" Version)
  sed -i "s/^Version: .*/Version: $version~conffile/" "$unpacked/DEBIAN/control"
  mkdir -p "$unpacked${config%/*}"
  mv "$unpacked$sample" "$unpacked$config"
  rmdir "$unpacked${sample%/*}"
  echo "$config" >"$unpacked/DEBIAN/conffiles"
  dpkg-deb --root-owner-group -b "$unpacked" "$BATS_TEST_TMPDIR/conffile.deb" >/dev/null
  echo "$BATS_TEST_TMPDIR/conffile.deb"
}

# The upgrade of an unattended machine: apt-get with no terminal, no
# --force-conf option and nothing on standard input, given at most two
# minutes; its words are shown when it fails.
unattended_upgrade() {
  local log=$BATS_TEST_TMPDIR/apt.log code=0
  copy_in "$1" /root/upgrade.deb
  inside env DEBIAN_FRONTEND=noninteractive timeout 120 apt-get install -y -q /root/upgrade.deb \
    </dev/null >"$log" 2>&1 || code=$?
  echo "apt-get install -y exited with $code"
  [ "$code" -eq 0 ] || cat "$log" >&2
  return "$code"
}

# The configuration as the operator edited it, kept across an unattended
# upgrade to a build whose sample changed; the service runs on.
keeps_the_configuration_across_an_upgrade() {
  local before
  configure Period=30
  inside cat "$config" >"$BATS_TEST_TMPDIR/edited.ini"
  inside systemctl start "$unit"
  before=$(main_pid)
  unattended_upgrade "$(newer_build 1 '1i # A new sample: a line the operator never saw.')"
  inside cat "$config" | cmp - "$BATS_TEST_TMPDIR/edited.ini"
  inside grep -q 'A new sample' "$sample"
  active_state active
  [ "$(main_pid)" != "$before" ]
  [[ "$(property StatusText)" == *"an event every 30 s" ]]
}

# Writes the packaged sample, filled in, as the configuration with KEY=VALUE
# changes.
configure() {
  dpkg-deb --fsys-tarfile "$(deb_file)" | tar -xO ".$sample" |
    fill_in_sample "${SAMPLE_IDENTITY[@]}" "$@" >"$BATS_TEST_TMPDIR/heartbeat.ini"
  copy_in "$BATS_TEST_TMPDIR/heartbeat.ini" "$config"
}

# The times of the events in the heartbeat file, in milliseconds, one a line.
event_times() {
  inside sh -c "cat '$heartbeat' 2>/dev/null" | sed -n 's/.*"timestamp": "\([0-9]*\)".*/\1/p'
}

# The installed service's short life: started on a filled-in configuration,
# its first event with the configured identity and its status text, then
# stopped with a last event.
runs_and_stops() {
  configure InstanceID=i-0123456789abcdef0 InstanceType=m5.large InstanceIP=192.0.2.10
  inside timeout 60 systemctl start "$unit"
  [ "$(lines)" -ge 1 ]
  inside grep -q '"i-0123456789abcdef0"' "$heartbeat"
  status_has "Status: \"Running version $(program_version): identity from the configuration, an event every 60 s\""
  stops_with_a_last_event
}

# The service's stop on SIGTERM: one last event, a clean exit.
stops_with_a_last_event() {
  local before
  before=$(lines)
  inside systemctl stop "$unit"
  [ "$(lines)" -eq $((before + 1)) ]
  [ "$(property Result)" = success ]
  [ "$(property ExecMainStatus)" = 0 ]
}

# Ten restarts and two upgrades in a row, far more starts than any start limit
# of systemd's would let through within its window: the service runs after
# them all, and a last restart still gives a new event.
survives_restarts_and_upgrades() {
  local started=$SECONDS n before
  copy_in "$(newer_build 1)" /root/newer1.deb
  copy_in "$(newer_build 2)" /root/newer2.deb
  configure
  inside systemctl start "$unit"
  started=$SECONDS
  for n in 1 2 3 4 5 6 7 8 9 10; do
    inside timeout 60 systemctl restart "$unit"
  done
  dpkg_in -i /root/newer1.deb
  dpkg_in -i /root/newer2.deb
  echo "ten restarts and two upgrades took $((SECONDS - started)) s"
  [ $((SECONDS - started)) -lt 600 ]
  active_state active
  [ "$(property Result)" = success ]
  before=$(lines)
  inside timeout 60 systemctl restart "$unit"
  active_state active
  [ "$(lines)" -gt "$before" ]
}

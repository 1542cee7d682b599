#!/usr/bin/env bats
# The RPM of the release under systemd, installed and erased with rpm: no root
# of an RPM distribution can be had from Debian's mirror, so the Debian 12 root
# with Debian's rpm stands in for one. Its scriptlets and unit meet a real
# systemd: the unit is not enabled on install, starts on a filled-in
# configuration, and rpm -e leaves it stopped and disabled.

# The variables come from system.bash, which shellcheck does not follow.
# shellcheck disable=SC2154
load system

# The RPM of `make release`.
rpm_file() { one_file "$build_dir/release/metering-heartbeat-*.x86_64.rpm" "make release"; }

# Runs rpm in the container, showing its words when it fails.
rpm_in() {
  local log=$BATS_TEST_TMPDIR/rpm.log
  inside rpm "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    return 1
  }
}

# The requirements rpm cannot check here, one pattern a line: Debian's rpm
# database is empty, so the C library, the shell and systemd, which dpkg
# installed, are unknown to it. Any other is a requirement the package gained
# and must be looked at.
base_system='^(/bin/sh|rtld\(GNU_HASH\)|\(systemd or shadow-utils\)|(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libpthread\.so\.0)\(.*\)) is needed by '

@test "RPM on Debian 12 with rpm: install, not enabled, start, first event, status, stop with a last event, erase" {
  boot bookworm
  copy_in "$(rpm_file)" /root/package.rpm
  # Fedora's presets end in "disable *"; Debian's enable what they do not
  # name, so the RPM distribution's default is put in place.
  inside sh -c 'mkdir -p /usr/lib/systemd/system-preset &&
    echo "disable *" >/usr/lib/systemd/system-preset/99-default-disable.preset'

  run inside rpm -i --test /root/package.rpm
  unmet=$(grep 'is needed by' <<<"$output" | sed 's/^[[:space:]]*//' || true)
  run grep -Ev "$base_system" <<<"$unmet"
  echo "requirements beyond the base system: $output"
  [ -z "$output" ]
  # Only the requirements shown above are left unchecked.
  rpm_in -i --nodeps /root/package.rpm
  [ "$(inside systemctl is-enabled "$unit" || true)" = disabled ]
  active_state inactive
  inside getent passwd metering-heartbeat >/dev/null

  runs_and_stops

  # Enabled and running as an operator leaves it, erased: stopped with its
  # last event, disabled, the program and the unit gone.
  inside systemctl enable --now "$unit"
  active_state active
  before=$(lines)
  rpm_in -e metering-heartbeat
  [ "$(lines)" -eq $((before + 1)) ]
  run inside rpm -q metering-heartbeat
  [ "$status" -ne 0 ]
  active_state inactive
  [ -z "$(inside find /etc/systemd/system -name "$unit")" ]
  inside test ! -e /usr/bin/metering-heartbeat
  inside test ! -e "/usr/lib/systemd/system/$unit"
}

# The release's RPM made again by scripts/build-rpm.sh from a newer build of
# the Debian package, whose sample changed.
newer_rpm() {
  local build=$BATS_TEST_TMPDIR/newer-build
  mkdir -p "$build/portable"
  cp "$(newer_build 1 '1i # A new sample: a line the operator never saw.')" \
    "$build/portable/metering-heartbeat_0_amd64.deb"
  "$project_root/scripts/build-rpm.sh" "$build" | tail -n 1
}

@test "RPM: rpm -U to a changed sample keeps the edited configuration, asking nothing; the service runs on" {
  local newer before
  newer=$(newer_rpm)
  boot bookworm
  copy_in "$(rpm_file)" /root/package.rpm
  copy_in "$newer" /root/newer.rpm
  rpm_in -i --nodeps /root/package.rpm
  configure Period=30
  inside cat "$config" >"$BATS_TEST_TMPDIR/edited.ini"
  inside systemctl start "$unit"
  before=$(main_pid)
  rpm_in -U --nodeps /root/newer.rpm </dev/null
  inside cat "$config" | cmp - "$BATS_TEST_TMPDIR/edited.ini"
  inside grep -q 'A new sample' "$config.rpmnew"
  active_state active
  [ "$(main_pid)" != "$before" ]
  [[ "$(property StatusText)" == *"an event every 30 s" ]]
}

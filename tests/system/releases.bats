#!/usr/bin/env bats
# The package's life under systemd on the oldest and the newest Debian it is
# made for, 11 and 13 (tests/system/debian12.bats goes through every step on
# 12): installed, started on a filled-in configuration, its first event and
# status text, stopped with a last event, purged.

# The variables come from system.bash, which shellcheck does not follow.
# shellcheck disable=SC2154
load system

# Installs, starts, stops and purges on RELEASE.
life_cycle() {
  boot "$1"
  install_package
  configure InstanceID=i-0123456789abcdef0 InstanceType=m5.large InstanceIP=192.0.2.10
  inside timeout 60 systemctl start "$unit"
  [ "$(lines)" -ge 1 ]
  inside grep -q '"i-0123456789abcdef0"' "$heartbeat"
  status_has 'Status: "Running: identity from the configuration, an event every 60 s"'
  stops_with_a_last_event
  dpkg_in --purge metering-heartbeat
  [ -z "$(inside find / -xdev -name '*metering-heartbeat*' -not -path '/proc/*')" ]
}

@test "Debian 11: install, start, first event, status, stop with a last event, purge" {
  life_cycle bullseye
}

@test "Debian 13: install, start, first event, status, stop with a last event, purge" {
  life_cycle trixie
}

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
  runs_and_stops
  dpkg_in --purge metering-heartbeat
  [ -z "$(inside find / -xdev -name '*metering-heartbeat*' -not -path '/proc/*')" ]
}

@test "Debian 11: install, start, first event, status, stop with a last event, purge" {
  life_cycle bullseye
}

@test "Debian 13: install, start, first event, status, stop with a last event, purge" {
  life_cycle trixie
}

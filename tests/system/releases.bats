#!/usr/bin/env bats
# The package's life under systemd on the oldest and the newest Debian it is
# made for, 11 and 13 (tests/system/debian12.bats goes through every step on
# 12): installed, started on a filled-in configuration, its first event and
# status text, stopped with a last event, purged; restarted and upgraded more
# often than any start limit would allow; upgraded unattended from a release
# that shipped the configuration as a conffile.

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

@test "Debian 11: ten restarts and two upgrades in a row leave the heartbeat running" {
  boot bullseye
  install_package
  survives_restarts_and_upgrades
}

@test "Debian 13: ten restarts and two upgrades in a row leave the heartbeat running" {
  boot trixie
  install_package
  survives_restarts_and_upgrades
}

# As 0.1.0 was installed (the sample a conffile), then upgraded unattended
# to a build whose sample changed: the edited file stays, nothing asks.
conffile_upgrade() {
  boot "$1"
  install_package "$(conffile_build)"
  keeps_the_configuration_across_an_upgrade
}

@test "Debian 11: an unattended upgrade from the conffile release keeps the edited configuration" {
  conffile_upgrade bullseye
}

@test "Debian 13: an unattended upgrade from the conffile release keeps the edited configuration" {
  conffile_upgrade trixie
}

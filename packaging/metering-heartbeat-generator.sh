#!/bin/sh
# A systemd generator, installed as
# /usr/lib/systemd/system-generators/metering-heartbeat-generator: where the
# running systemd is 254 or later, a drop-in that makes the unit's restarts
# back off; elsewhere nothing.
#
# The unit itself keeps one RestartSec= that every systemd reads:
# RestartSteps= and RestartMaxDelaySec= are unknown before 254, and the
# systemd of Debian 11 and 12 (247, 252) warns about every unknown key, at
# each daemon-reload and in systemd-analyze verify. A generator rather than
# a file that the package's postinst writes once: systemd runs its
# generators at every daemon-reload and re-exec, an upgrade of systemd's own
# package included, so the drop-in follows the systemd that runs (Debian 12
# upgraded to 13 gets it at that upgrade, a downgrade loses it) and nothing
# is left in /etc for the package to track. The drop-in goes to the
# generator's normal folder, which /etc/systemd/system overrides: an
# operator's drop-in there (systemctl edit) sorts after it and wins.
#
# The version is asked of systemd's own program, never of systemctl: a
# generator runs before the manager answers. Any doubt writes nothing, which
# leaves the unit's spacing as it is on the older releases.
set -u

out=${1:-}
[ -n "$out" ] && [ -d "$out" ] || exit 0

version=
for manager in /usr/lib/systemd/systemd /lib/systemd/systemd; do
  [ -x "$manager" ] || continue
  version=$("$manager" --version 2>/dev/null | sed -n '1s/^systemd \([0-9][0-9]*\).*/\1/p')
  break
done
[ -n "$version" ] && [ "$version" -ge 254 ] || exit 0

systemctl=/usr/bin/systemctl
[ -x "$systemctl" ] || systemctl=/bin/systemctl

mkdir -p "$out/metering-heartbeat.service.d" || exit 0
# The restart counter that the steps count is reset by systemd only on a
# start that is not an automatic restart (or systemctl reset-failed), not
# after a run that went well: without the reset below, the restarts of
# weeks (SIGHUPs from log rotation, a watchdog kill) would add up, and a
# healthy service killed by the watchdog would wait the longest step. The
# reset runs once the program is ready (its first event written, or the
# configuration file found missing and awaited), outside the sandbox, as
# reset-failed needs the manager's privileges; a failure of it is ignored.
cat >"$out/metering-heartbeat.service.d/50-restart-back-off.conf" <<EOF
# Written by $0 for systemd $version.
[Service]
RestartSteps=2
RestartMaxDelaySec=2min
ExecStartPost=-+$systemctl reset-failed metering-heartbeat.service
EOF

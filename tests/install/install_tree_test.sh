#!/usr/bin/env bash
# `cmake --install` of a build into a scratch DESTDIR is the whole program:
# the unit passes `systemd-analyze verify` from there (its ExecStart= program
# and the man page of its Documentation= found in the tree, not on this
# machine), and the sample from which the operator makes the configuration
# file that ExecStart= names is there too.
#
# Usage: install_tree_test.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail

build_dir=$1
root=$2/root

# At the prefix chosen at configure time, which the unit's paths name.
rm -rf "$root"
DESTDIR=$root cmake --install "$build_dir" >/dev/null

unit=$(cd "$root" && find . -path '*/systemd/system/metering-heartbeat.service' | cut -c2-)
man_page=$(cd "$root" && find . -path '*/man/man8/metering-heartbeat.8' | cut -c2-)
if [ -z "$unit" ] || [ -z "$man_page" ]; then
  echo "not installed: the unit (${unit:-missing}) and the man page (${man_page:-missing})" >&2
  exit 1
fi
status=0

# Every absolute path on the ExecStart= line: the program, and for the
# configuration, which is the operator's, its sample.
exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit")
previous=
for word in $exec_start; do
  case $previous:$word in
    --configFile:/*) wanted=${unit%/lib/systemd/system/*}/share/metering-heartbeat/$(basename "$word") ;;
    *:/*) wanted=$word ;;
    *) wanted= ;;
  esac
  if [ -n "$wanted" ] && [ ! -e "$root$wanted" ]; then
    echo "ExecStart= names $word, for which the install tree lacks $wanted" >&2
    status=1
  fi
  previous=$word
done

# The generator of the restarts' back-off, run as systemd runs it, on this
# machine's systemd: a drop-in where that is 254 or later, which the unit
# is then verified with, and nothing before.
generator=$(cd "$root" && find . -path '*/systemd/system-generators/metering-heartbeat-generator' | cut -c2-)
if [ -z "$generator" ] || [ ! -x "$root$generator" ]; then
  echo "not installed, or not executable: the generator (${generator:-missing})" >&2
  exit 1
fi
generated=$2/generated
rm -rf "$generated"
mkdir -p "$generated"/{normal,early,late}
"$root$generator" "$generated/normal" "$generated/early" "$generated/late"
systemd_version=$(/usr/lib/systemd/systemd --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p')
drop_ins=$(cd "$generated" && find . -type f | cut -c3-)
if [ "$systemd_version" -ge 254 ]; then
  if [ "$drop_ins" != normal/metering-heartbeat.service.d/50-restart-back-off.conf ]; then
    echo "the generator wrote '$drop_ins' for systemd $systemd_version, not the back-off" >&2
    status=1
  else
    cp -r "$generated/normal/metering-heartbeat.service.d" "$root$(dirname "$unit")/"
  fi
elif [ -n "$drop_ins" ]; then
  echo "the generator wrote '$drop_ins' for systemd $systemd_version, which knows no back-off" >&2
  status=1
fi

# The targets and slices that the unit's default dependencies reach are the
# system's, so they come from this machine; the unit, its program and its man
# page come from the tree alone (MANPATH is where man looks for the page).
# Warnings leave the exit status at 0, so any output counts as a refusal too.
cp -n /usr/lib/systemd/system/*.target /usr/lib/systemd/system/*.slice "$root$(dirname "$unit")/"
if ! verdict=$(MANPATH=$root${man_page%/man8/*} systemd-analyze verify --root="$root" "$unit" 2>&1) ||
  [ -n "$verdict" ]; then
  echo "systemd-analyze verify refused the installed unit: $verdict" >&2
  status=1
fi
exit "$status"

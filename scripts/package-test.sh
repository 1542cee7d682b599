#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build), unpacks it into a
# scratch root with dpkg -x and checks what an operator gets: the files and
# their modes, the control data, the service unit (systemd-analyze verify, when
# this machine can run it), lintian's verdict and that the packaged program
# starts with the packaged configuration, its paths pointed at a temporary
# folder. scripts/system-test.sh installs and runs it under systemd.
#
# Run it through scripts/in-private-network.sh: the program is started only
# inside the private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

cmake --build "$build_dir" --target package >/dev/null
deb=$(ls -t "$build_dir"/metering-heartbeat_*.deb | head -n 1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"

binary=usr/bin/metering-heartbeat
config=etc/metering-heartbeat/heartbeat.ini
unit=usr/lib/systemd/system/metering-heartbeat.service

passed=0
failed=0
skipped=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
  fi
}
skip() {
  skipped=$((skipped + 1))
  echo "skipped: $1" >&2
}

has_mode() { [ "$(stat -c %a "$root/$1")" = "$2" ]; }
unit_line() { grep -qxF -- "$1" "$root/$unit"; }

check "program installed, executable" has_mode "$binary" 755
check "program is an ELF executable" bash -c "head -c 4 '$root/$binary' | grep -q ELF"
check "sample configuration installed, world-readable" has_mode "$config" 644
check "sample configuration writes below /var/log/metering-heartbeat/" \
  grep -qE '^Path *= */var/log/metering-heartbeat/[^/]+$' "$root/$config"
check "sample configuration has every key the program needs" bash -c \
  "for key in MeteredResourceZOK ServiceType ServiceVersion InstanceID InstanceType InstanceIP \
     Path Period MaxBytes BackupCount; do grep -qE \"^\$key *=\" '$root/$config' || exit 1; done"
check "unit installed" has_mode "$unit" 644
check "unit starts the packaged program on the packaged configuration" \
  unit_line "ExecStart=/$binary --configFile /$config"
check "unit runs as the package's system user, writing only its log folder" \
  bash -c "grep -qx 'User=metering-heartbeat' '$root/$unit' &&
    grep -qx 'ReadWritePaths=/var/log/metering-heartbeat' '$root/$unit' &&
    ! grep -q '^DynamicUser=' '$root/$unit'"
check "unit restarts on failure" unit_line "Restart=on-failure"
check "unit is ready on notification, with a watchdog" \
  bash -c "grep -qx 'Type=notify' '$root/$unit' && grep -qE '^WatchdogSec=[1-9]' '$root/$unit'"
check "log folder made by systemd-tmpfiles: setgid, group adm" \
  grep -qx 'd /var/log/metering-heartbeat 2750 metering-heartbeat adm -' \
  "$root/usr/lib/tmpfiles.d/metering-heartbeat.conf"
check "copyright file, changelog and man page installed" bash -c \
  "cd '$root/usr/share' && [ -f doc/metering-heartbeat/copyright ] &&
    gzip -t doc/metering-heartbeat/changelog.gz man/man8/metering-heartbeat.8.gz"
check "changelog names the package's version" bash -c \
  "zcat '$root/usr/share/doc/metering-heartbeat/changelog.gz' | head -n 1 |
    grep -qF \"metering-heartbeat (\$(dpkg-deb -f '$deb' Version))\""
check "configuration is a conffile" grep -qxF "/$config" "$scratch/control/conffiles"
check "package depends on the libraries it links, and on adduser" \
  bash -c "grep -q '^Depends:.*libc6' '$scratch/control/control' &&
    grep -q '^Depends:.*adduser' '$scratch/control/control'"
check "program built with full RELRO, immediate binding and PIE" bash -c \
  "readelf -d '$root/$binary' | grep -q 'FLAGS.*BIND_NOW' &&
    readelf -lW '$root/$binary' | grep -q GNU_RELRO &&
    readelf -h '$root/$binary' | grep -q 'Type:.*DYN'"
check "nothing installed outside /usr and /etc" bash -c \
  "cd '$root' && [ -z \"\$(find . -mindepth 1 -maxdepth 1 ! -name usr ! -name etc)\" ]"

# systemd-analyze verify needs the system's own units (targets, slices) and
# resolves ExecStart inside its root: it runs on a copy of the scratch root
# with the system's units added.
verify_unit() {
  local verify_root=$scratch/verify-root output
  cp -a "$root" "$verify_root"
  cp -rn /lib/systemd/system/. "$verify_root/usr/lib/systemd/system/"
  # Warnings (an unknown key, a value that does not parse) leave the exit
  # status at 0, so any output counts as a refusal too.
  # The man page named in Documentation= is not installed on this machine.
  if ! output=$(systemd-analyze verify --man=no --root="$verify_root" "$verify_root/$unit" 2>&1) ||
    [ -n "$output" ]; then
    echo "$output" >&2
    return 1
  fi
}
if command -v systemd-analyze >/dev/null && [ -e /lib/systemd/system/sysinit.target ]; then
  check "systemd-analyze verify accepts the unit" verify_unit
else
  skip "systemd-analyze verify (systemd is not installed here)"
fi

# Debian's policy checker: no error and no warning. Whatever it says is shown.
lintian_clean() {
  local output status=0
  output=$(lintian --pedantic --fail-on error,warning "$deb" 2>&1) || status=$?
  output=$(grep -v 'running with root privileges is not recommended' <<<"$output" || true)
  [ -z "$output" ] || echo "lintian --pedantic: $output" >&2
  return $status
}
if command -v lintian >/dev/null; then
  check "lintian --pedantic reports no error and no warning" lintian_clean
else
  skip "lintian (not installed here)"
fi

# The packaged program on the packaged configuration, with Path moved into the
# scratch folder: it writes its first event at once and a last one on SIGTERM,
# then exits with status 0, as the unit expects.
starts_and_stops() {
  local run=$scratch/run heartbeat pid status waited=0
  mkdir -p "$run/log"
  heartbeat=$run/log/heartbeat.json
  sed "s|^Path *=.*|Path = $heartbeat|" "$root/$config" >"$run/heartbeat.ini"
  "$root/$binary" --configFile "$run/heartbeat.ini" >"$run/stdout" 2>"$run/stderr" &
  pid=$!
  until [ -s "$heartbeat" ] || [ $waited -ge 300 ] || ! kill -0 $pid 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -TERM $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  if [ $status -ne 0 ] || [ "$(grep -c '^{.*}$' "$heartbeat")" -ne 2 ]; then
    echo "exit status $status; heartbeat file:" >&2
    cat "$heartbeat" "$run/stderr" >&2
    return 1
  fi
}
if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" = 1 ]; then
  check "packaged program starts on the packaged configuration, stops on SIGTERM" starts_and_stops
else
  skip "starting the packaged program (not inside the private network namespace)"
fi

echo "package: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]

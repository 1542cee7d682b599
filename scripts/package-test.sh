#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (default build), unpacks it into a
# scratch root with dpkg -x and checks what an operator gets: the files and
# their modes, the control data, the service unit (systemd-analyze verify, when
# this machine can run it) and that the packaged program starts with the
# packaged configuration, its paths pointed at a temporary folder.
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
check "unit runs under its own user, writing only its log folder" \
  bash -c "grep -qx 'DynamicUser=yes' '$root/$unit' && grep -qx 'LogsDirectory=metering-heartbeat' '$root/$unit'"
check "unit restarts on failure" unit_line "Restart=on-failure"
check "configuration is a conffile" grep -qxF "/$config" "$scratch/control/conffiles"
check "package depends on the libraries it links" grep -q '^Depends:.*libc6' "$scratch/control/control"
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
  if ! output=$(systemd-analyze verify --root="$verify_root" "$verify_root/$unit" 2>&1) ||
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

#!/usr/bin/env bash
# Runs a command inside a private network namespace (with a private mount and
# UTS namespace), in which only the loopback interface exists and is up. The
# metadata addresses cannot be reached from there; tests that need them serve
# them themselves. Sets METERING_HEARTBEAT_PRIVATE_NETWORK=1 for the command.
#
# Without namespaces the command runs in the open network with the variable
# unset, and every test that starts the program skips itself.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG ...]" >&2
  exit 2
fi

if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" = 1 ]; then
  exec "$@"
fi

if [ "$(id -u)" -eq 0 ]; then
  unshare_args=(--net --mount --uts --fork)
else
  unshare_args=(--map-root-user --net --mount --uts --fork)
fi

inner='ip link set lo up && export METERING_HEARTBEAT_PRIVATE_NETWORK=1 && exec "$@"'
if unshare "${unshare_args[@]}" true 2>/dev/null; then
  exec unshare "${unshare_args[@]}" bash -c "$inner" bash "$@"
fi

echo "warning: private network namespaces are not available here;" \
  "the tests that start the program will be skipped" >&2
unset METERING_HEARTBEAT_PRIVATE_NETWORK
exec "$@"

#!/usr/bin/env bash
# Runs a command inside a private network namespace (with a private mount and
# UTS namespace), in which only the loopback interface exists and is up. The
# metadata addresses cannot be reached from there; tests that need them serve
# them themselves. Sets METERING_HEARTBEAT_PRIVATE_NETWORK=1 for the command.
#
# Without namespaces the command is not run at all and the script exits with
# status 1: a test run that cannot be kept off the network fails rather than
# passing on the tests that could not run.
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

echo "$0: private network namespaces are not available here (unshare --net failed);" \
  "not running: $*" >&2
exit 1

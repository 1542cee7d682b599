#!/usr/bin/env bash
# Runs the program on the sample configuration inside a private network
# namespace, from the repository's root, until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/metering-heartbeat}
mkdir -p var
# The status is shown because a run that ends by itself (a start-up failure)
# says nothing more on standard output.
status=0
./scripts/in-private-network.sh "$binary" --configFile examples/heartbeat.ini || status=$?
echo "metering-heartbeat ended with exit status $status" >&2
exit "$status"

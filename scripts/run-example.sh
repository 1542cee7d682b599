#!/usr/bin/env bash
# Runs the program on the sample configuration inside a private network
# namespace, from the repository's root, until Ctrl-C: no metadata service
# answers there, so the identity comes from the file. Events appear on
# standard error and in var/heartbeat.json every 2 seconds; Ctrl-C writes one
# last event and ends the program with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/metering-heartbeat}
mkdir -p var
echo "Heartbeat file: $(pwd)/var/heartbeat.json (Ctrl-C to stop)" >&2
# The status is shown because a run that ends by itself (a start-up failure)
# says nothing more on standard output.
status=0
# Where namespaces are not available in-private-network.sh fails without
# starting the program.
./scripts/in-private-network.sh "$binary" --configFile examples/heartbeat.ini || status=$?
echo "metering-heartbeat ended with exit status $status" >&2
exit "$status"

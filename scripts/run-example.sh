#!/usr/bin/env bash
# Runs the program on the sample configuration inside a private network
# namespace, from the repository's root, until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/metering-heartbeat}
mkdir -p var
exec ./scripts/in-private-network.sh "$binary" --configFile examples/heartbeat.ini

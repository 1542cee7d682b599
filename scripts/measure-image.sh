#!/usr/bin/env bash
# Measures the container image of BUILD_DIR/release (make release): the size
# of its root and of its archive, and what the program takes in the
# container over SECONDS seconds (default 40) with an event every 0.2 s and
# files rotated every 20 kB: peak resident size, its own (anonymous)
# resident memory, CPU time. These figures set the resource requests and
# limits of deploy/kubernetes/metering-heartbeat.yaml.
#
#   scripts/in-private-network.sh scripts/measure-image.sh [BUILD_DIR [SECONDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
# shellcheck source=scripts/podman-private.sh
. scripts/podman-private.sh
# shellcheck source=tests/shared.bash
. tests/shared.bash
build_dir=$(realpath -m "${1:-build}")
seconds=${2:-40}
if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" != 1 ]; then
  echo "run it through scripts/in-private-network.sh" >&2
  exit 2
fi

archive=$(compgen -G "$build_dir/release/metering-heartbeat-*-$(dpkg --print-architecture).docker.tar")
deb=$(compgen -G "$build_dir/release/metering-heartbeat_*_amd64.deb")
image=localhost/metering-heartbeat:$(image_tag "$(upstream_version "$deb")")

container=
finish() {
  if [ -n "$container" ]; then
    podman_own rm --force --time 0 "$container" >/dev/null
  fi
  podman_teardown
}
podman_setup "$build_dir"
trap finish EXIT
podman_own load --quiet -i "$archive" >/dev/null

config_dir=$PODMAN_STATE/etc
log_dir=$PODMAN_STATE/log
mkdir -p "$config_dir" "$log_dir"
chown "$(podman_own image inspect --format '{{.Config.User}}' "$image")" "$log_dir"
# The packaged sample, with the identity the tests fill in (it meters nothing
# as it comes), an event every 0.2 s and rotation every 20 kB.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metering-heartbeat/heartbeat.ini |
  fill_in_sample "${SAMPLE_IDENTITY[@]}" Period=0.2 MaxBytes=20000 >"$config_dir/heartbeat.ini"
container=$(podman_own run --detach --network none --read-only \
  --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 \
  --volume "$config_dir:/etc/metering-heartbeat:ro" \
  --volume "$log_dir:/var/log/metering-heartbeat" "$image")
sleep "$seconds"

pid=$(podman_own inspect --format '{{.State.Pid}}' "$container")
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
own=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status")
# Every thread's time on a CPU, in nanoseconds.
cpu_ns=$(cat "/proc/$pid"/task/*/schedstat | awk '{ sum += $1 } END { print sum }')
events=$(cat "$log_dir"/heartbeat.json* | wc -l)
podman_own stop --time 30 "$container" >/dev/null
status=$(podman_own inspect --format '{{.State.ExitCode}}' "$container")

echo "image root (as podman counts it): $(podman_own image inspect --format '{{.Size}}' "$image") bytes"
echo "archive: $(stat -c %s "$archive") bytes, $(gzip -9n <"$archive" | wc -c) bytes gzip-compressed"
echo "peak resident size: $peak kB, of which its own (anonymous): $own kB"
echo "CPU: $((cpu_ns / 1000000)) ms for the start and $events events in $seconds s"
echo "exit status after podman stop: $status"

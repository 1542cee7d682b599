#!/usr/bin/env bats
# The container image of the release, loaded into a podman storage of the
# test's own and run as users are told to run it: read-only root, the
# configuration and the log folder mounted, no network.

load artefacts

setup_file() {
  require_private_network
  podman_setup "$BUILD_DIR"
  podman_own load --quiet -i "$(release_file 'metering-heartbeat-*.docker.tar')" >/dev/null
  IMAGE=localhost/metering-heartbeat:$(release_version)
  export IMAGE
}

teardown_file() {
  podman_teardown
}

setup() {
  require_private_network
}

teardown() {
  if [ -n "${CONTAINER:-}" ]; then
    podman_own rm --force --time 0 "$CONTAINER" >/dev/null
  fi
}

image_user() { podman_own image inspect --format '{{.Config.User}}' "$IMAGE"; }

# The package's sample configuration in a folder mounted where the image
# reads it, and an empty log folder writable by the image's user. Sets
# CONTAINER and LOG_FILE.
start_container() {
  local deb config_dir=$BATS_TEST_TMPDIR/etc log_dir=$BATS_TEST_TMPDIR/log
  deb=$(release_file 'metering-heartbeat_*_amd64.deb')
  mkdir -p "$config_dir" "$log_dir"
  # The sample leaves the [Event] keys to the operator: filled in here.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metering-heartbeat/heartbeat.ini |
    sed -e 's/^#MeteredResourceZOK =.*/MeteredResourceZOK = res-cluster-0000/' \
      -e 's/^#CreatorZOK =.*/CreatorZOK = res-user-0000/' \
      -e 's/^#EnvironmentZOK =.*/EnvironmentZOK = res-env-0000/' \
      -e 's/^#MeteredResourceName =.*/MeteredResourceName = sample-cluster/' \
      -e 's/^#ServiceType =.*/ServiceType = ARBORIX/' \
      -e 's/^#ServiceVersion =.*/ServiceVersion = 1.0.0/' \
      -e 's/^#ServiceConfiguration =.*/ServiceConfiguration = SPARK/' \
      -e 's/^#InstanceID =.*/InstanceID = i-00000000000000000/' \
      -e 's/^#InstanceType =.*/InstanceType = unknown/' \
      -e 's/^#InstanceIP =.*/InstanceIP = 127.0.0.1/' >"$config_dir/heartbeat.ini"
  chown "$(image_user)" "$log_dir"
  LOG_FILE=$log_dir/heartbeat.json
  CONTAINER=$(podman_own run --detach --network none --read-only \
    --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 \
    --volume "$config_dir:/etc/metering-heartbeat:ro" \
    --volume "$log_dir:/var/log/metering-heartbeat" "$IMAGE")
}

is_event_line() {
  python3 -c 'import json, sys; event = json.loads(sys.argv[1]); sys.exit(not event["id"])' "$1"
}

@test "image: the first event lands in the mounted log folder and is copied to standard error" {
  start_container
  wait_for 60 file_has_lines "$LOG_FILE" 1
  first=$(head -n 1 "$LOG_FILE")
  is_event_line "$first"
  run podman_own logs "$CONTAINER"
  [[ "$output" == *"$first"* ]]
}

@test "image: the program runs as the image's numeric non-root user and owns what it writes" {
  start_container
  wait_for 60 file_has_lines "$LOG_FILE" 1
  user=$(image_user)
  [[ "$user" =~ ^[1-9][0-9]*:[1-9][0-9]*$ ]]
  pid=$(podman_own inspect --format '{{.State.Pid}}' "$CONTAINER")
  read -r _ real effective _ < <(grep '^Uid:' "/proc/$pid/status")
  [ "$real" = "${user%%:*}" ]
  [ "$effective" = "${user%%:*}" ]
  [ "$(stat -c %u:%g "$LOG_FILE")" = "$user" ]
}

@test "image: podman stop makes it write one last event and exit with status 0" {
  start_container
  wait_for 60 file_has_lines "$LOG_FILE" 1
  before=$(wc -l <"$LOG_FILE")
  podman_own stop --time 30 "$CONTAINER" >/dev/null
  [ "$(podman_own inspect --format '{{.State.ExitCode}}' "$CONTAINER")" = 0 ]
  [ "$(wc -l <"$LOG_FILE")" -eq $((before + 1)) ]
  last=$(tail -n 1 "$LOG_FILE")
  is_event_line "$last"
  [ "$last" != "$(head -n 1 "$LOG_FILE")" ]
}

# The program is the container's PID 1, which the kernel gives no default
# action: without a handler of its own, the stop would wait out its time and
# kill it (137).
@test "image: without a mounted configuration it waits for one instead of writing sample events; a stop ends it at once" {
  CONTAINER=$(podman_own run --detach --network none --read-only \
    --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 "$IMAGE")
  logs_say_waiting() {
    podman_own logs "$CONTAINER" 2>&1 | grep -qF 'File /etc/metering-heartbeat/heartbeat.ini not found, will keep retrying...'
  }
  wait_for 60 logs_say_waiting
  [ "$(podman_own inspect --format '{{.State.Running}}' "$CONTAINER")" = true ]
  podman_own stop --time 60 "$CONTAINER" >/dev/null
  [ "$(podman_own inspect --format '{{.State.ExitCode}}' "$CONTAINER")" = 143 ]
}

@test "image: starts the program on the mounted configuration, stops it with SIGTERM" {
  run podman_own image inspect --format \
    '{{json .Config.Entrypoint}} {{json .Config.Cmd}} {{.Config.StopSignal}}' "$IMAGE"
  [ "$output" = '["/usr/bin/metering-heartbeat"] ["--configFile","/etc/metering-heartbeat/heartbeat.ini"] SIGTERM' ]
}

# The image's one layer, read from the archive: "list" prints kind, mode,
# owner and path of each entry; "sha256 PATH" the digest of one file.
image_layer() {
  python3 - "$(release_file 'metering-heartbeat-*.docker.tar')" "$@" <<'PYTHON'
import hashlib, io, json, sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    layers = json.load(archive.extractfile("manifest.json"))[0]["Layers"]
    assert len(layers) == 1, layers
    layer = tarfile.open(fileobj=io.BytesIO(archive.extractfile(layers[0]).read()))
if sys.argv[2] == "list":
    for entry in sorted(layer.getmembers(), key=lambda e: e.name):
        kind = "d" if entry.isdir() else "l" if entry.issym() else "-"
        target = f" -> {entry.linkname}" if entry.issym() else ""
        print(f"{kind} {entry.mode:04o} {entry.uid}:{entry.gid} {entry.name}{target}")
else:
    print(hashlib.sha256(layer.extractfile(sys.argv[3]).read()).hexdigest())
PYTHON
}

# A change of what the image holds shows here, and image-files.golden is
# updated with it.
@test "image: its root holds the program, the C library and the name-service files, nothing else" {
  run image_layer list
  [ "$status" -eq 0 ]
  diff -u "$BATS_TEST_DIRNAME/image-files.golden" <(echo "$output")
}

@test "image: the program in the image is the Debian package's, byte for byte" {
  deb=$(release_file 'metering-heartbeat_*_amd64.deb')
  in_deb=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/metering-heartbeat | sha256sum)
  [ "$(image_layer sha256 usr/bin/metering-heartbeat)" = "${in_deb%% *}" ]
}

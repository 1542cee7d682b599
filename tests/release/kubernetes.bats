#!/usr/bin/env bats
# The Kubernetes manifest: read and checked offline, its configuration
# validated by the program, as shipped (it meters nothing until the [Event]
# keys are filled in) and filled in by kubernetes_manifest.py, and its pod
# template played by podman on the filled-in configuration (which
# plays no DaemonSet: kubernetes_manifest.py turns the template into a
# Deployment of one pod, with no network, a folder of the test's own in place
# of the node's and podman's local images in place of the registry's; the
# init container's busybox is made here from Debian's busybox-static, and its
# step is run with podman run before the play).

load artefacts

MANIFEST=$REPO_ROOT/deploy/kubernetes/metering-heartbeat.yaml

manifest() { python3 "$BATS_TEST_DIRNAME/kubernetes_manifest.py" "$1" "$MANIFEST" "${@:2}"; }

# The manifest's own checks need no podman.
setup_file() {
  if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" = 1 ]; then
    podman_setup "$BUILD_DIR"
    podman_own load --quiet -i "$(image_archive)" >/dev/null
    local init_image root
    init_image=$(manifest field init-image)
    root=$(mktemp -d "$BATS_FILE_TMPDIR/busybox.XXXXXX")
    mkdir "$root/bin"
    cp /bin/busybox "$root/bin/busybox"
    for tool in sh chown chmod; do ln -s busybox "$root/bin/$tool"; done
    tar -C "$root" -c . | podman_own import --quiet --change 'ENV PATH=/bin' - \
      "localhost/${init_image#registry.example.org/}" >/dev/null
  fi
}

teardown_file() {
  podman_teardown
}

teardown() {
  if [ -n "${POD:-}" ]; then
    podman_own pod rm --force "$POD" >/dev/null
  fi
}

@test "kubernetes: the manifest parses and holds what a node agent needs" {
  run manifest check
  echo "$output"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "kubernetes: it runs the release's image as the image's user" {
  require_private_network
  [ "$(manifest field user)" = "$(podman_own image inspect --format '{{.Config.User}}' \
    "localhost/metering-heartbeat:$(image_tag "$(release_version)")")" ]
}

# The packaged program and the ConfigMap's configuration, FIELD config (as
# shipped) or filled-config, in the test's folder: bin and FIELD.ini.
unpack_with_configuration() {
  dpkg-deb -x "$(release_file 'metering-heartbeat_*_amd64.deb')" "$BATS_TEST_TMPDIR/root"
  ln -s root/usr/bin/metering-heartbeat "$BATS_TEST_TMPDIR/bin"
  manifest field "$1" >"$BATS_TEST_TMPDIR/$1.ini"
}

# As shipped, applying it meters no resource: the pods stop at start-up,
# naming the key to fill in.
@test "kubernetes: the ConfigMap's configuration as shipped fails --validate, naming a key of [Event] to fill in" {
  require_private_network
  unpack_with_configuration config
  run "$BATS_TEST_TMPDIR/bin" --validate --configFile "$BATS_TEST_TMPDIR/config.ini"
  echo "$output"
  [ "$status" -eq 1 ]
  [[ "$output" == *"key '"*"' of section [Event] is missing"* ]]
}

@test "kubernetes: the ConfigMap's configuration, filled in, passes --validate" {
  require_private_network
  unpack_with_configuration filled-config
  run "$BATS_TEST_TMPDIR/bin" --validate --configFile "$BATS_TEST_TMPDIR/filled-config.ini"
  echo "$output"
  [ "$status" -eq 0 ]
}

# The command of the manifest's probes, run in the container.
probe_answers() {
  local probe
  mapfile -t probe < <(manifest field probe)
  podman_own exec "$1" "${probe[@]}"
}

# The init step, as the manifest runs it: its image and command, as root
# with only the manifest's capabilities, on the node's folder.
prepare_node_folder() {
  local init_image command
  init_image=$(manifest field init-image)
  mapfile -t command < <(manifest field init-command)
  podman_own run --rm --network none --read-only --user 0:0 --cap-drop ALL \
    --cap-add "$(manifest field init-capabilities)" --security-opt no-new-privileges \
    --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 \
    -v "$1:/var/log/metering-heartbeat" "localhost/${init_image#registry.example.org/}" "${command[@]}"
}

# The node's folder as the kubelet makes it where it is missing, root's (and
# here mode 0700): the init step gives it to the pod's user.
@test "kubernetes: podman plays its pod: the node's folder given to its user, first event in it, the probe's answer, last one on stop, kube down ends it" {
  require_private_network
  log_dir=$BATS_TEST_TMPDIR/node-log
  install -d -m 0700 "$log_dir"
  prepare_node_folder "$log_dir"
  manifest play "$log_dir" "$(image_tag "$(release_version)")" >"$BATS_TEST_TMPDIR/play.yaml"
  run podman_own kube play --network none "$BATS_TEST_TMPDIR/play.yaml"
  echo "$output"
  [ "$status" -eq 0 ]
  POD=$(sed -n '/^Pod:$/{n;p}' <<<"$output")
  container=$(sed -n '/^Container:$/{n;p}' <<<"$output")
  [ -n "$POD" ] && [ -n "$container" ]

  wait_until 60 file_has_lines "$log_dir/heartbeat.json" 1
  [ "$(stat -c '%u:%g %a' "$log_dir")" = "$(manifest field user) 755" ]
  run probe_answers "$container"
  echo "$output"
  [ "$status" -eq 0 ]
  [[ "$output" == "The heartbeat is alive: the last event reached '/var/log/metering-heartbeat/heartbeat.json' "* ]]
  before=$(wc -l <"$log_dir/heartbeat.json")
  run podman_own inspect --format \
    '{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{.HostConfig.Memory}} {{.EffectiveCaps}}' "$container"
  [ "$output" = "$(manifest field user) true $(manifest field memory-limit) [$(manifest field capabilities)]" ]

  # kube down gives no time to stop: the pod is stopped first, as the
  # kubelet does, with SIGTERM and the grace period.
  podman_own pod stop "$POD" >/dev/null
  [ "$(podman_own inspect --format '{{.State.ExitCode}}' "$container")" = 0 ]
  [ "$(wc -l <"$log_dir/heartbeat.json")" -eq $((before + 1)) ]

  podman_own kube down "$BATS_TEST_TMPDIR/play.yaml" >/dev/null
  run podman_own pod exists "$POD"
  [ "$status" -ne 0 ]
  POD=
}

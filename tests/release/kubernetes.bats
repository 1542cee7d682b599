#!/usr/bin/env bats
# The Kubernetes manifest: read and checked offline, its configuration
# validated by the program, and its pod template played by podman (which
# plays no DaemonSet: kubernetes_manifest.py turns the template into a
# Deployment of one pod, with no network and a folder of the test's own in
# place of the node's).

load artefacts

MANIFEST=$REPO_ROOT/deploy/kubernetes/metering-heartbeat.yaml

manifest() { python3 "$BATS_TEST_DIRNAME/kubernetes_manifest.py" "$1" "$MANIFEST" "${@:2}"; }

# The manifest's own checks need no podman.
setup_file() {
  if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" = 1 ]; then
    podman_setup "$BUILD_DIR"
    podman_own load --quiet -i "$(image_archive)" >/dev/null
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

@test "kubernetes: it names the release's image and runs it as the image's user" {
  version=$(release_version)
  image=$(manifest field image)
  [ "${image##*:}" = "$version" ]
  require_private_network
  [ "$(manifest field user)" = "$(podman_own image inspect --format '{{.Config.User}}' "localhost/metering-heartbeat:$version")" ]
}

@test "kubernetes: the configuration in its ConfigMap passes the program's --validate" {
  require_private_network
  deb=$(release_file 'metering-heartbeat_*_amd64.deb')
  dpkg-deb -x "$deb" "$BATS_TEST_TMPDIR/root"
  manifest field config >"$BATS_TEST_TMPDIR/heartbeat.ini"
  run "$BATS_TEST_TMPDIR/root/usr/bin/metering-heartbeat" --validate --configFile "$BATS_TEST_TMPDIR/heartbeat.ini"
  echo "$output"
  [ "$status" -eq 0 ]
}

@test "kubernetes: podman plays its pod: first event in the node's folder, last one on stop, kube down ends it" {
  require_private_network
  log_dir=$BATS_TEST_TMPDIR/node-log
  mkdir -p "$log_dir"
  chown "$(manifest field user)" "$log_dir"
  manifest play "$log_dir" >"$BATS_TEST_TMPDIR/play.yaml"
  run podman_own kube play --network none "$BATS_TEST_TMPDIR/play.yaml"
  echo "$output"
  [ "$status" -eq 0 ]
  POD=$(sed -n '/^Pod:$/{n;p}' <<<"$output")
  container=$(sed -n '/^Container:$/{n;p}' <<<"$output")
  [ -n "$POD" ] && [ -n "$container" ]

  wait_for 60 file_has_lines "$log_dir/heartbeat.json" 1
  before=$(wc -l <"$log_dir/heartbeat.json")
  run podman_own inspect --format \
    '{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{.HostConfig.Memory}} {{len .EffectiveCaps}}' "$container"
  [ "$output" = "$(manifest field user) true $(manifest field memory-limit) 0" ]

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

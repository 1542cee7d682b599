# shellcheck shell=bash
# Shared by the tests of the release (loaded with `load artefacts`): where the
# delivered artefacts are, the release scripts' own helpers, and podman on a
# storage of its own.
#
# BUILD_DIR (default build, relative to the repository) must hold a finished
# `make release`.

REPO_ROOT=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
case ${BUILD_DIR:=build} in
  /*) ;;
  *) BUILD_DIR=$REPO_ROOT/$BUILD_DIR ;;
esac
RELEASE_DIR=$BUILD_DIR/release
# shellcheck source=scripts/release-common.sh
. "$REPO_ROOT/scripts/release-common.sh"

# The one file of the release that matches a pattern.
release_file() {
  local matches
  mapfile -t matches < <(compgen -G "$RELEASE_DIR/$1")
  if [ ${#matches[@]} -ne 1 ]; then
    echo "expected one $1 in $RELEASE_DIR (make release), found: ${matches[*]}" >&2
    return 1
  fi
  echo "${matches[0]}"
}

release_version() {
  local deb
  deb=$(release_file 'metering-heartbeat_*_amd64.deb') || return 1
  upstream_version "$deb"
}

# The program and podman run only where the metadata addresses cannot be
# reached, whatever --network says.
require_private_network() {
  if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" != 1 ]; then
    skip "run through scripts/in-private-network.sh"
  fi
}

# Podman with its storage, run state and configuration in a fresh folder of
# the build folder, so that nothing here touches or depends on other podman
# state of the machine. vfs needs no mounts, so the folder can simply be
# deleted; cgroupfs because systemd need not run here.
podman_setup() {
  PODMAN_STATE=$(mktemp -d "$BUILD_DIR/podman-test.XXXXXX")
  export PODMAN_STATE
  cat >"$PODMAN_STATE/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$PODMAN_STATE/root"
runroot = "$PODMAN_STATE/runroot"
CONF
  # The explicit limits are for kube play, which takes no --ulimit: this
  # machine refuses podman's defaults.
  cat >"$PODMAN_STATE/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]

[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$PODMAN_STATE/events.log"
tmp_dir = "$PODMAN_STATE/tmp"
volume_path = "$PODMAN_STATE/volumes"
image_copy_tmp_dir = "$PODMAN_STATE/tmp"
CONF
  export CONTAINERS_STORAGE_CONF=$PODMAN_STATE/storage.conf
  export CONTAINERS_CONF=$PODMAN_STATE/containers.conf
  _podman_cgroup_v1_only
}

# A machine that mounts a cgroup2 hierarchy holding controllers beside the
# cgroup v1 ones ("hybrid") is refused by crun. In the tests' own mount
# namespace (never the machine's) that hierarchy is unmounted, so crun sees
# cgroup v1 alone.
_podman_cgroup_v1_only() {
  local unified=/sys/fs/cgroup/unified
  if mountpoint -q "$unified" && [ -n "$(cat "$unified/cgroup.controllers")" ] &&
    [ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ]; then
    umount "$unified"
  fi
}

podman_own() {
  podman --root "$PODMAN_STATE/root" --runroot "$PODMAN_STATE/runroot" \
    --tmpdir "$PODMAN_STATE/tmp" --storage-driver vfs --cgroup-manager cgroupfs \
    --events-backend file "$@"
}

# Whatever podman left mounted below the folder (a pod's /dev/shm after a
# failed test) is in the tests' own mount namespace and goes with it.
podman_teardown() {
  [ -n "${PODMAN_STATE:-}" ] || return 0
  awk -v state="$PODMAN_STATE/" 'index($5, state) == 1 { print $5 }' /proc/self/mountinfo |
    sort -r | xargs -r umount -l
  rm -rf "$PODMAN_STATE"
}

# Waits up to a generous bound for a command to succeed.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

file_has_lines() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }

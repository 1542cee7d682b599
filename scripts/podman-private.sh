# shellcheck shell=bash
# Podman for the release's tests and measurements, run inside
# scripts/in-private-network.sh (private network and mount namespaces):
# podman_setup BUILD_DIR, then podman_own ..., then podman_teardown. Sourced,
# never run. Containers are removed by the ID podman printed.

# Podman with its storage, run state and configuration in a fresh folder of
# the build folder BUILD_DIR, so that nothing here touches or depends on other
# podman state of the machine. vfs needs no mounts, so the folder can simply
# be deleted; cgroupfs because systemd need not run here. The run state goes
# to a fresh folder in /tmp: podman refuses a run root path longer than 50
# characters, which a build folder's easily is.
podman_setup() {
  PODMAN_STATE=$(mktemp -d "$1/podman-private.XXXXXX")
  PODMAN_RUN=$(mktemp -d /tmp/podman-run.XXXXXX)
  export PODMAN_STATE PODMAN_RUN
  cat >"$PODMAN_STATE/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$PODMAN_STATE/root"
runroot = "$PODMAN_RUN"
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
  # Podman 5 (Debian 13) warns on every command of a cgroup v1 machine, in
  # the output that the tests compare.
  export PODMAN_IGNORE_CGROUPSV1_WARNING=1
  _podman_cgroup_v1_only
}

# A machine that mounts a cgroup2 hierarchy holding controllers beside the
# cgroup v1 ones ("hybrid") is refused by crun. In a private mount namespace
# (never the machine's) that hierarchy is unmounted, so crun sees cgroup v1
# alone.
_podman_cgroup_v1_only() {
  local unified=/sys/fs/cgroup/unified
  if mountpoint -q "$unified" && [ -n "$(cat "$unified/cgroup.controllers")" ] &&
    [ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ]; then
    umount "$unified"
  fi
}

podman_own() {
  podman --root "$PODMAN_STATE/root" --runroot "$PODMAN_RUN" \
    --tmpdir "$PODMAN_STATE/tmp" --storage-driver vfs --cgroup-manager cgroupfs \
    --events-backend file "$@"
}

# Whatever podman left mounted below the folder (a pod's /dev/shm after a
# failed test) is in the caller's private mount namespace and goes with it.
podman_teardown() {
  local folder
  for folder in ${PODMAN_STATE:+"$PODMAN_STATE"} ${PODMAN_RUN:+"$PODMAN_RUN"}; do
    awk -v folder="$folder/" 'index($5, folder) == 1 { print $5 }' /proc/self/mountinfo |
      sort -r | xargs -r umount -l
    rm -rf "$folder"
  done
}

#!/usr/bin/env bats
# The container image of the release, loaded into a podman storage of the
# test's own and run as users are told to run it: read-only root, the
# configuration and the log folder mounted, no network.

load artefacts

setup_file() {
  require_private_network
  podman_setup "$BUILD_DIR"
  podman_own load --quiet -i "$(image_archive)" >/dev/null
  IMAGE=localhost/metering-heartbeat:$(image_tag "$(release_version)")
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
    fill_in_sample "${SAMPLE_IDENTITY[@]}" >"$config_dir/heartbeat.ini"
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
  wait_until 60 file_has_lines "$LOG_FILE" 1
  first=$(head -n 1 "$LOG_FILE")
  is_event_line "$first"
  run podman_own logs "$CONTAINER"
  [[ "$output" == *"$first"* ]]
}

@test "image: the program runs as the image's numeric non-root user and owns what it writes" {
  start_container
  wait_until 60 file_has_lines "$LOG_FILE" 1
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
  wait_until 60 file_has_lines "$LOG_FILE" 1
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
    podman_own logs "$CONTAINER" 2>&1 | grep -qF '/etc/metering-heartbeat/heartbeat.ini not found'
  }
  wait_until 60 logs_say_waiting
  [ "$(podman_own inspect --format '{{.State.Running}}' "$CONTAINER")" = true ]
  podman_own stop --time 60 "$CONTAINER" >/dev/null
  [ "$(podman_own inspect --format '{{.State.ExitCode}}' "$CONTAINER")" = 143 ]
}

@test "image: starts the program on the mounted configuration, stops it with SIGTERM" {
  run podman_own image inspect --format \
    '{{json .Config.Entrypoint}} {{json .Config.Cmd}} {{.Config.StopSignal}}' "$IMAGE"
  [ "$output" = '["/usr/bin/metering-heartbeat"] ["--configFile","/etc/metering-heartbeat/heartbeat.ini"] SIGTERM' ]
}

image_archive_py() { python3 "$BATS_TEST_DIRNAME/image_archive.py" "$@"; }
oci_archive() { release_file 'metering-heartbeat-*.oci.tar'; }
deb_program_sha256() {
  local sum
  sum=$(dpkg-deb --fsys-tarfile "$(release_file "metering-heartbeat_*_$1.deb")" |
    tar -xO ./usr/bin/metering-heartbeat | sha256sum)
  echo "${sum%% *}"
}

# A change of what an image holds shows here, and image-files-<arch>.golden
# is updated with it.
@test "image: each architecture's root holds the program, the C library, the name-service files and the package status, nothing else" {
  for arch in $(release_arches); do
    run image_archive_py list "$(image_archive "$arch")"
    [ "$status" -eq 0 ]
    diff -u "$BATS_TEST_DIRNAME/image-files-$arch.golden" <(echo "$output")
  done
}

@test "image: the program in each architecture's images is that architecture's Debian package's, byte for byte" {
  for arch in $(release_arches); do
    expected=$(deb_program_sha256 "$arch")
    [ "$(image_archive_py cat "$(image_archive "$arch")" usr/bin/metering-heartbeat | sha256sum | cut -d' ' -f1)" = "$expected" ]
    [ "$(image_archive_py oci-cat "$(oci_archive)" "$arch" usr/bin/metering-heartbeat | sha256sum | cut -d' ' -f1)" = "$expected" ]
  done
}

# The OCI platforms of the release's architectures, linux/<arch>, one a line.
oci_platforms() {
  local arch
  for arch in $(release_arches); do echo "linux/$(architecture_fact "$arch" oci)"; done
}

@test "image: the oci-archive's index names linux/<arch> of every package, and each image's configuration says the same" {
  run image_archive_py platforms "$(oci_archive)"
  [ "$status" -eq 0 ]
  diff <(echo "$output") <(oci_platforms | awk '{ print $1, $1 }')
}

@test "image: skopeo copy --all of the oci-archive keeps every architecture's image" {
  layout=$BATS_TEST_TMPDIR/layout
  skopeo copy --quiet --all "oci-archive:$(oci_archive)" "oci:$layout:copy"
  run skopeo inspect --raw "oci:$layout:copy"
  [ "$status" -eq 0 ]
  diff <(jq -r '.manifests[].platform | .os + "/" + .architecture' <<<"$output") <(oci_platforms)
  for platform in $(oci_platforms); do
    run skopeo inspect --override-os linux --override-arch "${platform#linux/}" "oci:$layout:copy"
    [ "$status" -eq 0 ]
    [ "$(jq -r '.Os + "/" + .Architecture' <<<"$output")" = "$platform" ]
  done
}

@test "image: the labels name the version, the commit, the licence, the title and the time of the commit" {
  revision=$(git -C "$REPO_ROOT" rev-parse HEAD)
  created=$(date -u -d "@$(git -C "$REPO_ROOT" log -1 --format=%ct)" +%Y-%m-%dT%H:%M:%SZ)
  licence=$(spdx_licence "$REPO_ROOT/debian/copyright")
  for arch in $(release_arches); do
    run image_archive_py config "$(image_archive "$arch")"
    [ "$status" -eq 0 ]
    diff <(jq -r '.config.Labels | to_entries[] | .key + "=" + .value' <<<"$output") - <<LABELS
org.opencontainers.image.created=$created
org.opencontainers.image.licenses=$licence
org.opencontainers.image.revision=$revision
org.opencontainers.image.title=metering-heartbeat
org.opencontainers.image.version=$(release_version)
LABELS
    [ "$(jq -r '.os + "/" + .architecture' <<<"$output")" = "linux/$arch" ]
  done
}

# The image has no sysusers.d file: its passwd and group take the user's name,
# GECOS and home from the Debian package's, with the image's own ids.
@test "image: passwd and group hold the Debian package's sysusers.d user with the image's ids" {
  ids=$(image_user)
  for arch in $(release_arches); do
    stage_deb "$(release_file "metering-heartbeat_*_$arch.deb")" "$BATS_TEST_TMPDIR/deb-$arch"
    user=$(sysusers_field "$BATS_TEST_TMPDIR/deb-$arch" name)
    gecos=$(sysusers_field "$BATS_TEST_TMPDIR/deb-$arch" gecos)
    home=$(sysusers_field "$BATS_TEST_TMPDIR/deb-$arch" home)
    image_archive_py cat "$(image_archive "$arch")" etc/passwd |
      grep -qxF "$user:x:$ids:$gecos:$home:/usr/sbin/nologin"
    image_archive_py cat "$(image_archive "$arch")" etc/group | grep -qxF "$user:x:${ids%%:*}:"
  done
}

# What image scanners read: the dpkg status of each package the image took
# files from, and the release of those packages.
@test "image: status.d holds the exact packages the image took files from, os-release their Debian release" {
  for arch in $(release_arches); do
    archive=$(image_archive "$arch")
    status_field() { image_archive_py cat "$archive" "var/lib/dpkg/status.d/$1" | sed -n "s/^$2: //p"; }
    for package in metering-heartbeat libc6 base-files; do
      [ "$(status_field "$package" Package)" = "$package" ]
      [ "$(status_field "$package" Status)" = "install ok installed" ]
      [ "$(status_field "$package" Architecture)" = "$arch" ]
    done
    [ "$(status_field metering-heartbeat Version)" = \
      "$(dpkg-deb -f "$(release_file "metering-heartbeat_*_$arch.deb")" Version)" ]
    # The C library says its own package version.
    [ "$(status_field libc6 Source)" = glibc ]
    triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    image_archive_py cat "$archive" "usr/lib/$triplet/libc.so.6" |
      grep -aqF "(Debian GLIBC $(status_field libc6 Version))"
    # /etc/os-release is base-files' link to /usr/lib/os-release.
    image_archive_py list "$archive" | grep -qxF 'l 0777 0:0 etc/os-release -> ../usr/lib/os-release'
    os_release=$(image_archive_py cat "$archive" usr/lib/os-release)
    grep -qx 'ID=debian' <<<"$os_release"
    grep -qx "VERSION_CODENAME=$IMAGE_DEBIAN_RELEASE" <<<"$os_release"
    version_id=$(sed -n 's/^VERSION_ID="\(.*\)"$/\1/p' <<<"$os_release")
    [[ "$(status_field base-files Version)" == "$version_id".* ]]
  done
}

# The images of other architectures cannot run here without binfmt handlers,
# which are the machine's: their program runs under qemu's user emulation,
# its libraries taken from the image's own root (-L), and must say what the
# program of this machine's image says.
@test "image: each other architecture's program starts on its own image's C library under qemu" {
  native=$(dpkg --print-architecture)
  version_in_image() {
    local arch=$1 root=$BATS_TEST_TMPDIR/root-$1
    mkdir -p "$root"
    image_archive_py layer "$(image_archive "$arch")" | tar -x -C "$root"
    if [ "$arch" = "$native" ]; then
      chroot "$root" /usr/bin/metering-heartbeat --version
    else
      "qemu-$(architecture_fact "$arch" qemu)" -L "$root" "$root/usr/bin/metering-heartbeat" --version
    fi
  }
  expected=$(version_in_image "$native")
  [ -n "$expected" ]
  for arch in $(release_arches); do
    [ "$arch" != "$native" ] || continue
    run version_in_image "$arch"
    [ "$status" -eq 0 ]
    [ "$output" = "$expected" ]
  done
}

#!/usr/bin/env bash
# Builds the container image of the portable program without pulling
# anything: its root holds the program from the Debian package in
# BUILD_DIR/portable, the parts of Debian's libc6 it loads, and the few files
# the C library reads (user and group names, name resolution). Written as
# BUILD_DIR/image/metering-heartbeat-<version>.docker.tar, a
# docker-archive that both podman load and docker load read, named
# localhost/metering-heartbeat:<version> as podman names what it builds. Two
# runs on one commit with the same libc6 package give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=${1:-build}

# A user and group id no distribution hands out (Debian reserves the range,
# RPM distributions give system users ids below 1000), so that the files it
# writes into a folder of the host belong to nobody else there.
IMAGE_UID=65432

deb=$(portable_deb "$build_dir")
version=$(upstream_version "$deb")
epoch=$(source_date_epoch .)
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
work=$(realpath -m "$build_dir/image")
cache=$(realpath -m "$build_dir/image-cache")
name=metering-heartbeat

# Debian's C library, downloaded once: the program needs it at least at the
# version it was linked against, which any current Debian release exceeds.
libc6_deb() {
  local found=("$cache"/libc6_*_amd64.deb)
  if [ ! -e "${found[0]}" ]; then
    mkdir -p "$cache"
    # Into a folder of root's, so apt's sandbox user cannot write there.
    (cd "$cache" && flock /tmp/apt.lock apt-get download -q -o APT::Sandbox::User=root libc6:amd64 >&2)
    found=("$cache"/libc6_*_amd64.deb)
  fi
  echo "${found[0]}"
}

rm -rf "$work"
mkdir -p "$work"
stage_deb "$deb" "$work/deb"
stage_deb "$(libc6_deb)" "$work/libc6"

root=$work/rootfs
libdir=lib/x86_64-linux-gnu
install -d -m 0755 "$root/usr/bin" "$root/$libdir" "$root/lib64" "$root/etc/$name" \
  "$root/usr/share/doc/$name" "$root/usr/share/doc/libc6"
install -m 0755 "$work/deb/usr/bin/$name" "$root/usr/bin/$name"
install -m 0644 "$work/deb/usr/share/doc/$name/copyright" "$root/usr/share/doc/$name/"
install -m 0644 "$work/libc6/usr/share/doc/libc6/copyright" "$root/usr/share/doc/libc6/"
# The libraries the program names, and the loader its ELF header names. The
# image keeps them below /lib, where Debian 12's libc6 has them; Debian 13's
# has them below /usr/lib.
for library in $(readelf -d "$root/usr/bin/$name" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  source=$work/libc6/$libdir/$library
  [ -e "$source" ] || source=$work/libc6/usr/$libdir/$library
  cp -L "$source" "$root/$libdir/$library"
done
ln -s "../$libdir/ld-linux-x86-64.so.2" "$root/lib64/ld-linux-x86-64.so.2"

# Name resolution reads nsswitch.conf and hosts (the runtime mounts its own
# hosts and resolv.conf over these); the user's name makes ps and logs show it.
printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$root/etc/nsswitch.conf"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
: >"$root/etc/resolv.conf"
printf 'root:x:0:0:root:/root:/usr/sbin/nologin\n%s:x:%s:%s:metering heartbeat service:/nonexistent:/usr/sbin/nologin\n' \
  "$name" "$IMAGE_UID" "$IMAGE_UID" >"$root/etc/passwd"
printf 'root:x:0:\n%s:x:%s:\n' "$name" "$IMAGE_UID" >"$root/etc/group"
find "$root/etc" -type f -exec chmod 0644 {} +
# The mount point of the heartbeat files, writable by the user also when
# a runtime mounts an empty volume there.
install -d -m 0755 -o "$IMAGE_UID" -g "$IMAGE_UID" "$root/var/log/$name"
find "$root" -exec touch -h -d "@$epoch" {} +

layout=$work/oci
umoci init --layout "$layout"
umoci new --image "$layout:$version"
umoci unpack --image "$layout:$version" "$work/bundle" >/dev/null
rm -rf "$work/bundle/rootfs"
mv "$root" "$work/bundle/rootfs"
umoci repack --image "$layout:$version" --history.created "$created" \
  --history.created_by "scripts/build-image.sh" "$work/bundle"
umoci config --image "$layout:$version" --created "$created" --history.created "$created" \
  --history.created_by "scripts/build-image.sh" --clear=config.env \
  --config.env PATH=/usr/bin \
  --config.user "$IMAGE_UID:$IMAGE_UID" \
  --config.entrypoint "/usr/bin/$name" \
  --config.cmd --configFile --config.cmd "/etc/$name/heartbeat.ini" \
  --config.workingdir / \
  --config.stopsignal SIGTERM \
  --config.label "org.opencontainers.image.title=$name" \
  --config.label "org.opencontainers.image.version=$version" \
  --config.label "org.opencontainers.image.created=$created"
umoci gc --layout "$layout"

# docker-archive rather than oci-archive: every docker load reads it, not
# only recent ones. Not compressed: podman load reads no compressed file.
archive=$work/$name-$version.docker.tar
skopeo copy --quiet "oci:$layout:$version" "docker-archive:$archive:localhost/$name:$version"
echo "$archive"

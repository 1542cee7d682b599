#!/usr/bin/env bash
# Builds the container images of the portable program without pulling
# anything from a registry, one for each Debian package in BUILD_DIR/portable
# (metering-heartbeat_<version>_<arch>.deb, its debug symbols apart). Each
# image's root holds the program from that package, the parts of libc6 it
# loads, os-release from base-files, the dpkg status of those three packages
# (var/lib/dpkg/status.d, for image scanners) and the few files the C library
# reads (user and group names, name resolution). Written to BUILD_DIR/image:
#   metering-heartbeat-<version>-<arch>.docker.tar  one image, a docker-archive
#       that podman load and docker load read, named
#       localhost/metering-heartbeat:<tag> as podman names what it builds
#   metering-heartbeat-<version>.oci.tar  an oci-archive whose image index
#       holds every architecture's image, tagged <tag>, for
#       skopeo copy --all to push as one multi-architecture name
# The tag is the version as an OCI tag may spell it (image_tag in
# release-common.sh): a release's is its version.
# The files are named with the Debian architecture, the images' platform
# with the OCI one (scripts/delivery-facts.sh).
#
# libc6 and base-files come from one Debian release, IMAGE_DEBIAN_RELEASE
# (scripts/delivery-facts.sh), never from the lists of the machine that builds:
# its apt, in a minbase root of that release kept in
# BUILD_DIR/roots/<release>-image, downloads them once into that root. umoci,
# skopeo, buildah and tar of that root make the images and their index, so
# the host's own versions add no bits. Two runs on one commit with the same downloaded packages give the
# same bytes; their versions are in each image's status.d and in the SBOM.
# Needs root (chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=$(realpath -m "${1:-build}")

# A user and group id no distribution hands out (Debian reserves the range,
# RPM distributions give system users ids below 1000), so that the files it
# writes into a folder of the host belong to nobody else there.
IMAGE_UID=65432

mapfile -t debs < <(portable_debs "$build_dir")
version=$(upstream_version "${debs[0]}")
version_tag=$(image_tag "$version")
epoch=$(source_date_epoch .)
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
revision=$(source_revision .)
licence=$(spdx_licence debian/copyright)
name=metering-heartbeat
root=$(image_root "$build_dir")
work=$build_dir/image
inside=/image
debs_inside=/var/cache/image-debs

# Runs a command in the release's root, with the work folder at /image and a
# /proc of its own; without network unless the first argument is --network.
in_root() {
  local net=--net
  if [ "$1" = --network ]; then
    net=
    shift
  fi
  # shellcheck disable=SC2086,SC2016 # $net is one option or none; sh expands the rest
  unshare $net --mount --pid --fork --mount-proc="$root/proc" sh -c '
    root=$1 work=$2 inside=$3; shift 3
    mkdir -p "$root$inside" && mount --bind "$work" "$root$inside" &&
      exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 TZ=UTC "$@"' sh "$root" "$work" "$inside" "$@"
}

rm -rf "$work"
mkdir -p "$work"

# libc6 and base-files of each architecture, downloaded by the release's apt
# the first time they are needed, from the release with its security and
# stable updates; later builds take the same files.
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
arches=()
for deb in "${debs[@]}"; do
  arches+=("$(dpkg-deb -f "$deb" Architecture)")
done
# All of them at once, so that every architecture gets the same versions.
wanted=() missing=
for arch in "${arches[@]}"; do
  for package in libc6 base-files; do
    wanted+=("$package:$arch")
    compgen -G "$root$debs_inside/${package}_*_$arch.deb" >/dev/null || missing=1
  done
done
if [ -n "$missing" ]; then
  # shellcheck disable=SC2016 # expanded by the root's sh
  in_root --network sh -c '
    set -e
    for arch in $1; do
      [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --add-architecture "$arch"
    done
    printf "deb %s %s main\n" "$3" "$5" "$3" "$5-updates" "$4" "$5-security" >/etc/apt/sources.list
    rm -rf "$2" && mkdir -p "$2" && cd "$2"
    apt-get update -q -o Acquire::Languages=none >&2
    shift 5
    apt-get download -q -o APT::Sandbox::User=root "$@" >&2
    rm -f /var/lib/apt/lists/*_*' sh "${arches[*]}" "$debs_inside" \
    "$mirror" "$security_mirror" "$IMAGE_DEBIAN_RELEASE" "${wanted[@]}"
fi

# Copies PATH (relative) from the unpacked package FROM to the image root TO:
# a link as the same link, followed to what it names, so that the image holds
# every file the way the package ships it.
copy_from_package() {
  local from=$1 to=$2 path=$3 target
  install -d -m 0755 "$to/$(dirname "$path")"
  if [ -L "$from/$path" ]; then
    target=$(readlink "$from/$path")
    ln -sfn "$target" "$to/$path"
    case $target in
      /*) copy_from_package "$from" "$to" "${target#/}" ;;
      *) copy_from_package "$from" "$to" "$(realpath -m --relative-to="$from" "$from/$(dirname "$path")/$target")" ;;
    esac
  else
    cp -p "$from/$path" "$to/$path"
  fi
}

# The package's control fields as an entry of dpkg's status, installed.
status_entry() {
  dpkg-deb -f "$1" | awk '{ print } /^Package:/ { print "Status: install ok installed" }'
}

build_root() {
  local deb=$1 arch=$2 rootfs=$3 stage triplet interpreter library package user gecos home
  stage=$work/stage-$arch
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  stage_deb "$deb" "$stage/$name"
  for package in libc6 base-files; do
    stage_deb "$(compgen -G "$root$debs_inside/${package}_*_$arch.deb")" "$stage/$package"
  done

  install -d -m 0755 "$rootfs/usr/bin" "$rootfs/etc/$name" "$rootfs/var/lib/dpkg/status.d"
  install -m 0755 "$stage/$name/usr/bin/$name" "$rootfs/usr/bin/$name"
  # The C library's files below /usr/lib, as the release ships them, /lib
  # (and /lib64 where the loader's path needs it) links there.
  ln -s usr/lib "$rootfs/lib"
  for library in $(readelf -d "$rootfs/usr/bin/$name" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    copy_from_package "$stage/libc6" "$rootfs" "usr/lib/$triplet/$library"
  done
  interpreter=$(readelf -l "$rootfs/usr/bin/$name" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  case $interpreter in
    /lib/*) ;;
    /lib64/*) ln -s usr/lib64 "$rootfs/lib64" ;;
    *)
      echo "build-image: unexpected program interpreter $interpreter" >&2
      return 1
      ;;
  esac
  copy_from_package "$stage/libc6" "$rootfs" "usr$interpreter"
  copy_from_package "$stage/base-files" "$rootfs" etc/os-release
  for package in "$name" libc6 base-files; do
    copy_from_package "$stage/$package" "$rootfs" "usr/share/doc/$package/copyright"
  done
  status_entry "$deb" >"$rootfs/var/lib/dpkg/status.d/$name"
  for package in libc6 base-files; do
    status_entry "$(compgen -G "$root$debs_inside/${package}_*_$arch.deb")" \
      >"$rootfs/var/lib/dpkg/status.d/$package"
  done

  # Name resolution reads nsswitch.conf and hosts (the runtime mounts its own
  # hosts and resolv.conf over these); the user's name makes ps and logs show
  # it. Name, GECOS and home are the package's sysusers.d file's, the ids the
  # image's own.
  printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$rootfs/etc/nsswitch.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$rootfs/etc/hosts"
  : >"$rootfs/etc/resolv.conf"
  user=$(sysusers_field "$stage/$name" name)
  gecos=$(sysusers_field "$stage/$name" gecos)
  home=$(sysusers_field "$stage/$name" home)
  printf 'root:x:0:0:root:/root:/usr/sbin/nologin\n%s:x:%s:%s:%s:%s:/usr/sbin/nologin\n' \
    "$user" "$IMAGE_UID" "$IMAGE_UID" "$gecos" "$home" >"$rootfs/etc/passwd"
  printf 'root:x:0:\n%s:x:%s:\n' "$user" "$IMAGE_UID" >"$rootfs/etc/group"
  # Whatever the umask and owner of the build, the same modes and owners.
  chown -R -h 0:0 "$rootfs"
  find "$rootfs" -type d -exec chmod 0755 {} +
  find "$rootfs/etc" "$rootfs/var" "$rootfs/usr/share" "$rootfs/usr/lib/os-release" -type f -exec chmod 0644 {} +
  # The mount point of the heartbeat files, writable by the user also when
  # a runtime mounts an empty volume there.
  install -d -m 0755 -o "$IMAGE_UID" -g "$IMAGE_UID" "$rootfs/var/log/$name"
  find "$rootfs" -exec touch -h -d "@$epoch" {} +
  rm -rf "$stage"
}

# One image of ARCH, tagged <tag>-<arch> in the layout /image/oci.
make_image() {
  local arch=$1 tag=$version_tag-$1
  in_root umoci new --image "$inside/oci:$tag"
  in_root umoci unpack --image "$inside/oci:$tag" "$inside/bundle-$arch" >/dev/null
  rm -rf "$work/bundle-$arch/rootfs"
  mv "$work/rootfs-$arch" "$work/bundle-$arch/rootfs"
  in_root umoci repack --image "$inside/oci:$tag" --history.created "$created" \
    --history.created_by "scripts/build-image.sh" "$inside/bundle-$arch"
  in_root umoci config --image "$inside/oci:$tag" --created "$created" \
    --history.created "$created" --history.created_by "scripts/build-image.sh" \
    --os linux --architecture "$(architecture_fact "$arch" oci)" --clear=config.env \
    --config.env PATH=/usr/bin \
    --config.user "$IMAGE_UID:$IMAGE_UID" \
    --config.entrypoint "/usr/bin/$name" \
    --config.cmd --configFile --config.cmd "/etc/$name/heartbeat.ini" \
    --config.workingdir / \
    --config.stopsignal SIGTERM \
    --config.label "org.opencontainers.image.title=$name" \
    --config.label "org.opencontainers.image.version=$version" \
    --config.label "org.opencontainers.image.revision=$revision" \
    --config.label "org.opencontainers.image.licenses=$licence" \
    --config.label "org.opencontainers.image.created=$created"
  rm -rf "$work/bundle-$arch"
}

in_root umoci init --layout "$inside/oci"
for i in "${!debs[@]}"; do
  build_root "${debs[$i]}" "${arches[$i]}" "$work/rootfs-${arches[$i]}"
  make_image "${arches[$i]}"
done
in_root umoci gc --layout "$inside/oci"

# docker-archive rather than oci-archive for the single images: every docker
# load reads it, not only recent ones. Not compressed: podman load reads no
# compressed file.
archives=()
for arch in "${arches[@]}"; do
  archive=$name-$version-$arch.docker.tar
  in_root skopeo copy --quiet "oci:$inside/oci:$version_tag-$arch" \
    "docker-archive:$inside/$archive:localhost/$name:$version_tag"
  archives+=("$work/$archive")
done

# The multi-architecture archive: an image index of every image with its
# platform, made by buildah manifest, the layout's one image, named
# <tag>. buildah's storage is a scratch folder of the work folder, so
# that the root keeps nothing of it.
multi=$work/oci-multi
list=$name:$version_tag
storage=(--root "$inside/storage" --runroot "$inside/storage-run" --storage-driver vfs)
in_root buildah "${storage[@]}" manifest create "$list" >/dev/null
for arch in "${arches[@]}"; do
  in_root buildah "${storage[@]}" manifest add --os linux --arch "$(architecture_fact "$arch" oci)" \
    "$list" "oci:$inside/oci:$version_tag-$arch" >/dev/null
done
in_root buildah "${storage[@]}" manifest push --quiet --all --format oci "$list" "oci:$inside/oci-multi:$version_tag"
rm -rf "$work/storage" "$work/storage-run"
chown -R 0:0 "$multi"
find "$multi" -type d -exec chmod 0755 {} +
find "$multi" -type f -exec chmod 0644 {} +
oci_archive=$name-$version.oci.tar
in_root tar -C "$inside/oci-multi" --sort=name --mtime="@$epoch" --owner=0 --group=0 \
  --numeric-owner --format=gnu -cf "$inside/$oci_archive" oci-layout index.json blobs
rm -rf "$multi"
printf '%s\n' "${archives[@]}" "$work/$oci_archive"

#!/usr/bin/env bash
# Builds the Debian package of every architecture of PACKAGE_ARCHITECTURES
# (scripts/release-common.sh) with dpkg-buildpackage in one Debian 11 root, so
# that the program needs nothing newer than glibc 2.28, and puts what ships in
# BUILD_DIR/portable (default build/portable), for each architecture ARCH:
#   metering-heartbeat_<version>_ARCH.deb         the package
#   metering-heartbeat-dbgsym_<version>_ARCH.deb  its debug symbols
#   ARCH/metering-heartbeat                       the program, taken from the package
# and metering-heartbeat, the program of the first architecture (amd64) again.
# The first architecture is built natively, and its unit tests run in the
# build with Debian 11's compiler; the others are cross-built the way Debian
# does it (--host-arch, profiles cross and nocheck), with the
# cross compilers and the development packages of that architecture installed
# beside the native ones. The root (debootstrap, with Debian 11's compilers,
# CMake and libraries) is made once and kept in BUILD_DIR/roots/bullseye-build.
# Its packages are the point release's on every architecture: those of the
# security archive exist for amd64 alone on some mirrors, and a package of
# both architectures (libprotobuf-dev:amd64 and :arm64) must be of one version.
#
# The source is built at the same path in the root whatever the checkout's
# path, with SOURCE_DATE_EPOCH from the last commit as the time of every file
# and of the build, so that two checkouts of one commit give identical
# packages. The files given to git (committed or not, ignored ones left out)
# are the source; an unchanged source is not built again.
#
# The build has no network (a private network namespace). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=$(realpath -m "${1:-build}")
out=$build_dir/portable
inside_path=/build/metering-heartbeat
native=${PACKAGE_ARCHITECTURES[0]}

# The root holds the build dependencies of debian/control for every build:
# the build tools of the build machine, the libraries the program links of
# each architecture it is built for.
root=$(package_build_root "$build_dir")

source_files() { git ls-files -z --cached --others --exclude-standard | sort -z; }
epoch=$(git log -1 --format=%ct)
key=$( (
  echo "$epoch ${PACKAGE_ARCHITECTURES[*]}"
  source_files | xargs -0 sha256sum
) | sha256sum | cut -d' ' -f1)
# The changelog the tree builds with (a snapshot's names its commit), written
# into the copy that is built: the packages' version.
changelog=$(scripts/build-changelog.sh)
version=$(dpkg-parsechangelog -l - -S Version <<<"$changelog")
built() {
  local arch
  [ -f "$out/metering-heartbeat" ] || return 1
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    [ -f "$out/metering-heartbeat_${version}_$arch.deb" ] &&
      [ -f "$out/metering-heartbeat-dbgsym_${version}_$arch.deb" ] &&
      [ -f "$out/$arch/metering-heartbeat" ] || return 1
  done
}
if [ "$(cat "$build_dir/portable.key" 2>/dev/null)" = "$key" ] && built; then
  exit 0
fi

rm -rf "$out" "$build_dir/portable.key"
mkdir -p "$out"
for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
  started=$SECONDS
  profiles=$(package_build_profiles "$arch")
  options=(-b -us -uc)
  build_options="parallel=$(nproc)"
  if [ -n "$profiles" ]; then
    options+=("-P$profiles")
    [[ ,$profiles, != *,nocheck,* ]] || build_options="nocheck $build_options"
  fi
  [ "$arch" = "$native" ] || options+=(--host-arch "$arch")
  log=$build_dir/package-build-$arch.log
  rm -rf "$root/build"
  mkdir -p "$root$inside_path"
  source_files | tar -c --null -T - --mtime="@$epoch" -f - | tar -x -C "$root$inside_path"
  printf '%s\n' "$changelog" >"$root$inside_path/debian/changelog"
  # Runs in the root with a clean environment, no network, its own /proc.
  # The root is made a mount point of its own, as a container's is, so that
  # the unit tests can enter namespaces of their own in it, and it gets the
  # /etc/hosts and /etc/resolv.conf (naming no server: there is no network)
  # that every system has and debootstrap leaves out, over which they mount
  # their own.
  [ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$root/etc/hosts"
  [ -e "$root/etc/resolv.conf" ] || : >"$root/etc/resolv.conf"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --net --mount --uts --ipc --pid --fork --mount-proc="$root/proc" \
    sh -c 'mount --rbind "$1" "$1" && shift && exec chroot "$@"' sh "$root" \
    "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    SOURCE_DATE_EPOCH="$epoch" DEB_BUILD_OPTIONS="$build_options" \
    sh -c "cd $inside_path && dpkg-buildpackage ${options[*]}" >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "build-package: dpkg-buildpackage for $arch failed; the whole log is $log" >&2
    exit 1
  }
  deb=metering-heartbeat_${version}_$arch.deb
  cp "$root/build/$deb" "$root/build/metering-heartbeat-dbgsym_${version}_$arch.deb" "$out/"
  mkdir -p "$out/$arch"
  dpkg-deb --fsys-tarfile "$out/$deb" | tar -xO ./usr/bin/metering-heartbeat >"$out/$arch/metering-heartbeat"
  chmod 755 "$out/$arch/metering-heartbeat"
  echo "build-package: $out/$deb built in $((SECONDS - started)) s"
done
cp -p "$out/$native/metering-heartbeat" "$out/metering-heartbeat"
echo "$key" >"$build_dir/portable.key"

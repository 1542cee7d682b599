#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage in a Debian 11 root, so
# that the program needs nothing newer than glibc 2.31, and puts what ships in
# BUILD_DIR/portable (default build/portable):
#   metering-heartbeat_<version>_amd64.deb         the package
#   metering-heartbeat-dbgsym_<version>_amd64.deb  its debug symbols
#   metering-heartbeat                             the program, taken from the package
# The root (debootstrap, with Debian 11's compiler, CMake and libraries) is
# made once and kept in BUILD_DIR/roots/bullseye-build. The source is built at
# the same path in it whatever the checkout's path, with SOURCE_DATE_EPOCH
# from the last commit as the time of every file and of the build, so that two
# checkouts of one commit give identical packages. The files given to git (committed or not, ignored ones left out)
# are the source; an unchanged source is not built again.
#
# The build has no network (a private network namespace). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build}")
root=$build_dir/roots/bullseye-build
out=$build_dir/portable
inside_path=/build/metering-heartbeat

./scripts/debian-root.sh bullseye "$root" \
  build-essential debhelper file cmake protobuf-compiler libprotobuf-dev nlohmann-json3-dev libboost-dev

source_files() { git ls-files -z --cached --others --exclude-standard | sort -z; }
epoch=$(git log -1 --format=%ct)
key=$( (
  echo "$epoch"
  source_files | xargs -0 sha256sum
) | sha256sum | cut -d' ' -f1)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=metering-heartbeat_${version}_amd64.deb
dbgsym=metering-heartbeat-dbgsym_${version}_amd64.deb
if [ "$(cat "$build_dir/portable.key" 2>/dev/null)" = "$key" ] && [ -f "$out/$deb" ] &&
  [ -f "$out/$dbgsym" ] && [ -f "$out/metering-heartbeat" ]; then
  exit 0
fi

started=$SECONDS
rm -rf "$root/build"
mkdir -p "$root$inside_path"
source_files | tar -c --null -T - --mtime="@$epoch" -f - | tar -x -C "$root$inside_path"
# Runs in the root with a clean environment, no network, its own /proc.
unshare --net --mount --uts --ipc --pid --fork --mount-proc="$root/proc" \
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
  SOURCE_DATE_EPOCH="$epoch" DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
  sh -c "cd $inside_path && dpkg-buildpackage -b -us -uc -Pnocheck" >"$build_dir/package-build.log" 2>&1 || {
  tail -n 40 "$build_dir/package-build.log" >&2
  echo "build-package: dpkg-buildpackage failed; the whole log is $build_dir/package-build.log" >&2
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
cp "$root/build/$deb" "$root/build/$dbgsym" "$out/"
dpkg-deb --fsys-tarfile "$out/$deb" | tar -xO ./usr/bin/metering-heartbeat >"$out/metering-heartbeat"
chmod 755 "$out/metering-heartbeat"
echo "$key" >"$build_dir/portable.key"
echo "build-package: $out/$deb built in $((SECONDS - started)) s"

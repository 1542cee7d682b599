# shellcheck shell=bash
# Shared by the scripts that turn the portable build into the delivered
# artefacts (scripts/build-*.sh) and by their tests. Sourced, never run.
#
# Every artefact is made from the files of the Debian package in
# BUILD_DIR/portable, so that they all ship the same bytes; the version is
# the one that package carries.

# shellcheck source=scripts/delivery-facts.sh
. "$(dirname "${BASH_SOURCE[0]}")/delivery-facts.sh"

# The RPM name of a Debian architecture, which is also what `uname -m` says
# on such a machine: rpm and dnf refuse "arm64" on aarch64 machines.
rpm_arch() { architecture_fact "$1" rpm; }

# Every architecture of PACKAGE_ARCHITECTURES as DEBIAN=RPM, one a line: how
# scripts/build-sbom.py learns which package each RPM is made from.
rpm_arch_names() {
  local arch name
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    name=$(rpm_arch "$arch") || return 1
    echo "$arch=$name"
  done
}

# The Debian package of the portable build for ARCH (default amd64): exactly
# one, its debug symbols apart.
portable_deb() {
  local build_dir=$1 arch=${2:-amd64} debs=()
  local deb
  for deb in "$build_dir"/portable/metering-heartbeat_*_"$arch".deb; do
    [ -e "$deb" ] && debs+=("$deb")
  done
  if [ ${#debs[@]} -ne 1 ]; then
    echo "expected one metering-heartbeat_<version>_$arch.deb in $build_dir/portable," \
      "found ${#debs[@]}: run make package first" >&2
    return 1
  fi
  echo "${debs[0]}"
}

# Every Debian package of the portable build, one for each architecture, their
# debug symbols apart; amd64 first, the others in name order.
portable_debs() {
  local build_dir=$1 debs=() deb
  for deb in "$build_dir"/portable/metering-heartbeat_*_amd64.deb \
    "$build_dir"/portable/metering-heartbeat_*.deb; do
    [ -e "$deb" ] && [[ " ${debs[*]} " != *" $deb "* ]] && debs+=("$deb")
  done
  if [ ${#debs[@]} -eq 0 ]; then
    echo "no metering-heartbeat_<version>_<arch>.deb in $build_dir/portable: run make package first" >&2
    return 1
  fi
  printf '%s\n' "${debs[@]}"
}

# The upstream part of the package's version: no epoch, no Debian revision.
upstream_version() {
  local version
  version=$(dpkg-deb -f "$1" Version)
  version=${version#*:}
  echo "${version%-*}"
}

# The tag of the images of VERSION: the version in the characters an OCI tag
# allows ([A-Za-z0-9_][A-Za-z0-9._-]*), a snapshot's "+" as "_" and the "~" of
# an unreleased version as "-". A release's tag is its version.
image_tag() {
  local tag=${1//+/_}
  echo "${tag//\~/-}"
}

# The Debian revision of the package's version, or 1 for a version without
# one: the release of the RPM.
package_release() {
  local version
  version=$(dpkg-deb -f "$1" Version)
  case $version in
    *-*) echo "${version##*-}" ;;
    *) echo 1 ;;
  esac
}

# The time every artefact claims for its files: the last commit's, so that
# two builds of one commit give the same bytes. Outside a git checkout the
# caller's SOURCE_DATE_EPOCH is kept.
source_date_epoch() {
  if git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$1" log -1 --format=%ct
  elif [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  else
    echo "SOURCE_DATE_EPOCH is not set and $1 is no git checkout" >&2
    return 1
  fi
}

# The commit the artefacts are made from, for the image's labels and the
# SBOM. Outside a git checkout the caller's SOURCE_REVISION is kept.
source_revision() {
  if git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$1" rev-parse HEAD
  elif [ -n "${SOURCE_REVISION:-}" ]; then
    echo "$SOURCE_REVISION"
  else
    echo "SOURCE_REVISION is not set and $1 is no git checkout" >&2
    return 1
  fi
}

# The licence of the project's own files (debian/copyright's "Files: *") as
# an SPDX expression: all-rights-reserved, for which SPDX has no identifier,
# as a LicenseRef; any other name is taken to be an SPDX identifier.
spdx_licence() {
  local licence
  licence=$(awk '/^Files: \*$/ { own = 1; next } own && /^License:/ { print $2; exit }' "$1")
  case $licence in
    all-rights-reserved | "") echo "LicenseRef-${licence:-unknown}" ;;
    *) echo "$licence" ;;
  esac
}

# Unpacks the package's files into a fresh folder.
stage_deb() {
  local deb=$1 root=$2
  rm -rf "$root"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
}

# The service's user as the sysusers.d file of the unpacked package ROOT
# defines it, the one definition of it: FIELD is name, gecos or home.
sysusers_field() {
  local root=$1 field=$2 line pattern='^u +([^ ]+) +[^ ]+ +"([^"]*)" +([^ ]+)'
  line=$(grep -E '^u ' "$root/usr/lib/sysusers.d/metering-heartbeat.conf")
  if ! [[ $line =~ $pattern ]]; then
    echo "sysusers_field: no user line with name, id, GECOS and home in $root" >&2
    return 1
  fi
  case $field in
    name) echo "${BASH_REMATCH[1]}" ;;
    gecos) echo "${BASH_REMATCH[2]}" ;;
    home) echo "${BASH_REMATCH[3]}" ;;
    *) echo "sysusers_field: unknown field $field" >&2 && return 1 ;;
  esac
}

# The Debian roots of the build and its tests, each defined here once. Each
# function makes its root the first time (scripts/debian-root.sh, which keeps
# it in BUILD_DIR/roots and remakes it only when its definition changes) and
# prints its path; scripts/make-roots.sh makes them all at once.

# The scripts' folder, whatever folder the sourcing script moves to later.
_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_debian_root() { "$_scripts_dir/debian-root.sh" "$@" >&2; }

# The root of PACKAGE_BUILD_RELEASE that builds the package of every
# architecture on a machine of the first: the build dependencies of each
# build, as apt-get build-dep finds them in debian/control for that
# architecture and its build profiles, and the cross compilers of every
# other, which the build-essential rule implies. An architecture without a
# port in that release cannot be built there.
package_build_root() {
  local root=$1/roots/$PACKAGE_BUILD_RELEASE-build arch release_version builds=() packages=()
  release_version=$(debian_version "$PACKAGE_BUILD_RELEASE") || return 1
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    if [ "$(architecture_fact "$arch" port_since)" -gt "$release_version" ]; then
      echo "package_build_root: Debian $release_version ($PACKAGE_BUILD_RELEASE), the" \
        "build root's release, has no $arch port" >&2
      return 1
    fi
  done
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    builds+=(--build-dep "$arch:$(package_build_profiles "$arch")")
    [ "$arch" = "${PACKAGE_ARCHITECTURES[0]}" ] || packages+=("crossbuild-essential-$arch")
  done
  _debian_root "${builds[@]}" "$PACKAGE_BUILD_RELEASE" "$root" "${packages[@]}"
  echo "$root"
}

# The root of TOOLS_RELEASE whose tools make the artefacts and indexes that
# must not depend on the host's: rpmbuild (rpm 4.18), the repositories'
# indexes (apt-ftparchive, createrepo_c) and qemu-user-static, whose
# emulators run the other architectures' programs without registering
# anything with the kernel.
tools_root() {
  local root=$1/roots/$TOOLS_RELEASE-tools
  _debian_root "$TOOLS_RELEASE" "$root" apt-utils createrepo-c qemu-user-static rpm
  echo "$root"
}

# Runs COMMAND in the tools root of BUILD_DIR (made the first time) with no
# network, a /proc of its own and a clean environment that keeps only
# SOURCE_DATE_EPOCH; FOLDER is seen there as /work, the working folder: what
# the tools read and write.
#
# usage: in_tools_root BUILD_DIR FOLDER COMMAND [ARG ...]
in_tools_root() {
  local root folder=$2
  root=$(tools_root "$1") || return 1
  shift 2
  mkdir -p "$root/work"
  # shellcheck disable=SC2016 # expanded by the inner shells
  unshare --net --mount --uts --ipc --pid --fork --mount-proc="$root/proc" sh -ec '
    mount --bind "$1" "$2/work"
    root=$2
    shift 2
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
      SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-}" sh -c "cd /work && exec \"\$@\"" sh "$@"' \
    sh "$folder" "$root" "$@"
}

# The root of IMAGE_DEBIAN_RELEASE whose apt downloads the images' libc6 and
# base-files and whose umoci, skopeo and buildah make them and their index;
# skopeo needs a container network stack, which debootstrap does not choose
# by itself: netavark, the smaller one.
image_root() {
  local root=$1/roots/$IMAGE_DEBIAN_RELEASE-image
  _debian_root "$IMAGE_DEBIAN_RELEASE" "$root" buildah netavark skopeo umoci
  echo "$root"
}

# The root of RELEASE for ARCH that the emulator runs that architecture's
# program in: the first stage of debootstrap --foreign, which unpacks the base
# system without running anything in it.
emulation_root() {
  local root=$1/roots/$3-$2
  _debian_root --arch "$2" --foreign "$3" "$root"
  echo "$root"
}

# The root of RELEASE that the system tests boot under systemd-nspawn.
# Debian's rpm is in it, so that the RPM can be installed with the tool of its
# family: no RPM distribution root can be had from Debian's mirror.
system_root() {
  local root=$1/roots/$2-system
  _debian_root "$2" "$root" adduser rpm rsyslog systemd systemd-sysv
  echo "$root"
}

# The root of the newest release of SYSTEM_TEST_RELEASES that builds and
# runs the unit tests with that release's compiler and libraries
# (scripts/newest-debian-unit-tests.sh): the build dependencies of
# debian/control for a native build of this machine's architecture.
unit_test_root() {
  local release=${SYSTEM_TEST_RELEASES[-1]}
  local root=$1/roots/$release-build
  _debian_root --build-dep "$(dpkg --print-architecture)" "$release" "$root"
  echo "$root"
}

# Every root as the command that makes it, one a line, without BUILD_DIR:
# what scripts/make-roots.sh runs.
every_root() {
  local release arch
  echo package_build_root
  echo tools_root
  echo image_root
  echo unit_test_root
  for arch in "${PACKAGE_ARCHITECTURES[@]:1}"; do
    for release in "${EMULATION_RELEASES[@]}"; do echo "emulation_root $arch $release"; done
  done
  for release in "${SYSTEM_TEST_RELEASES[@]}"; do echo "system_root $release"; done
}

# The build profiles of the package's build for ARCH: none for the first
# architecture, built natively, whose unit tests run in the build; cross and
# nocheck for every other, cross-built on a machine of the first
# (scripts/build-package.sh), whose programs the build machine cannot run.
package_build_profiles() {
  [ "$1" = "${PACKAGE_ARCHITECTURES[0]}" ] || echo cross,nocheck
}

# shellcheck shell=bash
# Shared by the scripts that turn the portable build into the delivered
# artefacts (scripts/build-*.sh) and by their tests. Sourced, never run.
#
# Every artefact is made from the files of the Debian package in
# BUILD_DIR/portable, so that they all ship the same bytes; the version is
# the one that package carries.

# The architectures every artefact is made for, by their Debian names: the
# package of the first is built natively, the others are cross-built from the
# same debian/ (scripts/build-package.sh).
# shellcheck disable=SC2034 # read by the scripts that source this file
PACKAGE_ARCHITECTURES=(amd64 arm64)

# The RPM name of a Debian architecture, which is also what `uname -m` says
# on such a machine: rpm and dnf refuse "arm64" on aarch64 machines.
rpm_arch() {
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
    *)
      echo "no RPM name for the Debian architecture $1" >&2
      return 1
      ;;
  esac
}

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

# The Debian release whose libc6 and base-files the container images carry,
# and whose apt, umoci and skopeo make them (docs/installing.md says why).
# shellcheck disable=SC2034 # for the scripts that source this file
IMAGE_DEBIAN_RELEASE=trixie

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

# The Debian releases that the system tests boot, oldest first, and those
# whose arm64 roots run the arm64 program under emulation.
# shellcheck disable=SC2034 # for the scripts that source this file
SYSTEM_TEST_RELEASES=(bullseye bookworm trixie)
EMULATION_RELEASES=(bullseye trixie)

_debian_root() { "$(dirname "${BASH_SOURCE[0]}")/debian-root.sh" "$@" >&2; }

# The Debian 11 root that builds the package of every architecture, with the
# build dependencies of each build (build_root_packages).
package_build_root() {
  local root=$1/roots/bullseye-build packages
  packages=$(build_root_packages) || return 1
  mapfile -t packages <<<"$packages"
  _debian_root bullseye "$root" "${packages[@]}"
  echo "$root"
}

# The Debian 12 root whose tools make the artefacts that must not depend on
# the host's: rpmbuild (rpm 4.18) and qemu-aarch64-static, the emulator that
# runs the arm64 program without registering anything with the kernel.
tools_root() {
  local root=$1/roots/bookworm-tools
  _debian_root bookworm "$root" rpm qemu-user-static
  echo "$root"
}

# The root of IMAGE_DEBIAN_RELEASE whose apt downloads the images' libc6 and
# base-files and whose umoci and skopeo make them; skopeo needs a container
# network stack, which debootstrap does not choose by itself: netavark, the
# smaller one.
image_root() {
  local root=$1/roots/$IMAGE_DEBIAN_RELEASE-image
  _debian_root "$IMAGE_DEBIAN_RELEASE" "$root" umoci skopeo netavark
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
  local release=${SYSTEM_TEST_RELEASES[-1]} packages
  local root=$1/roots/$release-build
  packages=$(build_dependencies "$(dpkg --print-architecture)") || return 1
  mapfile -t packages <<<"$packages"
  _debian_root "$release" "$root" "${packages[@]}"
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

# The packages that building the Debian package for HOST_ARCH needs, one a
# line, as debian/control's Build-Depends (and -Arch, -Indep) say once reduced
# to HOST_ARCH and the build profiles PROFILES (comma-separated, as
# dpkg-buildpackage -P takes them), plus what the build-essential rule
# implies: build-essential, or crossbuild-essential-HOST_ARCH when HOST_ARCH
# is not the build machine's (BUILD_ARCH, default this machine's). Versions
# are left to dpkg-checkbuilddeps, which dpkg-buildpackage runs. In a cross
# build the libraries' development packages (lib*-dev), linked into the
# program, are HOST_ARCH's, named PACKAGE:HOST_ARCH; the tools and the
# architecture-independent headers are the build machine's. debhelper-compat
# is the virtual package that debhelper provides. Needs libdpkg-perl.
build_dependencies() {
  local host=$1 profiles=${2:-} build=${BUILD_ARCH:-$(dpkg --print-architecture)}
  local control
  control=$(dirname "${BASH_SOURCE[0]}")/../debian/control
  perl -MDpkg::Control::Info -MDpkg::Deps -e '
    my ($control, $host, $build, $profiles) = @ARGV;
    my $source = Dpkg::Control::Info->new($control)->get_source();
    my $text = join ", ", grep { defined && /\S/ }
      map { $source->{$_} } qw(Build-Depends Build-Depends-Arch Build-Depends-Indep);
    my $deps = deps_parse($text, build_dep => 1, reduce_restrictions => 1,
      host_arch => $host, build_arch => $build,
      build_profiles => [split /,/, $profiles])
      or die "build_dependencies: cannot parse the Build-Depends of $control\n";
    my @names = ($host eq $build ? "build-essential" : "crossbuild-essential-$host");
    foreach my $dep ($deps->get_deps()) {
      die "build_dependencies: alternatives are not supported: $dep\n"
        unless $dep->isa("Dpkg::Deps::Simple");
      my $name = $dep->{package} eq "debhelper-compat" ? "debhelper" : $dep->{package};
      $name .= ":$host" if $host ne $build && $name =~ /^lib.*-dev$/
        && ($dep->{archqual} // "") ne "native";
      push @names, $name;
    }
    print "$_\n" foreach @names;
  ' "$control" "$host" "$build" "$profiles"
}

# The build profiles of the package's build for ARCH: none for the first
# architecture, built natively, whose unit tests run in the build; cross and
# nocheck for every other, cross-built on a machine of the first
# (scripts/build-package.sh), whose programs the build machine cannot run.
package_build_profiles() {
  [ "$1" = "${PACKAGE_ARCHITECTURES[0]}" ] || echo cross,nocheck
}

# The packages of the Debian 11 root that builds the package for every
# architecture of PACKAGE_ARCHITECTURES on a machine of the first: the build
# dependencies of each build, one a line, sorted, each once.
build_root_packages() {
  local arch
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    BUILD_ARCH=${PACKAGE_ARCHITECTURES[0]} build_dependencies "$arch" "$(package_build_profiles "$arch")" ||
      return 1
  done | LC_ALL=C sort -u
}

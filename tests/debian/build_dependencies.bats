#!/usr/bin/env bats
# debian/control is the one list of build dependencies: the Debian 11 build
# root (scripts/build-package.sh), the Debian 13 root of the unit tests
# (scripts/newest-debian-unit-tests.sh) and this machine
# (scripts/install-deps.sh) take theirs from it with build_dependencies (scripts/release-common.sh).
# dpkg-checkbuilddeps, on a dpkg database that holds exactly the root's
# computed packages, accepts every build of the root, and misses each one of
# them taken away.

setup() {
  cd "$BATS_TEST_DIRNAME/../.." || return 1
  # shellcheck source=scripts/release-common.sh
  . scripts/release-common.sh
  build_arch=${PACKAGE_ARCHITECTURES[0]}
  export DEB_BUILD_ARCH=$build_arch
}

# Writes a dpkg status file to $1 with the packages given, NAME or NAME:ARCH,
# installed at a version above any that debian/control asks for, with the
# Multi-Arch that Debian gives them: same for a library's development
# package, none for the build-essential packages (asked for as :native),
# foreign for every other tool of the build machine. debhelper provides its
# compatibility levels.
fake_status() {
  local status=$1 package name arch
  shift
  : >"$status"
  for package in "$@"; do
    name=${package%%:*} arch=$build_arch
    [ "$name" = "$package" ] || arch=${package#*:}
    {
      echo "Package: $name"
      echo "Status: install ok installed"
      echo "Version: 99999"
      echo "Architecture: $arch"
      case $name in
        lib*-dev) echo "Multi-Arch: same" ;;
        build-essential | crossbuild-essential-*) ;;
        *) echo "Multi-Arch: foreign" ;;
      esac
      [ "$name" != debhelper ] || echo "Provides: debhelper-compat (= 13)"
      echo
    } >>"$status"
  done
}

# dpkg-checkbuilddeps for every build of the root, on the packages given.
every_build_satisfied() {
  local admin=$BATS_TEST_TMPDIR/dpkg arch profiles
  mkdir -p "$admin"
  fake_status "$admin/status" "$@"
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    profiles=$(package_build_profiles "$arch")
    dpkg-checkbuilddeps --admindir="$admin" -a "$arch" ${profiles:+-P "$profiles"} \
      debian/control || return 1
  done
}

@test "the root's packages satisfy every build of debian/control, and each one is needed" {
  mapfile -t packages < <(build_root_packages)
  printf '%s\n' "${packages[@]}"
  [ ${#packages[@]} -gt 0 ]
  every_build_satisfied "${packages[@]}"
  local left_out rest
  for left_out in "${packages[@]}"; do
    # The cross compilers are the root's own rule; dpkg-checkbuilddeps knows
    # only build-essential.
    [[ $left_out != crossbuild-essential-* ]] || continue
    mapfile -t rest < <(printf '%s\n' "${packages[@]}" | grep -vxF "$left_out")
    if every_build_satisfied "${rest[@]}"; then
      echo "$left_out is not needed by any build" >&2
      return 1
    fi
  done
}

@test "a cross build's root has the cross compilers and the libraries of its architecture" {
  local arch
  for arch in "${PACKAGE_ARCHITECTURES[@]:1}"; do
    run build_dependencies "$arch" "$(package_build_profiles "$arch")"
    printf '%s\n' "$output"
    [ "$status" -eq 0 ]
    grep -qx "crossbuild-essential-$arch" <<<"$output"
    grep -qx "libprotobuf-dev:$arch" <<<"$output"
    grep -qx "cmake" <<<"$output"
  done
}

@test "the build roots and this machine take their build dependencies from debian/control alone" {
  grep -q 'build_root_packages' <(declare -f package_build_root)
  grep -q 'build_dependencies' <(declare -f unit_test_root)
  grep -q 'unit_test_root' scripts/newest-debian-unit-tests.sh
  grep -q 'package_build_root' scripts/build-package.sh
  run grep -nE '^\s*packages(\+)?=\(' scripts/build-package.sh
  [ "$status" -eq 1 ]
  grep -q 'build_dependencies' scripts/install-deps.sh
  # install-deps.sh's own list names none of the build dependencies.
  mapfile -t own < <(sed -n '/^packages=(/,/^)/p' scripts/install-deps.sh | sed -e 's/#.*//' -e '1d;$d' |
    tr -s ' ' '\n' | grep .)
  [ ${#own[@]} -gt 10 ]
  run comm -12 <(printf '%s\n' "${own[@]}" | LC_ALL=C sort -u) \
    <(build_dependencies "$build_arch" | LC_ALL=C sort -u)
  echo "$output"
  [ -z "$output" ]
}

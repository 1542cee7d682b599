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
# shellcheck source=scripts/podman-private.sh
. "$REPO_ROOT/scripts/podman-private.sh"
# shellcheck source=tests/shared.bash
. "$REPO_ROOT/tests/shared.bash"

# The one file of the release that matches a pattern.
release_file() { one_file "$RELEASE_DIR/$1" "make release"; }

release_version() {
  local deb
  deb=$(release_file 'metering-heartbeat_*_amd64.deb') || return 1
  upstream_version "$deb"
}

# The Debian architectures the release has a package of, amd64 first.
release_arches() {
  local deb
  for deb in "$RELEASE_DIR"/metering-heartbeat_*_amd64.deb "$RELEASE_DIR"/metering-heartbeat_*.deb; do
    [ -e "$deb" ] && dpkg-deb -f "$deb" Architecture
  done | awk '!seen[$0]++'
}

# The docker-archive of one architecture's image; by default that of the
# machine that runs the tests, the one podman runs here.
image_archive() {
  release_file "metering-heartbeat-*-${1:-$(dpkg --print-architecture)}.docker.tar"
}

# The program and podman run only where the metadata addresses cannot be
# reached, whatever --network says; elsewhere the test fails rather than skip,
# so that a run outside the namespace never passes.
require_private_network() {
  if [ "${METERING_HEARTBEAT_PRIVATE_NETWORK:-}" != 1 ]; then
    echo "needs a private network namespace: run through scripts/in-private-network.sh" >&2
    return 1
  fi
}

file_has_lines() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }

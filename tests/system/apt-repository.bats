#!/usr/bin/env bats
# The release folder as the apt repository an operator adds: bound read-only
# into a Debian 12 container, named in a sources list with the shipped
# keyring as its signed-by key, as docs/installing.md says. apt-get update
# accepts it and apt-get install installs the package from it; a copy with a
# tampered index, a tampered signed Release or another publisher's key is
# refused, and a tampered package is not installed.

# The variables come from system.bash, which shellcheck does not follow.
# shellcheck disable=SC2154,SC2034,SC2016
load system

keyring=/etc/apt/keyrings/metering-heartbeat.gpg

setup() {
  release=$build_dir/release
  [ -f "$release/InRelease" ] || {
    echo "no signed apt repository in $release: run make system-test, which signs the" \
      "release with a throw-away key" >&2
    return 1
  }
}

# Boots Debian 12 with FOLDER at /srv/repositories, whose only apt source is
# the repository SUBFOLDER of it, with the release's keyring as its key.
boot_with_repositories() {
  nspawn_options=("--bind-ro=$1:/srv/repositories")
  boot bookworm
  inside mkdir -p /etc/apt/keyrings
  copy_in "$release/$PUBLIC_KEY_NAME.gpg" "$keyring"
  # The container has no network: Debian's mirror is left out.
  inside truncate -s 0 /etc/apt/sources.list
}

# Makes SUBFOLDER of the bound folder the container's only repository and
# runs apt-get update on it, from empty lists.
update_from() {
  echo "deb [signed-by=$keyring] file:/srv/repositories/$1 ./" >"$BATS_TEST_TMPDIR/list"
  copy_in "$BATS_TEST_TMPDIR/list" /etc/apt/sources.list.d/metering-heartbeat.list
  inside sh -c 'rm -rf /var/lib/apt/lists/* && apt-get update' 2>&1
}

# The repository's own files, copied: the indexes, their signatures and the
# Debian packages.
copy_repository() {
  mkdir -p "$1"
  cp "$release"/{Packages,Packages.gz,Release,InRelease,Release.gpg} "$release"/*.deb "$1/"
}

@test "apt on Debian 12: the signed release folder is accepted, and the package installs from it" {
  boot_with_repositories "$release"
  run update_from .
  echo "$output"
  [ "$status" -eq 0 ]
  # apt warns, but goes on, about an index that is unsigned or weakly signed.
  [[ "$output" != *"W: "* ]]
  [[ "$output" != *"E: "* ]]
  run inside apt-get install -y --no-install-recommends metering-heartbeat
  echo "$output"
  [ "$status" -eq 0 ]
  deb=$(one_file "$release/metering-heartbeat_*_amd64.deb")
  [ "$(inside dpkg-query -W -f '${Version} ${Status}' metering-heartbeat)" = \
    "$(dpkg-deb -f "$deb" Version) install ok installed" ]
  inside test -x /usr/bin/metering-heartbeat
  # The debug symbols are in the same repository.
  run inside apt-get install -y metering-heartbeat-dbgsym
  echo "$output"
  [ "$status" -eq 0 ]
}

# Each copy differs from the release in one way, and apt must refuse it; a
# copy that is left as it is shows that the refusals are the changes' doing.
@test "apt on Debian 12: a tampered Packages, a tampered Release or another key is refused, a tampered package not installed" {
  repositories=$BATS_TEST_TMPDIR/repositories
  for copy in intact packages release-file other-key package; do
    copy_repository "$repositories/$copy"
  done
  # An index that offers another file: Packages and Packages.gz agree, and
  # Release no longer does.
  sed -i 's/^\(SHA256: \).*/\1'"$(printf '0%.0s' {1..64})"'/' "$repositories/packages/Packages"
  gzip -9n <"$repositories/packages/Packages" >"$repositories/packages/Packages.gz"
  # Release with a changed field, and its signatures as they were.
  sed -i 's/^Suite: .*/Suite: tampered/' "$repositories/release-file/InRelease" \
    "$repositories/release-file/Release"
  # The same repository signed by another key: the operator's signed-by key
  # does not verify it.
  GNUPGHOME=$BATS_TEST_TMPDIR/other-key
  export GNUPGHOME
  mkdir -m 0700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --quick-gen-key 'another publisher <another@example.invalid>' \
    ed25519 sign never
  (cd "$repositories/other-key" && rm InRelease Release.gpg &&
    gpg --batch --quiet --clearsign --output InRelease Release &&
    gpg --batch --quiet --detach-sign --output Release.gpg Release)
  gpgconf --kill all
  # A package whose bytes are no longer those its index lists.
  for deb in "$repositories"/package/metering-heartbeat_*.deb; do
    change_byte "$deb" 200
  done

  boot_with_repositories "$repositories"
  run update_from intact
  [ "$status" -eq 0 ]
  for refused in packages:'Hash Sum mismatch' release-file:'signatures were invalid' \
    other-key:NO_PUBKEY; do
    run update_from "${refused%%:*}"
    echo "${refused%%:*}: $output"
    [ "$status" -ne 0 ]
    [[ "$output" == *"${refused#*:}"* ]]
    # Nothing of the refused index is used.
    [ -z "$(inside apt-cache madison metering-heartbeat)" ]
  done
  run update_from package
  [ "$status" -eq 0 ]
  run inside apt-get install -y --no-install-recommends metering-heartbeat
  echo "package: $output"
  [ "$status" -ne 0 ]
  [[ "$output" == *"Hash Sum mismatch"* ]]
  run inside dpkg-query -W metering-heartbeat
  [ "$status" -ne 0 ]
}

#!/usr/bin/env bats
# The signed release: the publisher's public key it ships, SHA256SUMS.asc,
# the signed RPMs, the apt and dnf indexes over every package of the folder,
# and dnf reading the folder with its signature checks on. apt's own reading
# is in tests/system/apt-repository.bats. Each check of a signature has its
# counterpart: a changed file, or another key, is refused.

load artefacts

setup() {
  [ -f "$RELEASE_DIR/SHA256SUMS.asc" ] || {
    echo "$RELEASE_DIR is not signed: make release-test signs it with a throw-away key," \
      "a publisher's make release with theirs (docs/installing.md)" >&2
    return 1
  }
  KEY=$RELEASE_DIR/$PUBLIC_KEY_NAME
  # A keyring of the tests' own, holding only the shipped key.
  export GNUPGHOME=$BATS_TEST_TMPDIR/gnupg
  mkdir -m 0700 "$GNUPGHOME"
  gpg --batch --quiet --import "$KEY.asc"
  FINGERPRINT=$(gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
}

# dnf leaves a gpg-agent running for every keyring it makes.
teardown() {
  local home
  for home in "$GNUPGHOME" "$BATS_TEST_TMPDIR"/*/var/cache/dnf/*/pubring; do
    [ ! -d "$home" ] || gpgconf --homedir "$home" --kill all
  done
}

# The fingerprint of the primary key whose signature of $2 is $1, or nothing.
signed_by() {
  gpg --batch --status-fd 1 --verify "$1" "$2" 2>/dev/null | awk '$2 == "VALIDSIG" { print $NF }'
}

@test "signatures: the shipped key is one public key, the same in both forms, with no secret part" {
  run gpg --batch --with-colons --show-keys "$KEY.asc"
  [ "$(grep -c '^pub:' <<<"$output")" -eq 1 ]
  [ "$(grep -c '^sec:' <<<"$output")" -eq 0 ]
  diff <(gpg --batch --with-colons --show-keys "$KEY.asc" | grep -v '^tru:') \
    <(gpg --batch --with-colons --show-keys "$KEY.gpg" | grep -v '^tru:')
  # apt's signed-by reads a binary keyring; the armoured one is for rpm and dnf.
  [ "$(head -c 5 "$KEY.asc")" = ----- ]
  [ "$(head -c 5 "$KEY.gpg")" != ----- ]
}

# An operator copies the commands of the installing guide: each key file
# they name is one the release ships.
@test "signatures: every key file that docs/installing.md names is one the release ships" {
  run grep -oE '[A-Za-z0-9_.-]+-key\.(asc|gpg)' "$REPO_ROOT/docs/installing.md"
  [ "$status" -eq 0 ]
  echo "$output"
  run grep -vxE "$PUBLIC_KEY_NAME\.(asc|gpg)" <<<"$output"
  echo "not shipped: $output"
  [ "$status" -eq 1 ]
  [ -f "$KEY.asc" ] && [ -f "$KEY.gpg" ]
}

@test "signatures: no file of the release holds secret key material" {
  # Every file given to a keyring of its own: none brings a secret key.
  export GNUPGHOME=$BATS_TEST_TMPDIR/every-file
  mkdir -m 0700 "$GNUPGHOME"
  while IFS= read -r -d '' file; do
    gpg --batch --quiet --import "$file" 2>/dev/null || true
  done < <(find "$RELEASE_DIR" -type f -print0)
  [ "$(gpg --batch --with-colons --list-keys | grep -c '^pub:')" -eq 1 ]
  [ -z "$(gpg --batch --with-colons --list-secret-keys)" ]
  run grep -rla 'PRIVATE KEY BLOCK' "$RELEASE_DIR"
  echo "$output"
  [ "$status" -eq 1 ]
}

@test "signatures: SHA256SUMS.asc is the shipped key's signature of SHA256SUMS, and no other file's" {
  cd "$RELEASE_DIR"
  gpg --batch --verify SHA256SUMS.asc SHA256SUMS
  [ "$(signed_by SHA256SUMS.asc SHA256SUMS)" = "$FINGERPRINT" ]
  # The first digit of the first sum becomes an x, which no sum holds: the
  # file always changes.
  sed '1s/^./x/' SHA256SUMS >"$BATS_TEST_TMPDIR/SHA256SUMS"
  run cmp -s SHA256SUMS "$BATS_TEST_TMPDIR/SHA256SUMS"
  [ "$status" -eq 1 ]
  run gpg --batch --verify SHA256SUMS.asc "$BATS_TEST_TMPDIR/SHA256SUMS"
  [ "$status" -ne 0 ]
  [[ "$output" == *"BAD signature"* ]]
}

@test "signatures: every RPM verifies with rpm -K against the shipped key, and with no other" {
  mapfile -t rpms < <(compgen -G "$RELEASE_DIR/*.rpm")
  [ ${#rpms[@]} -ge 1 ]
  database=$BATS_TEST_TMPDIR/rpmdb
  mkdir "$database"
  # Without the key rpm cannot tell a signature from a forgery.
  run rpm --dbpath "$database" -K "${rpms[@]}"
  [ "$status" -ne 0 ]
  rpm --dbpath "$database" --import "$KEY.asc"
  for rpm in "${rpms[@]}"; do
    run rpm --dbpath "$database" -Kv "$rpm"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *" Signature, key ID "*": OK"* ]]
  done
  # One changed byte of the payload, at the end of the file.
  cp "${rpms[0]}" "$BATS_TEST_TMPDIR/changed.rpm"
  size=$(stat -c %s "${rpms[0]}")
  change_byte "$BATS_TEST_TMPDIR/changed.rpm" $((size - 100))
  run rpm --dbpath "$database" -K "$BATS_TEST_TMPDIR/changed.rpm"
  echo "$output"
  [ "$status" -ne 0 ]
}

@test "signatures: the apt and dnf indexes list every package of the folder, at the last commit's time" {
  cd "$RELEASE_DIR"
  diff <(compgen -G '*.deb' | LC_ALL=C sort) \
    <(sed -n 's|^Filename: \./||p' Packages | LC_ALL=C sort)
  cmp Packages <(zcat Packages.gz)
  diff <(compgen -G '*.rpm' | LC_ALL=C sort) \
    <(zcat repodata/*-primary.xml.gz | sed -n 's|.*<location href="\([^"]*\)".*|\1|p' | LC_ALL=C sort)
  # Release: the architectures of the packages, the commit's time, and the
  # indexes at their hashes.
  diff <(for deb in *.deb; do dpkg-deb -f "$deb" Architecture; done | LC_ALL=C sort -u | paste -sd ' ') \
    <(sed -n 's/^Architectures: //p' Release)
  epoch=$(git -C "$REPO_ROOT" log -1 --format=%ct)
  [ "$(date -u -d "$(sed -n 's/^Date: //p' Release)" +%s)" = "$epoch" ]
  grep -qx " $(sha256sum Packages | cut -d ' ' -f 1) *$(stat -c %s Packages) Packages" Release
  grep -qx "  <revision>$epoch</revision>" repodata/repomd.xml
}

@test "signatures: InRelease and Release.gpg are the shipped key's signatures of Release" {
  cd "$RELEASE_DIR"
  # gpgv with the keyring that apt's signed-by names, as apt verifies.
  gpgv --keyring "$KEY.gpg" InRelease
  gpgv --keyring "$KEY.gpg" Release.gpg Release
  [ "$(signed_by Release.gpg Release)" = "$FINGERPRINT" ]
  gpg --batch --quiet --decrypt InRelease 2>/dev/null | cmp - Release
}

# Reads the repository FOLDER with dnf in an installation root of its own,
# every signature check on, the shipped key as the repository's key.
dnf_reads() {
  dnf -y --quiet --installroot="$BATS_TEST_TMPDIR/dnf-$(basename "$1")" --releasever=1 \
    --setopt=reposdir=/dev/null --setopt=skip_if_unavailable=False \
    --repofrompath="metering-heartbeat,file://$1" \
    --setopt=metering-heartbeat.gpgcheck=1 --setopt=metering-heartbeat.repo_gpgcheck=1 \
    --setopt="metering-heartbeat.gpgkey=file://$KEY.asc" \
    --forcearch=x86_64 repoquery --queryformat '%{name}-%{version}-%{release}.%{arch}' 2>&1
}

@test "signatures: dnf reads the repository with gpgcheck and repo_gpgcheck, and refuses a changed repomd.xml" {
  run dnf_reads "$RELEASE_DIR"
  echo "$output"
  [ "$status" -eq 0 ]
  rpm=$(release_file 'metering-heartbeat-*.x86_64.rpm')
  [[ "$output" == *"$(basename "$rpm" .rpm)"* ]]

  # Copies of the repository: repomd.xml changed, its signature gone, the
  # signature another key's.
  for copy in changed unsigned other-key; do
    mkdir "$BATS_TEST_TMPDIR/$copy"
    cp -r "$RELEASE_DIR"/*.rpm "$RELEASE_DIR/repodata" "$BATS_TEST_TMPDIR/$copy/"
  done
  sed -i 's|<revision>|<revision>1|' "$BATS_TEST_TMPDIR/changed/repodata/repomd.xml"
  rm "$BATS_TEST_TMPDIR/unsigned/repodata/repomd.xml.asc"
  gpg --batch --quiet --passphrase '' --quick-gen-key 'another publisher <another@example.invalid>' \
    ed25519 sign never
  gpg --batch --yes --quiet --local-user another@example.invalid --armor --detach-sign \
    --output "$BATS_TEST_TMPDIR/other-key/repodata/repomd.xml.asc" \
    "$BATS_TEST_TMPDIR/other-key/repodata/repomd.xml"
  for refused in changed:'Bad GPG signature' unsigned:'GPG signature is not available' \
    other-key:'Bad GPG signature'; do
    run dnf_reads "$BATS_TEST_TMPDIR/${refused%%:*}"
    echo "${refused%%:*}: $output"
    [ "$status" -ne 0 ]
    [[ "$output" == *"${refused#*:}"* ]]
  done
}

# The packages of the release in a folder of their own, signed by
# sign-release.sh with the environment given.
sign_copy() {
  local folder=$BATS_TEST_TMPDIR/$1
  shift
  mkdir "$folder"
  cp "$RELEASE_DIR"/*.deb "$RELEASE_DIR"/*.rpm "$folder/"
  env "$@" BUILD_DIR="$BUILD_DIR" "$REPO_ROOT/scripts/sign-release.sh" "$folder" 2>&1
}

@test "signatures: without a key the indexes and SHA256SUMS are made, the same in two runs, nothing is signed, and one line says so" {
  for run in first second; do
    run sign_copy "$run" -u METERING_HEARTBEAT_SIGNING_KEY
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 1 ]
    [[ "$output" == *"METERING_HEARTBEAT_SIGNING_KEY is not set: nothing in "*" is signed"* ]]
  done
  cd "$BATS_TEST_TMPDIR/first"
  [ -f Release ] && [ -f repodata/repomd.xml ]
  sha256sum --check --strict --quiet SHA256SUMS
  run find . -name InRelease -o -name '*.gpg' -o -name '*.asc'
  [ -z "$output" ]
  diff -r "$BATS_TEST_TMPDIR/first" "$BATS_TEST_TMPDIR/second"
}

@test "signatures: a key name that selects no secret key stops the signing" {
  run sign_copy unknown-key METERING_HEARTBEAT_SIGNING_KEY=nobody@example.invalid
  echo "$output"
  [ "$status" -ne 0 ]
  [[ "$output" == *"selects 0 secret keys"* ]]
  [ ! -e "$BATS_TEST_TMPDIR/unknown-key/SHA256SUMS" ]
}

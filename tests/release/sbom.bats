#!/usr/bin/env bats
# The SBOM of the release (SPDX 2.3 JSON): what it lists is checked against
# the delivered files themselves.
# shellcheck disable=SC2016 # the jq programs' $names are jq's

load artefacts

sbom() { release_file 'metering-heartbeat-*.spdx.json'; }
# jq on the SBOM.
query() { jq -r "$@" "$(sbom)"; }

@test "sbom: an SPDX 2.3 document named after the version, its namespace from the version and the commit, its time the commit's" {
  version=$(release_version)
  [ "$(basename "$(sbom)")" = "metering-heartbeat-$version.spdx.json" ]
  [ "$(query .spdxVersion)" = SPDX-2.3 ]
  [ "$(query .dataLicense)" = CC0-1.0 ]
  [ "$(query .name)" = "metering-heartbeat-$version" ]
  [ "$(query .documentNamespace)" = \
    "https://spdx.org/spdxdocs/metering-heartbeat-$version-$(git -C "$REPO_ROOT" rev-parse HEAD)" ]
  [ "$(query .creationInfo.created)" = \
    "$(date -u -d "@$(git -C "$REPO_ROOT" log -1 --format=%ct)" +%Y-%m-%dT%H:%M:%SZ)" ]
  # Every element a relationship names is in the document.
  run query '[.packages[].SPDXID] as $ids | .relationships[]
    | select((.relatedSpdxElement | IN($ids[])) | not) | .relatedSpdxElement'
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "sbom: it describes every delivered file with its SHA-256" {
  cd "$RELEASE_DIR"
  # The artefacts; the repositories' indexes, the key and the checksums
  # describe these and are made after the SBOM.
  for file in *.deb *.rpm *.tar.gz *.tar; do
    digest=$(sha256sum "$file" | cut -d' ' -f1)
    id=$(query --arg file "$file" --arg digest "$digest" '.packages[]
      | select(.packageFileName == $file and .checksums[0].checksumValue == $digest) | .SPDXID')
    [ -n "$id" ] || {
      echo "$file ($digest) is not in the SBOM"
      return 1
    }
    query --arg id "$id" '.relationships[] | select(.spdxElementId == "SPDXRef-DOCUMENT"
      and .relationshipType == "DESCRIBES") | .relatedSpdxElement' | grep -qxF "$id"
  done
}

@test "sbom: each package statically links the Debian sources its Built-Using field names" {
  for arch in $(release_arches); do
    deb=$(release_file "metering-heartbeat_*_$arch.deb")
    built_using=$(dpkg-deb -f "$deb" Built-Using)
    [ -n "$built_using" ]
    diff <(echo "${built_using//, /$'\n'}" | sort) \
      <(query --arg file "$(basename "$deb")" '(.packages[] | select(.packageFileName == $file) | .SPDXID) as $deb
        | ([.packages[] | {key: .SPDXID, value: .}] | from_entries) as $by_id
        | .relationships[] | select(.spdxElementId == $deb and .relationshipType == "STATIC_LINK")
        | $by_id[.relatedSpdxElement] | "\(.name) (= \(.versionInfo))"' | sort)
  done
}

@test "sbom: each image contains the Debian packages of its status.d, at their versions" {
  for arch in $(release_arches); do
    archive=$(image_archive "$arch")
    for package in libc6 base-files metering-heartbeat; do
      version=$(python3 "$BATS_TEST_DIRNAME/image_archive.py" cat "$archive" \
        "var/lib/dpkg/status.d/$package" | sed -n 's/^Version: //p')
      for file in "$(basename "$archive")" "$(basename "$(release_file 'metering-heartbeat-*.oci.tar')")"; do
        query --arg file "$file" '(.packages[] | select(.packageFileName == $file) | .SPDXID) as $image
          | ([.packages[] | {key: .SPDXID, value: .}] | from_entries) as $by_id
          | .relationships[] | select(.spdxElementId == $image and .relationshipType == "CONTAINS")
          | $by_id[.relatedSpdxElement] | "\(.name) \(.versionInfo) \(.externalRefs[0].referenceLocator)"' |
          grep -q "^$package $version pkg:deb/.*arch=$arch" || {
          echo "$file does not contain $package $version of $arch"
          return 1
        }
      done
    done
  done
}

# "FILE RELATIONSHIP DEB" for every relationship of a delivered file to one of
# the program's Debian packages.
program_relationships() {
  query '([.packages[] | {key: .SPDXID, value: .}] | from_entries) as $by_id
    | .relationships[] | select(.spdxElementId != "SPDXRef-DOCUMENT")
    | select($by_id[.relatedSpdxElement].packageFileName // "" | test("^metering-heartbeat_.*[.]deb$"))
    | "\($by_id[.spdxElementId].packageFileName) \(.relationshipType) \($by_id[.relatedSpdxElement].packageFileName)"'
}

@test "sbom: every artefact is made from, or holds, the program's package of its own architecture" {
  oci=$(basename "$(release_file 'metering-heartbeat-*.oci.tar')")
  for arch in $(release_arches); do
    rpm_name=$(rpm_arch "$arch")
    deb=$(basename "$(release_file "metering-heartbeat_*_$arch.deb")")
    echo "$(basename "$(release_file "metering-heartbeat-dbgsym_*_$arch.deb")") OTHER $deb"
    echo "$(basename "$(release_file "metering-heartbeat-*.$rpm_name.rpm")") GENERATED_FROM $deb"
    echo "$(basename "$(release_file "metering-heartbeat-*-$rpm_name.tar.gz")") GENERATED_FROM $deb"
    echo "$(basename "$(image_archive "$arch")") CONTAINS $deb"
    echo "$oci CONTAINS $deb"
  done | sort >"$BATS_TEST_TMPDIR/expected"
  program_relationships | sort >"$BATS_TEST_TMPDIR/actual"
  diff "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/actual"
  # The Debian packages an image holds are of its architecture, or of none.
  for arch in $(release_arches); do
    run query --arg file "$(basename "$(image_archive "$arch")")" '
      (.packages[] | select(.packageFileName == $file) | .SPDXID) as $image
      | ([.packages[] | {key: .SPDXID, value: .}] | from_entries) as $by_id
      | .relationships[] | select(.spdxElementId == $image and .relationshipType == "CONTAINS")
      | $by_id[.relatedSpdxElement].externalRefs[0].referenceLocator'
    [ "$status" -eq 0 ]
    [ -n "$output" ]
    foreign=$(grep -vE "[?&]arch=($arch|all)(&|\$)" <<<"$output" || true)
    [ -z "$foreign" ] || {
      echo "the $arch image holds packages of another architecture: $foreign"
      return 1
    }
  done
}

@test "sbom: made again from the same files, it is the same to the bit" {
  copy=$BATS_TEST_TMPDIR/release
  cp -a "$RELEASE_DIR" "$copy"
  rm "$copy"/*.spdx.json
  version=$(release_version)
  mapfile -t arch_names < <(rpm_arch_names)
  python3 "$REPO_ROOT/scripts/build-sbom.py" "$copy" "$version" "$(source_revision "$REPO_ROOT")" \
    "$(source_date_epoch "$REPO_ROOT")" "$(spdx_licence "$REPO_ROOT/debian/copyright")" \
    "$REPO_ROOT/debian/copyright" "${arch_names[@]}" >/dev/null
  cmp "$(sbom)" "$copy/metering-heartbeat-$version.spdx.json"
}

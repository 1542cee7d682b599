#!/usr/bin/env bats
# The release folder as a whole: its checksums and the plain tar.gz.

load artefacts

@test "release: SHA256SUMS covers every other file of the folder and matches it" {
  cd "$RELEASE_DIR"
  run sha256sum --check --strict SHA256SUMS
  echo "$output"
  [ "$status" -eq 0 ]
  listed=(*)
  diff <(printf '%s\n' "${listed[@]}" | grep -vx SHA256SUMS) <(sed 's/^[0-9a-f]*  //' SHA256SUMS | sort)
}

@test "release: the tar.gz holds one folder named after the version, root's files at the last commit's time" {
  tarball=$(release_file 'metering-heartbeat-*.tar.gz')
  top=metering-heartbeat-$(release_version)
  [ "$(basename "$tarball")" = "$top.tar.gz" ]
  run tar -tzf "$tarball"
  [ "$status" -eq 0 ]
  run grep -v "^$top/" <<<"$output"
  [ -z "$output" ]
  epoch=$(git -C "$REPO_ROOT" log -1 --format=%ct)
  run python3 - "$tarball" "$epoch" <<'PYTHON'
import sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    for entry in archive.getmembers():
        if (entry.uid, entry.gid, entry.uname, entry.gname, entry.mtime) != (0, 0, "", "", int(sys.argv[2])):
            print(entry.name, entry.uid, entry.gid, entry.uname, entry.gname, entry.mtime)
PYTHON
  echo "entries not root's or not at the last commit's time (a release of an older commit?):"
  echo "$output"
  [ -z "$output" ]
  # gzip -n: no name and no time stamp in the gzip header.
  [ "$(od -An -tx1 -j4 -N4 "$tarball" | tr -d ' ')" = 00000000 ]
}

@test "release: the tar.gz holds the program, unit, man page and sample of the Debian package, and the README" {
  tarball=$(release_file 'metering-heartbeat-*.tar.gz')
  deb=$(release_file 'metering-heartbeat_*_amd64.deb')
  top=metering-heartbeat-$(release_version)
  tar -xzf "$tarball" -C "$BATS_TEST_TMPDIR"
  stage_deb "$deb" "$BATS_TEST_TMPDIR/deb"
  merge_usr "$BATS_TEST_TMPDIR/deb"
  for file in usr/bin/metering-heartbeat usr/lib/systemd/system/metering-heartbeat.service \
    usr/share/man/man8/metering-heartbeat.8.gz usr/share/metering-heartbeat/heartbeat.ini \
    usr/lib/tmpfiles.d/metering-heartbeat.conf usr/share/doc/metering-heartbeat/copyright; do
    cmp "$BATS_TEST_TMPDIR/deb/$file" "$BATS_TEST_TMPDIR/$top/$file"
  done
  [ -x "$BATS_TEST_TMPDIR/$top/usr/bin/metering-heartbeat" ]
  cmp "$REPO_ROOT/README.md" "$BATS_TEST_TMPDIR/$top/README.md"
  cmp "$REPO_ROOT/packaging/rpm/metering-heartbeat.sysusers" \
    "$BATS_TEST_TMPDIR/$top/usr/lib/sysusers.d/metering-heartbeat.conf"
}

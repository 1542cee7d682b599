#!/usr/bin/env bats
# The release folder as a whole: its checksums and the plain tar.gz.

load artefacts

# Its signature, SHA256SUMS.asc, is checked in signatures.bats.
@test "release: SHA256SUMS covers every other file of the folder and its repository indexes, and matches them" {
  cd "$RELEASE_DIR"
  run sha256sum --check --strict SHA256SUMS
  echo "$output"
  [ "$status" -eq 0 ]
  diff <(find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.asc -printf '%P\n' | LC_ALL=C sort) \
    <(sed 's/^[0-9a-f]*  //' SHA256SUMS)
}

@test "release: every architecture has its Debian packages, RPM and tar.gz" {
  local arch version
  version=$(release_version)
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    release_file "metering-heartbeat_*_$arch.deb"
    release_file "metering-heartbeat-dbgsym_*_$arch.deb"
    release_file "metering-heartbeat-$version-*.$(rpm_arch "$arch").rpm"
    release_file "metering-heartbeat-$version-$(rpm_arch "$arch").tar.gz"
  done
}

# Each tar.gz is named after the architecture as `uname -m` gives it.
@test "release: each tar.gz holds one folder named after the version, root's files at the last commit's time" {
  local arch tarball top epoch
  top=metering-heartbeat-$(release_version)
  epoch=$(git -C "$REPO_ROOT" log -1 --format=%ct)
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    tarball=$(release_file "$top-$(rpm_arch "$arch").tar.gz")
    run tar -tzf "$tarball"
    [ "$status" -eq 0 ]
    run grep -v "^$top/" <<<"$output"
    [ -z "$output" ]
    run python3 - "$tarball" "$epoch" <<'PYTHON'
import sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    for entry in archive.getmembers():
        if (entry.uid, entry.gid, entry.uname, entry.gname, entry.mtime) != (0, 0, "", "", int(sys.argv[2])):
            print(entry.name, entry.uid, entry.gid, entry.uname, entry.gname, entry.mtime)
PYTHON
    echo "$arch: entries not root's or not at the last commit's time (a release of an older commit?):"
    echo "$output"
    [ -z "$output" ]
    # gzip -n: no name and no time stamp in the gzip header.
    [ "$(od -An -tx1 -j4 -N4 "$tarball" | tr -d ' ')" = 00000000 ]
  done
}

@test "release: each tar.gz holds the program, unit, user, man page and sample of the Debian package of its architecture, and the README" {
  local arch top file unpacked
  top=metering-heartbeat-$(release_version)
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    unpacked=$BATS_TEST_TMPDIR/$arch
    mkdir -p "$unpacked"
    tar -xzf "$(release_file "$top-$(rpm_arch "$arch").tar.gz")" -C "$unpacked"
    stage_deb "$(release_file "metering-heartbeat_*_$arch.deb")" "$unpacked/deb"
    for file in usr/bin/metering-heartbeat usr/lib/systemd/system/metering-heartbeat.service \
      usr/share/man/man8/metering-heartbeat.8.gz usr/share/metering-heartbeat/heartbeat.ini \
      usr/lib/tmpfiles.d/metering-heartbeat.conf usr/lib/sysusers.d/metering-heartbeat.conf \
      usr/share/doc/metering-heartbeat/copyright; do
      cmp "$unpacked/deb/$file" "$unpacked/$top/$file"
    done
    [ -x "$unpacked/$top/usr/bin/metering-heartbeat" ]
    cmp "$REPO_ROOT/README.md" "$unpacked/$top/README.md"
  done
}

#!/usr/bin/env bats
# The helpers of tests/shared.bash that every suite leans on: a pattern that
# names no file or several is an error, a wait ends at its bound, the
# sample is filled in key by key, and a tampered byte always changes.

setup() {
  # shellcheck source=tests/shared.bash
  . "$BATS_TEST_DIRNAME/shared.bash"
  cd "$BATS_TEST_TMPDIR" || return 1
}

@test "one_file prints the one match, and fails naming the pattern and the files on none or several" {
  touch pkg_1.0_amd64.deb pkg_1.0_arm64.deb
  [ "$(one_file "$PWD/pkg_*_amd64.deb")" = "$PWD/pkg_1.0_amd64.deb" ]
  run one_file "$PWD/pkg_*_riscv64.deb" "make package"
  [ "$status" -eq 1 ]
  [ "$output" = "expected one file matching $PWD/pkg_*_riscv64.deb (make package), found 0: " ]
  run one_file "$PWD/pkg_*.deb"
  [ "$status" -eq 1 ]
  [ "$output" = "expected one file matching $PWD/pkg_*.deb, found 2: $PWD/pkg_1.0_amd64.deb $PWD/pkg_1.0_arm64.deb" ]
}

@test "wait_until returns once the command succeeds, and fails after its bound" {
  ( sleep 0.3 && touch ready ) &
  wait_until 30 test -e ready
  wait
  started=$SECONDS
  run wait_until 1 test -e never
  [ "$status" -ne 0 ]
  [ $((SECONDS - started)) -ge 1 ]
}

@test "fill_in_sample puts in commented-out keys, changes set ones and leaves the rest" {
  printf '%s\n' '[Event]' '#InstanceID =' '#HostGroup = worker' '[Output]' 'Path = /var/log/a.json' 'Period = 60' |
    fill_in_sample InstanceID=i-0 'Path=/srv/a|b&c.json' >filled.ini
  diff - filled.ini <<'INI'
[Event]
InstanceID = i-0
#HostGroup = worker
[Output]
Path = /srv/a|b&c.json
Period = 60
INI
}

@test "change_byte changes exactly the byte at its offset, whatever it held, and refuses one past the end" {
  printf 'a\377\000z' >file
  cp file original
  for offset in 0 1 2 3; do
    cp original file
    change_byte file "$offset"
    [ "$(cmp -l original file | wc -l)" -eq 1 ]
    [ "$(cmp -l original file | awk '{ print $1 }')" -eq $((offset + 1)) ]
  done
  run change_byte file 4
  [ "$status" -eq 1 ]
  [ "$(stat -c %s file)" -eq 4 ]
}

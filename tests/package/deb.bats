#!/usr/bin/env bats
# The Debian package as an operator receives it: its files and control data
# against the golden files here, the program's needs from the system, the
# policy checker's verdict, and the packaged program started on the packaged
# configuration. tests/system installs it under systemd.

# The variables come from package.bash, which shellcheck does not follow.
# shellcheck disable=SC2154
load package

# Every entry as "mode owner/group path": sizes and times are left out, since
# they follow the compiler and the commit.
@test "the package holds exactly the files of the golden listing" {
  dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | matches_golden deb-contents.golden
}

# Installed-Size follows the program's size and Built-Using's versions the
# Debian 11 security updates, so both are masked; the version is the
# changelog's.
@test "the control file is the golden one" {
  local version
  version=$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Version)
  dpkg-deb -f "$deb" | grep -v '^Installed-Size:' |
    sed -e "s/^Version: $version\$/Version: @VERSION@/" \
      -e '/^Built-Using:/ s/(= [^)]*)/(= @VERSION@)/g' |
    matches_golden deb-control.golden
}

# The configuration is the operator's, made from the sample by the postinst:
# no conffile, so that no upgrade stops at dpkg's question about it.
@test "no conffile; the sample is in /usr/share, and the postinst makes the configuration" {
  dpkg-deb -e "$deb" "$scratch/control"
  [ ! -e "$scratch/control/conffiles" ]
  run dpkg-deb -c "$deb"
  [[ "$output" != *" ./etc/"* ]]
  grep -qF 'sample=/usr/share/metering-heartbeat/heartbeat.ini' "$scratch/control/postinst"
}

# The program runs on any x86-64 Linux with glibc 2.31 or newer: it asks for
# no symbol version above that, nothing of the C++ runtime (linked in), and
# no library that glibc does not provide.
@test "the program needs glibc 2.31 at most and no other library" {
  unpack
  local program=$scratch/root/usr/bin/metering-heartbeat versions needed
  versions=$(objdump -T "$program" | grep -oE '\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\)' |
    tr -d '()' | sort -uV)
  echo "symbol versions: $versions"
  run grep -vE '^GLIBC_[0-9.]+$' <<<"$versions"
  [ "$status" -eq 1 ]
  [ "$(sort -V <<<"$versions"$'\nGLIBC_2.31' | tail -n 1)" = GLIBC_2.31 ]
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "needed: $needed"
  run grep -vxE 'libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2' \
    <<<"$needed"
  [ "$status" -eq 1 ]
}

@test "the program is built with full RELRO, immediate binding and PIE" {
  unpack
  local program=$scratch/root/usr/bin/metering-heartbeat
  readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW'
  readelf -lW "$program" | grep -q GNU_RELRO
  readelf -h "$program" | grep -q 'Type:.*DYN'
}

@test "the debug symbols package holds the program's debug information" {
  unpack
  local build_id
  build_id=$(readelf -n "$scratch/root/usr/bin/metering-heartbeat" |
    sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  [ -n "$build_id" ]
  dpkg-deb -x "$(package_file -dbgsym)" "$scratch/dbgsym"
  readelf -S "$scratch/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" |
    grep -q '\.debug_info'
}

# No error and no warning; whatever else it says is shown. There are no
# overrides: the informational tag of the missing init.d script (the service
# needs systemd) is known to Debian 12's lintian only, and Debian 13's refuses
# an override of a tag it does not know.
@test "lintian --pedantic finds no error and no warning" {
  run lintian --pedantic --fail-on error,warning "$deb" "$(package_file -dbgsym)"
  echo "$output"
  [ "$status" -eq 0 ]
  run grep -E '^[EW]: ' <<<"$output"
  [ "$status" -eq 1 ]
}

# systemd-analyze verify needs the system's own units (targets, slices) and
# resolves ExecStart inside its root. Warnings leave the exit status at 0, so
# any output counts as a refusal too; the man page is not installed here.
@test "systemd-analyze verify accepts the unit" {
  [ -e /lib/systemd/system/sysinit.target ] || skip "systemd is not installed here"
  unpack
  local unit=$scratch/root/usr/lib/systemd/system/metering-heartbeat.service
  cp -rn /lib/systemd/system/. "$scratch/root/usr/lib/systemd/system/"
  run systemd-analyze verify --man=no --root="$scratch/root" "$unit"
  echo "$output"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

# The oldest system the program is made for: Debian 11, in the root the
# package is built in, which has no newer libc.
@test "the packaged program runs in Debian 11" {
  [ -d "$bullseye_root" ] || skip "no Debian 11 root in $bullseye_root: run make package"
  unpack
  local copy
  copy=$(mktemp -p "$bullseye_root/tmp" metering-heartbeat.XXXXXX)
  cp "$scratch/root/usr/bin/metering-heartbeat" "$copy"
  chmod 755 "$copy"
  run in_private_network chroot "$bullseye_root" "/tmp/$(basename "$copy")" --version
  rm -f "$copy"
  echo "$output"
  [ "$status" -eq 0 ]
  [ "$output" = "metering-heartbeat $(dpkg-deb -f "$deb" Version)" ]
}

# The packaged program on the packaged configuration, filled in, with Path
# moved into the scratch folder: a first event at once, a last one on
# SIGTERM, exit status 0.
@test "the packaged program starts on the packaged configuration and stops on SIGTERM" {
  unpack
  local heartbeat=$scratch/log/heartbeat.json
  mkdir -p "$scratch/log"
  sed -e "s|^Path *=.*|Path = $heartbeat|" -e 's|^#\(MeteredResourceZOK =\)$|\1 res-cluster-7a41|' \
    -e 's|^#\(ServiceType =\)$|\1 ARBORIX|' -e 's|^#\(ServiceVersion =\)$|\1 2.4.1|' \
    -e 's|^#\(InstanceID =\)$|\1 i-0123456789abcdef0|' -e 's|^#\(InstanceType =\)$|\1 m5.large|' \
    -e 's|^#\(InstanceIP =\)$|\1 10.0.12.34|' \
    "$scratch/root/usr/share/metering-heartbeat/heartbeat.ini" >"$scratch/heartbeat.ini"
  # shellcheck disable=SC2016 # expanded by the inner shell
  run in_private_network bash -c '
    "$1" --configFile "$2" 2>"$3/stderr" &
    pid=$!
    for _ in $(seq 300); do
      [ -s "$4" ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM $pid
    wait $pid' bash "$scratch/root/usr/bin/metering-heartbeat" "$scratch/heartbeat.ini" \
    "$scratch" "$heartbeat"
  cat "$scratch/stderr"
  [ "$status" -eq 0 ]
  [ "$(grep -c '^{.*}$' "$heartbeat")" -eq 2 ]
}

# The keys that name this machine's resource and identity are the
# operator's: commented out, so that the sample as it comes writes no event.
@test "the sample configuration leaves the [Event] keys to fill in and writes below /var/log" {
  unpack
  local config=$scratch/root/usr/share/metering-heartbeat/heartbeat.ini key
  for key in MeteredResourceZOK ServiceType ServiceVersion InstanceID InstanceType InstanceIP; do
    grep -qE "^#$key =\$" "$config"
  done
  for key in Path Period MaxBytes BackupCount; do
    grep -qE "^$key *=" "$config"
  done
  grep -qE '^Path *= */var/log/metering-heartbeat/[^/]+$' "$config"
  run in_private_network "$scratch/root/usr/bin/metering-heartbeat" --validate --configFile "$config"
  echo "$output"
  [ "$status" -eq 1 ]
  [[ "$output" == *"key 'InstanceID' of section [Event] is missing"* ]]
}

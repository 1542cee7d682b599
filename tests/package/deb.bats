#!/usr/bin/env bats
# The Debian packages as an operator receives them, one for each architecture
# of scripts/delivery-facts.sh: their files and control data against the
# golden files here, the program's needs from the system, the policy
# checker's verdict, and the packaged program started on the packaged
# configuration, the other architectures' under qemu-user in Debian roots of
# theirs. tests/system installs the amd64 one under systemd.

# The variables come from package.bash, which shellcheck does not follow.
# shellcheck disable=SC2154
load package

# Every entry as "mode owner/group path": sizes and times are left out, since
# they follow the compiler and the commit. Every architecture has the same.
@test "every package holds exactly the files of the golden listing" {
  local arch
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    echo "$arch:"
    dpkg-deb -c "$(package_file "" "$arch")" | awk '{ print $1, $2, $6 }' |
      matches_golden deb-contents.golden
  done
}

# One golden file per architecture: Built-Using names the cross compiler's
# source in a cross build. Installed-Size follows the program's size and
# Built-Using's versions Debian 11's point releases, so both are masked; the
# version is the one the tree builds with, a snapshot's between releases.
@test "every control file is the golden one of its architecture" {
  local version arch
  version=$("$project_root/scripts/build-changelog.sh" | dpkg-parsechangelog -l - -S Version)
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    echo "$arch:"
    dpkg-deb -f "$(package_file "" "$arch")" | grep -v '^Installed-Size:' |
      sed -e "s/^Version: $version\$/Version: @VERSION@/" \
        -e '/^Built-Using:/ s/(= [^)]*)/(= @VERSION@)/g' |
      matches_golden "deb-control-$arch.golden"
  done
}

# Built-Using names exactly the sources of the static archives linked in, at
# the versions the build root has: libstdc++ and libgcc of the compiler that
# built for the architecture, libprotobuf of that architecture.
@test "Built-Using gives the versions of the build root's compiler and libprotobuf" {
  [ -f "$build_root/var/lib/dpkg/status" ] || skip "no build root in $build_root: run make package"
  local arch compiler expected
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    if [ "$arch" = "$native_arch" ]; then compiler=libstdc++-10-dev:$arch; else compiler=libstdc++-10-dev-$arch-cross; fi
    expected=$(dpkg-query --admindir="$build_root/var/lib/dpkg" -W \
      -f='${source:Package} (= ${source:Version})\n' "$compiler" "libprotobuf-dev:$arch" | sort | paste -sd, - | sed 's/,/, /g')
    echo "$arch: expected $expected, got $(dpkg-deb -f "$(package_file "" "$arch")" Built-Using)"
    [ "$(dpkg-deb -f "$(package_file "" "$arch")" Built-Using)" = "$expected" ]
  done
}

# The build of each architecture as its log tells it: every compilation with
# Debian's hardening flags once, from dh alone; the native build has run the
# unit tests with Debian 11's compiler and C library, which only the shipped
# program uses otherwise; the cross build, whose programs cannot run here,
# none.
@test "the package build hardens each compilation once and runs the unit tests natively" {
  local arch log compile flag count
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    log=$build_dir/package-build-$arch.log
    [ -f "$log" ] || skip "no build log in $log: run make package"
    compile=$(grep -m1 -E ' -c [^ ]*/src/text/shortest_decimal\.cc$' "$log")
    for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror=format-security; do
      count=$(tr ' ' '\n' <<<"$compile" | grep -cxF -- "$flag" || true)
      echo "$arch: $flag $count times"
      [ "$count" -eq 1 ]
    done
    if [ "$arch" = "$native_arch" ]; then
      grep -E '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$log"
      grep -qE 'Test +#[0-9]+: ShortestDecimalTest\..* Passed' "$log"
      grep -qE 'Test +#[0-9]+: ErrnoNameTest\..* Passed' "$log"
    else
      ! grep -q 'tests passed' "$log"
    fi
  done
}

# The configuration is the operator's, made from the sample by the postinst:
# no conffile, so that no upgrade stops at dpkg's question about it.
@test "no conffile; the sample is in /usr/share, and the postinst makes the configuration" {
  local arch
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    dpkg-deb -e "$(package_file "" "$arch")" "$scratch/control-$arch"
    [ ! -e "$scratch/control-$arch/conffiles" ]
    run dpkg-deb -c "$(package_file "" "$arch")"
    [[ "$output" != *" ./etc/"* ]]
    grep -qF 'sample=/usr/share/metering-heartbeat/heartbeat.ini' "$scratch/control-$arch/postinst"
  done
}

# The user comes from the packaged sysusers.d file, the one the unit runs as
# and tmpfiles.d gives the log folder to; the postinst creates it before it
# makes that folder, and the package depends on a systemd-sysusers to do so.
@test "the postinst creates the unit's user from the packaged sysusers.d file before its log folder" {
  local arch root kind user
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    unpack "$arch"
    root=$(unpacked_root "$arch")
    read -r kind user _ < <(grep -v '^#' "$root/usr/lib/sysusers.d/metering-heartbeat.conf")
    [ "$kind" = u ]
    grep -qx "User=$user" "$root/usr/lib/systemd/system/metering-heartbeat.service"
    grep -qE "^d /var/log/metering-heartbeat [0-7]+ $user " "$root/usr/lib/tmpfiles.d/metering-heartbeat.conf"
    dpkg-deb -e "$(package_file "" "$arch")" "$scratch/postinst-$arch"
    run grep -nE '^[[:space:]]*systemd-(sysusers|tmpfiles) ' "$scratch/postinst-$arch/postinst"
    echo "$arch: $output"
    [[ "${lines[0]}" == *"systemd-sysusers metering-heartbeat.conf" ]]
    [[ "${lines[1]}" == *"systemd-tmpfiles "*"metering-heartbeat.conf"* ]]
    dpkg-deb -f "$(package_file "" "$arch")" Depends | grep -qF 'systemd | systemd-standalone-sysusers | systemd-sysusers'
  done
}

# The program runs on any Linux of its architecture with glibc 2.28 or newer
# (the RHEL 8 family): it asks for no symbol version above that, nothing of
# the C++ runtime (linked in), and no library that glibc does not provide,
# the loader being that of its own architecture.
# objdump reads the programs of every architecture.
@test "every program needs glibc 2.28 at most and no other library" {
  local arch program versions needed failures=0
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    unpack "$arch"
    program=$(unpacked_root "$arch")/usr/bin/metering-heartbeat
    versions=$(objdump -T "$program" | grep -oE '\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\)' |
      tr -d '()' | sort -uV)
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    echo "$arch: symbol versions: $(paste -sd' ' - <<<"$versions"); needed: $(paste -sd' ' - <<<"$needed")"
    if grep -vE '^GLIBC_[0-9.]+$' <<<"$versions" ||
      [ "$(sort -V <<<"$versions"$'\nGLIBC_2.28' | tail -n 1)" != GLIBC_2.28 ] ||
      grep -vxF -f <(printf '%s\n' libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 \
        "$(architecture_fact "$arch" loader)") <<<"$needed"; then
      failures=$((failures + 1))
    fi
  done
  [ "$failures" -eq 0 ]
}

@test "every program is of its architecture, built with full RELRO, immediate binding and PIE" {
  local arch program machine
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    unpack "$arch"
    program=$(unpacked_root "$arch")/usr/bin/metering-heartbeat
    machine=$(architecture_fact "$arch" elf_machine)
    echo "$arch: $program"
    readelf -h "$program" | grep -qE "Machine: +$machine\$"
    readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW'
    readelf -lW "$program" | grep -q GNU_RELRO
    readelf -h "$program" | grep -q 'Type:.*DYN'
  done
}

@test "every debug symbols package holds its program's debug information" {
  local arch program build_id
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    unpack "$arch"
    program=$(unpacked_root "$arch")/usr/bin/metering-heartbeat
    build_id=$(readelf -n "$program" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    [ -n "$build_id" ]
    dpkg-deb -x "$(package_file -dbgsym "$arch")" "$scratch/dbgsym-$arch"
    readelf -S "$scratch/dbgsym-$arch/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" |
      grep -q '\.debug_info'
  done
}

# No error and no warning; whatever else it says is shown. There are no
# overrides: the informational tag of the missing init.d script (the service
# needs systemd) is known to Debian 12's lintian only, and Debian 13's refuses
# an override of a tag it does not know.
@test "lintian --pedantic finds no error and no warning" {
  local arch packages=()
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    packages+=("$(package_file "" "$arch")" "$(package_file -dbgsym "$arch")")
  done
  run lintian --pedantic --fail-on error,warning "${packages[@]}"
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
  [ -d "$build_root" ] || skip "no build root in $build_root: run make package"
  unpack
  local copy
  copy=$(mktemp -p "$build_root/tmp" metering-heartbeat.XXXXXX)
  cp "$scratch/root/usr/bin/metering-heartbeat" "$copy"
  chmod 755 "$copy"
  run in_private_network chroot "$build_root" "/tmp/$(basename "$copy")" --version
  rm -f "$copy"
  echo "$output"
  [ "$status" -eq 0 ]
  [ "$output" = "metering-heartbeat $(dpkg-deb -f "$deb" Version)" ]
}

# The packaged configuration of the unpacked ROOT, filled in, with Path set to
# HEARTBEAT (as the program sees it), written to FILE.
filled_configuration() {
  local root=$1 heartbeat=$2 file=$3
  fill_in_sample "${SAMPLE_IDENTITY[@]}" "Path=$heartbeat" \
    <"$root/usr/share/metering-heartbeat/heartbeat.ini" >"$file"
}

# Runs COMMAND..., which starts the program, in the private network until the
# file HEARTBEAT has its first event (30 s at most), then sends it SIGTERM
# and waits for its end, with bats' run; its standard error is shown.
run_until_first_event() {
  local heartbeat=$1
  shift
  # shellcheck disable=SC2016 # expanded by the inner shell
  run in_private_network bash -c '
    . "$1"
    heartbeat=$2
    shift 2
    "$@" 2>"$heartbeat.stderr" &
    pid=$!
    written_or_ended() { [ -s "$heartbeat" ] || ! kill -0 $pid 2>/dev/null; }
    wait_until 30 written_or_ended
    kill -TERM $pid
    wait $pid' bash "$project_root/tests/shared.bash" "$heartbeat" "$@"
  cat "$heartbeat.stderr"
}

# The packaged program on the packaged configuration, filled in, with Path
# moved into the scratch folder: a first event at once, a last one on
# SIGTERM, exit status 0.
@test "the packaged program starts on the packaged configuration and stops on SIGTERM" {
  unpack
  local heartbeat=$scratch/log/heartbeat.json
  mkdir -p "$scratch/log"
  filled_configuration "$scratch/root" "$heartbeat" "$scratch/heartbeat.ini"
  run_until_first_event "$heartbeat" "$scratch/root/usr/bin/metering-heartbeat" \
    --configFile "$scratch/heartbeat.ini"
  [ "$status" -eq 0 ]
  [ "$(grep -c '^{.*}$' "$heartbeat")" -eq 2 ]
}

# The same for the program of every other architecture, in that
# architecture's roots of EMULATION_RELEASES, the oldest and the newest (the
# first stage of debootstrap --foreign, kept in BUILD_DIR/roots), under
# Debian's qemu-user emulator copied into the root and started as the program
# that chroot runs: no binfmt_misc handler is involved.
@test "every other architecture's program runs in its Debian roots under qemu-user and stops on SIGTERM" {
  local arch emulator release root inside name failures=0
  for arch in "${PACKAGE_ARCHITECTURES[@]:1}"; do
    unpack "$arch"
    emulator=qemu-$(architecture_fact "$arch" qemu)-static
    for release in "${EMULATION_RELEASES[@]}"; do
      root=$(emulation_root "$build_dir" "$arch" "$release")
      inside=$(mktemp -d -p "$root/tmp" metering-heartbeat.XXXXXX)
      name=/tmp/$(basename "$inside")
      cp "$(tools_root "$build_dir")/usr/bin/$emulator" "$inside/"
      cp "$(unpacked_root "$arch")/usr/bin/metering-heartbeat" "$inside/"
      filled_configuration "$(unpacked_root "$arch")" "$name/heartbeat.json" "$inside/heartbeat.ini"
      run_until_first_event "$inside/heartbeat.json" chroot "$root" "$name/$emulator" \
        "$name/metering-heartbeat" --configFile "$name/heartbeat.ini"
      echo "$arch in $release: status $status, $(grep -c '^{.*}$' "$inside/heartbeat.json") events"
      [ "$status" -eq 0 ] && [ "$(grep -c '^{.*}$' "$inside/heartbeat.json")" -eq 2 ] ||
        failures=$((failures + 1))
      rm -rf "$inside"
    done
  done
  [ "$failures" -eq 0 ]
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

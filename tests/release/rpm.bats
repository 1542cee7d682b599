#!/usr/bin/env bats
# The RPMs of the release, one for each architecture: what rpmlint says,
# what they hold and require, what their scriptlets do, and that each is made
# of the files of the Debian package of its architecture.

load artefacts

# The RPM's signature is checked in signatures.bats: the queries here leave it
# aside, so that rpm does not warn of a key it was not given.
setup() {
  RPM=$(release_file 'metering-heartbeat-*.x86_64.rpm')
}

# The RPM of the Debian architecture ARCH.
rpm_of() {
  release_file "metering-heartbeat-*.$(rpm_arch "$1").rpm"
}

@test "rpm: rpmlint finds no error and no warning beyond the justified filters" {
  local arch rpms=()
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do rpms+=("$(rpm_of "$arch")"); done
  run rpmlint -c "$REPO_ROOT/packaging/rpm/rpmlint.toml" "${rpms[@]}"
  echo "$output"
  [ "$status" -eq 0 ]
  [[ "$output" == *" 0 errors, 0 warnings,"* ]]
}

# A change of what the package installs shows here, and rpm-files.golden is
# updated with it.
@test "rpm: the files with their modes, owners and flags are those of rpm-files.golden" {
  local arch
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    echo "$arch:"
    run rpm -qp --nosignature --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\n]' \
      "$(rpm_of "$arch")"
    [ "$status" -eq 0 ]
    diff -u "$BATS_TEST_DIRNAME/rpm-files.golden" <(echo "$output")
  done
}

# The program of each RPM is that of the Debian package of its architecture.
@test "rpm: every file of the Debian package of its architecture is in it with the same bytes" {
  local arch root
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    root=$BATS_TEST_TMPDIR/deb-$arch
    stage_deb "$(release_file "metering-heartbeat_*_$arch.deb")" "$root"
    rpm -qp --nosignature --qf '[%{FILEDIGESTS} %{FILENAMES}\n]' "$(rpm_of "$arch")" | LC_ALL=C sort >"$root.rpm.sums"
    # Debian's checker reads the lintian override; no RPM tool does.
    (cd "$root" && find . -type f ! -path './usr/share/lintian/*' -printf '%P\n' |
      while read -r file; do echo "$(sha256sum <"$file" | cut -d ' ' -f 1) /$file"; done) |
      LC_ALL=C sort >"$root.deb.sums"
    [ "$(wc -l <"$root.deb.sums")" -gt 1 ]
    grep -q ' /usr/bin/metering-heartbeat$' "$root.deb.sums"
    run comm -23 "$root.deb.sums" "$root.rpm.sums"
    echo "$arch: missing or different in the RPM: $output"
    [ -z "$output" ]
  done
}

# rpm and dnf refuse a package of architecture "arm64" on an aarch64 machine
# ("intended for a different architecture").
@test "rpm: architecture, version and release are those of the Debian package, by RPM's names" {
  local arch deb_version rpm_version
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    deb_version=$(dpkg-deb -f "$(release_file "metering-heartbeat_*_$arch.deb")" Version)
    rpm_version=$(rpm -qp --nosignature --qf '%{VERSION}-%{RELEASE} %{ARCH}' "$(rpm_of "$arch")")
    echo "$arch: $deb_version, RPM $rpm_version"
    case $deb_version in
      *-*) [ "$rpm_version" = "${deb_version#*:} $(rpm_arch "$arch")" ] ;;
      *) [ "$rpm_version" = "${deb_version#*:}-1 $(rpm_arch "$arch")" ] ;;
    esac
  done
}

# The C library at the symbol versions the program uses, up to glibc 2.28
# (the RHEL 8 family); a shell for the scriptlets; systemd or shadow-utils to
# create the user; and what rpm itself adds.
# The loader is that of the RPM's own architecture.
@test "rpm: requires the C library up to glibc 2.28, a shell and a way to create the user, nothing else" {
  local arch requirement library version unexpected newest
  local pattern='^([^()]+)\((GLIBC_([0-9.]+))?\)\(64bit\)$'
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    run rpm -qp --nosignature --requires "$(rpm_of "$arch")"
    [ "$status" -eq 0 ]
    unexpected=()
    newest=2.0
    while read -r requirement; do
      case $requirement in
        /bin/sh | 'rtld(GNU_HASH)' | '(systemd or shadow-utils)' | 'config(metering-heartbeat) = '* | 'rpmlib('*) continue ;;
      esac
      library='' version=''
      [[ ! $requirement =~ $pattern ]] || library=${BASH_REMATCH[1]} version=${BASH_REMATCH[3]}
      case $library in
        libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | "$(architecture_fact "$arch" loader)")
          [ -z "$version" ] || newest=$(printf '%s\n' "$newest" "$version" | sort -V | tail -n 1)
          ;;
        *) unexpected+=("$requirement") ;;
      esac
    done <<<"$output"
    echo "$arch: unexpected: ${unexpected[*]}; newest glibc: $newest"
    [ ${#unexpected[@]} -eq 0 ]
    [ "$(printf '%s\n' "$newest" 2.28 | sort -V | tail -n 1)" = 2.28 ]
  done
}

@test "rpm: the user it creates is the one the unit runs as and the log folder belongs to" {
  root=$BATS_TEST_TMPDIR/root
  mkdir -p "$root"
  (cd "$root" && rpm2cpio "$RPM" | cpio -idm --quiet)
  read -r kind user _ < <(grep -v '^#' "$root/usr/lib/sysusers.d/metering-heartbeat.conf")
  [ "$kind" = u ]
  grep -qx "User=$user" "$root/usr/lib/systemd/system/metering-heartbeat.service"
  grep -qx "Group=$user" "$root/usr/lib/systemd/system/metering-heartbeat.service"
  grep -qE "^d /var/log/metering-heartbeat [0-7]+ $user " "$root/usr/lib/tmpfiles.d/metering-heartbeat.conf"
  [ "$(rpm -qp --qf '[%{FILEUSERNAME} %{FILENAMES}\n]' "$RPM" | grep ' /var/log/metering-heartbeat$')" = \
    "$user /var/log/metering-heartbeat" ]
}

# Runs one scriptlet as rpm would (/bin/sh SCRIPT ARG) with stub commands
# that record their calls, in a mount namespace of its own whose /run shows
# systemd running or not. TOOLS is "sysusers" (systemd-sysusers exists) or
# "shadow" (only getent, groupadd and useradd, getent ending with
# GETENT_STATUS).
run_scriptlet() {
  local tag=$1 argument=$2 systemd=$3 tools=$4 getent_status=$5
  local dir=$BATS_TEST_TMPDIR/$tag-$argument-$systemd-$tools
  mkdir -p "$dir/bin"
  rpm -qp --qf "%{$tag}" "$RPM" >"$dir/script"
  local stub
  # The stubs' own $* and $CALLS, expanded when they run.
  # shellcheck disable=SC2016
  for stub in systemctl systemd-tmpfiles groupadd useradd; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$stub" >"$dir/bin/$stub"
  done
  # shellcheck disable=SC2016
  printf '#!/bin/sh\necho "getent $*" >>"$CALLS"\nexit %s\n' "$getent_status" >"$dir/bin/getent"
  if [ "$tools" = sysusers ]; then
    # shellcheck disable=SC2016
    printf '%s\n' '#!/bin/sh' 'echo "systemd-sysusers $*" >>"$CALLS"' \
      'while IFS= read -r line; do case $line in "#"* | "") ;; *) echo "< $line" >>"$CALLS" ;; esac; done' \
      >"$dir/bin/systemd-sysusers"
  fi
  chmod +x "$dir"/bin/*
  : >"$dir/calls"
  # shellcheck disable=SC2016
  unshare --mount sh -c 'mount -t tmpfs tmpfs /run && if [ "$1" = running ]; then mkdir -p /run/systemd/system; fi &&
    exec env -i PATH="$2/bin" CALLS="$2/calls" /bin/sh "$2/script" "$3"' sh "$systemd" "$dir" "$argument"
  paste -s -d ';' "$dir/calls"
}

@test "rpm: scriptlets create the user, preset, restart on upgrade, disable and stop on erase" {
  sysusers_line=$(grep -v '^#' "$REPO_ROOT/packaging/metering-heartbeat.sysusers")
  unit=metering-heartbeat.service
  failures=0
  # scriptlet|$1|systemd|tools|getent status|calls expected, in order
  while IFS='|' read -r tag argument systemd tools getent_status expected; do
    actual=$(run_scriptlet "$tag" "$argument" "$systemd" "$tools" "$getent_status")
    if [ "$actual" != "$expected" ]; then
      echo "$tag $argument, systemd $systemd, $tools: expected '$expected', got '$actual'"
      failures=$((failures + 1))
    fi
  done <<TABLE
PREIN|1|stopped|sysusers|2|systemd-sysusers --replace=/usr/lib/sysusers.d/metering-heartbeat.conf -;< $sysusers_line
PREIN|1|stopped|shadow|2|getent group metering-heartbeat;groupadd -r metering-heartbeat;getent passwd metering-heartbeat;useradd -r -g metering-heartbeat -d /nonexistent -M -s /sbin/nologin -c metering heartbeat service metering-heartbeat
PREIN|2|running|shadow|0|getent group metering-heartbeat;getent passwd metering-heartbeat
POSTIN|1|stopped|sysusers|0|systemctl --no-reload preset $unit;systemd-tmpfiles --create /usr/lib/tmpfiles.d/metering-heartbeat.conf
POSTIN|2|running|sysusers|0|systemd-tmpfiles --create /usr/lib/tmpfiles.d/metering-heartbeat.conf
PREUN|0|running|sysusers|0|systemctl --no-reload disable $unit;systemctl stop $unit
PREUN|0|stopped|sysusers|0|systemctl --no-reload disable $unit
PREUN|1|running|sysusers|0|
POSTUN|1|running|sysusers|0|systemctl daemon-reload;systemctl try-restart $unit
POSTUN|0|running|sysusers|0|systemctl daemon-reload
POSTUN|1|stopped|sysusers|0|
TABLE
  [ "$failures" -eq 0 ]
}

# The lead and everything after the signature header, which the release's
# signing rewrites: the header that the signature covers and the payload.
unsigned_part() {
  python3 - "$1" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], "rb").read()
count, size = struct.unpack(">II", data[104:112])
end = 96 + 16 + 16 * count + size
end += -end % 8
sys.stdout.buffer.write(data[:96] + data[end:])
PYTHON
}

# The second build's rpmbuild is that of the same kept Debian 12 root.
@test "rpm: two builds of one commit give the same bytes, the signature aside" {
  local arch rpm build=$BATS_TEST_TMPDIR/build
  mkdir -p "$build"
  ln -s "$BUILD_DIR/portable" "$build/portable"
  ln -s "$BUILD_DIR/roots" "$build/roots"
  "$REPO_ROOT/scripts/build-rpm.sh" "$build" >/dev/null
  echo "a release made at an older commit differs too: make release first"
  for arch in "${PACKAGE_ARCHITECTURES[@]}"; do
    rpm=$(rpm_of "$arch")
    cmp <(unsigned_part "$rpm") <(unsigned_part "$build/rpm/$(basename "$rpm")")
  done
}

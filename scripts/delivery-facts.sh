# shellcheck shell=bash
# The facts of the delivery, each stated once: the architectures with their
# names in each tool's own terms, the Debian releases that build and test the
# artefacts, the file names of the publisher's key, and the identity the
# tests fill into the sample configuration. Sourced by
# scripts/release-common.sh and tests/shared.bash, never run: every script,
# test and document that needs one of them takes it from here.
# shellcheck disable=SC2034 # read by the scripts that source this file

# One row per architecture, its fields split by "|":
#   1. the Debian name (dpkg, the package's file name, the roots)
#   2. the RPM name, which is also what `uname -m` says there (the RPM and
#      the tar.gz are named with it)
#   3. the OCI platform's architecture (the images' configuration and index)
#   4. the ELF machine as `readelf -h` names it
#   5. the program loader, the file PT_INTERP names
#   6. qemu-user's name of the CPU: qemu-NAME, qemu-NAME-static
#   7. the first Debian version that has the port
# The first row is the build machine's, built natively; every other one is
# cross-built in the root of PACKAGE_BUILD_RELEASE, so it needs a port there
# (package_build_root refuses one that has none): ppc64el would do, riscv64
# would not (Debian 13 on). A new row needs its golden files too:
# tests/package/deb-control-ARCH.golden, tests/release/image-files-ARCH.golden.
ARCHITECTURE_TABLE=(
  "amd64|x86_64|amd64|Advanced Micro Devices X86-64|ld-linux-x86-64.so.2|x86_64|4"
  "arm64|aarch64|arm64|AArch64|ld-linux-aarch64.so.1|aarch64|8"
)
ARCHITECTURE_FIELDS=(debian rpm oci elf_machine loader qemu port_since)

# The Debian names of every row, the build machine's first.
PACKAGE_ARCHITECTURES=()
for _row in "${ARCHITECTURE_TABLE[@]}"; do PACKAGE_ARCHITECTURES+=("${_row%%|*}"); done
unset _row

# FIELD (a name of ARCHITECTURE_FIELDS) of the Debian architecture ARCH.
architecture_fact() {
  local arch=$1 field=$2 row values i
  for row in "${ARCHITECTURE_TABLE[@]}"; do
    IFS='|' read -r -a values <<<"$row"
    [ "${values[0]}" = "$arch" ] || continue
    for i in "${!ARCHITECTURE_FIELDS[@]}"; do
      if [ "${ARCHITECTURE_FIELDS[$i]}" = "$field" ]; then
        echo "${values[$i]}"
        return 0
      fi
    done
    echo "architecture_fact: no field $field (${ARCHITECTURE_FIELDS[*]})" >&2
    return 1
  done
  echo "architecture_fact: no row for the Debian architecture $arch in scripts/delivery-facts.sh" >&2
  return 1
}

# The Debian releases, by codename. The package of every architecture is
# built on the oldest that the program supports, so that it needs nothing
# newer than its C library; the tools that make the RPM and the emulators
# come from a root of their own; the images carry the C library of theirs.
PACKAGE_BUILD_RELEASE=bullseye
TOOLS_RELEASE=bookworm
IMAGE_DEBIAN_RELEASE=trixie
# The releases that the system tests boot, oldest first, and those whose
# roots of every other architecture run its program under emulation.
SYSTEM_TEST_RELEASES=(bullseye bookworm trixie)
EMULATION_RELEASES=(bullseye trixie)

# The version number of a Debian release named by its codename.
debian_version() {
  case $1 in
    buster) echo 10 ;;
    bullseye) echo 11 ;;
    bookworm) echo 12 ;;
    trixie) echo 13 ;;
    forky) echo 14 ;;
    *)
      echo "debian_version: no version known for the Debian release $1" >&2
      return 1
      ;;
  esac
}

# The publisher's public key as the release ships it: NAME.asc, armoured,
# and NAME.gpg, a binary keyring for apt's signed-by.
PUBLIC_KEY_NAME=metering-heartbeat-archive-key

# The values the tests fill into the keys of [Event] that the packaged sample
# leaves to the operator, as KEY=VALUE for fill_in_sample (tests/shared.bash).
SAMPLE_IDENTITY=(MeteredResourceZOK=res-cluster-0000 CreatorZOK=res-user-0000
  EnvironmentZOK=res-env-0000 MeteredResourceName=sample-cluster ServiceType=ARBORIX
  ServiceVersion=1.0.0 ServiceConfiguration=SPARK InstanceID=i-00000000000000000
  InstanceType=unknown InstanceIP=127.0.0.1)

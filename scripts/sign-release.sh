#!/usr/bin/env bash
# Makes the release folder RELEASE an apt and a dnf repository and signs it.
# Works over whatever .deb and .rpm files the folder holds, of any number and
# architecture:
#
# - the RPMs are signed (rpmsign);
# - a flat apt repository: Packages, Packages.gz and Release, signed inline
#   (InRelease) and detached (Release.gpg);
# - a dnf repository: repodata/ (createrepo_c), with repomd.xml signed
#   detached and ASCII-armoured (repodata/repomd.xml.asc);
# - the publisher's public key, ASCII-armoured (for rpm --import and dnf's
#   gpgkey=) and as a binary keyring (for apt's signed-by=);
# - SHA256SUMS of every other file, signed detached (SHA256SUMS.asc).
#
# The key is the publisher's: METERING_HEARTBEAT_SIGNING_KEY names it (a
# fingerprint, or anything else gpg takes to select one secret key) in the
# keyring of GNUPGHOME (by default ~/.gnupg). Without the variable the
# indexes and SHA256SUMS are made all the same, and nothing is signed: the
# script says so in one line. Every index is made from the files alone, with
# the last commit's time: only the signatures differ between two runs. The
# indexes are made by the tools of the tools root of BUILD_DIR (default
# build; scripts/release-common.sh), whatever the host's versions write.
#
# A COMMAND given after the folder runs (in the checkout) once the RPMs are signed and
# before the indexes and SHA256SUMS are made: what records the packages'
# bytes (the SBOM) sees them as delivered.
#
# usage: [BUILD_DIR=DIR] sign-release.sh RELEASE [-- COMMAND [ARG ...]]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh

if [ $# -lt 1 ] || [ ! -d "$1" ] || { [ $# -gt 1 ] && [ "$2" != -- ]; }; then
  echo "usage: $0 RELEASE-FOLDER [-- COMMAND [ARG ...]]" >&2
  exit 2
fi
release=$(realpath "$1")
build_dir=$(realpath -m "${BUILD_DIR:-build}")
# The index tools, run in the release folder.
in_release() { in_tools_root "$build_dir" "$release" "$@"; }
after_packages=("${@:3}")
epoch=$(source_date_epoch .)
key=${METERING_HEARTBEAT_SIGNING_KEY:-}
public_key=$PUBLIC_KEY_NAME

fingerprint=
if [ -n "$key" ]; then
  mapfile -t fingerprints < <(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null |
    awk -F: '$1 == "sec" { primary = 1; next } $1 == "fpr" && primary { print $10; primary = 0 }')
  if [ ${#fingerprints[@]} -ne 1 ]; then
    echo "sign-release: METERING_HEARTBEAT_SIGNING_KEY=$key selects ${#fingerprints[@]} secret keys" \
      "in ${GNUPGHOME:-~/.gnupg}, not one" >&2
    exit 1
  fi
  fingerprint=${fingerprints[0]}
fi

# Signs FILE into OUTPUT; MODE is --clearsign or --detach-sign.
sign() {
  gpg --batch --yes --quiet --local-user "$fingerprint" --digest-algo SHA512 \
    "$2" "${@:4}" --output "$3" -- "$1"
}

cd "$release"
rm -rf Packages Packages.gz Release InRelease Release.gpg repodata \
  "$public_key.asc" "$public_key.gpg" SHA256SUMS SHA256SUMS.asc
mapfile -t debs < <(find . -type f -name '*.deb' -printf '%P\n' | LC_ALL=C sort)
mapfile -t rpms < <(find . -type f -name '*.rpm' -printf '%P\n' | LC_ALL=C sort)

# The RPMs first: signing changes their bytes, which the indexes record.
# Debian's rpm calls gpg2, a name Debian does not ship. rpmsign warns of a
# standard input that is no terminal, which a passphrase-less key or a
# graphical prompt does not need.
if [ -n "$fingerprint" ] && [ ${#rpms[@]} -gt 0 ]; then
  rpmsign --addsign --define "_gpg_name $fingerprint" --define "__gpg $(command -v gpg)" \
    "${rpms[@]}" 2>&1 >/dev/null | { grep -v 'Could not set GPG_TTY' || true; } >&2
fi

[ ${#after_packages[@]} -eq 0 ] || (cd "$repo" && "${after_packages[@]}")

if [ ${#debs[@]} -gt 0 ]; then
  in_release apt-ftparchive packages . >Packages
  in_release gzip -9n <Packages >Packages.gz
  architectures=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Architecture; done |
    LC_ALL=C sort -u | paste -sd ' ' -)
  in_release apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=metering-heartbeat \
    -o APT::FTPArchive::Release::Label=metering-heartbeat \
    -o APT::FTPArchive::Release::Suite=stable \
    -o APT::FTPArchive::Release::Architectures="$architectures" \
    release . >"$release.Release"
  # apt-ftparchive dates the file now; the release's time is the commit's.
  sed "s/^Date: .*/Date: $(LC_ALL=C date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')/" \
    "$release.Release" >Release
  rm "$release.Release"
fi

if [ ${#rpms[@]} -gt 0 ]; then
  # createrepo_c records each file's time. Its default compression changed
  # to zstd in Debian 13, which older dnf cannot read: gzip is read by all,
  # whichever release the tools root follows.
  touch -d "@$epoch" -- "${rpms[@]}"
  in_release createrepo_c --quiet --no-database --general-compress-type=gz \
    --revision "$epoch" --set-timestamp-to-revision .
fi

# SHA256SUMS: every file of the folder, those below repodata/ included, but
# itself and its signature.
write_checksums() {
  find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.asc -printf '%P\n' | LC_ALL=C sort |
    xargs -r -d '\n' sha256sum -- >"$release.SHA256SUMS"
  mv "$release.SHA256SUMS" SHA256SUMS
}

if [ -z "$fingerprint" ]; then
  write_checksums
  echo "sign-release: METERING_HEARTBEAT_SIGNING_KEY is not set: nothing in $release is signed" \
    "(docs/installing.md, Signing the release)" >&2
  exit 0
fi

if [ -f Release ]; then
  sign Release --clearsign InRelease
  sign Release --detach-sign Release.gpg
fi
[ ! -f repodata/repomd.xml ] || sign repodata/repomd.xml --detach-sign repodata/repomd.xml.asc --armor
gpg --batch --export --export-options export-minimal --armor --output "$public_key.asc" -- "$fingerprint"
gpg --batch --export --export-options export-minimal --output "$public_key.gpg" -- "$fingerprint"
write_checksums
sign SHA256SUMS --detach-sign SHA256SUMS.asc --armor
echo "sign-release: $release signed with the key $fingerprint"

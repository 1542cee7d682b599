#!/usr/bin/env bash
# Runs COMMAND with a signing key of its own: a fresh passphrase-less key in
# the keyring FOLDER (made anew, everything in it before is removed), named
# to COMMAND as a publisher's key is, by GNUPGHOME and
# METERING_HEARTBEAT_SIGNING_KEY. The tests sign the release with it; a real
# release is signed with the publisher's key (docs/installing.md). Its
# gpg-agent is ended when COMMAND ends.
#
# usage: with-throwaway-key.sh FOLDER COMMAND [ARG ...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 FOLDER COMMAND [ARG ...]" >&2
  exit 2
fi
GNUPGHOME=$(realpath -m "$1")
export GNUPGHOME
shift
rm -rf "$GNUPGHOME"
mkdir -p "$(dirname "$GNUPGHOME")"
mkdir -m 0700 "$GNUPGHOME"
trap 'gpgconf --kill all' EXIT
gpg --batch --quiet --passphrase '' \
  --quick-gen-key 'metering-heartbeat throw-away test key <throwaway@metering-heartbeat.invalid>' \
  rsa3072 sign never
METERING_HEARTBEAT_SIGNING_KEY=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null |
  awk -F: '$1 == "fpr" { print $10; exit }')
export METERING_HEARTBEAT_SIGNING_KEY
"$@"

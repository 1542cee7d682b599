# shellcheck shell=bash
# The helpers every bats suite shares, sourced by the suites' own .bash files
# (tests/package/package.bash, tests/release/artefacts.bash,
# tests/system/system.bash): the one file a pattern names, waiting for a
# condition, the packaged sample configuration filled in, and a byte of a
# file changed.

# Prints the one file that the glob PATTERN matches. No match or more than
# one is an error that names the pattern and what it found, so that a stale
# or missing build is never taken for the one under test; HINT (optional)
# says what makes the file.
one_file() {
  local matches
  mapfile -t matches < <(compgen -G "$1" | LC_ALL=C sort)
  if [ ${#matches[@]} -ne 1 ]; then
    echo "expected one file matching $1${2:+ ($2)}, found ${#matches[@]}: ${matches[*]}" >&2
    return 1
  fi
  echo "${matches[0]}"
}

# Runs COMMAND... every tenth of a second until it succeeds, for SECONDS at
# most; after the bound, the status of a last try (non-zero when it still
# fails). The command may be a function, which runs in this shell.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      "$@"
      return
    fi
    sleep 0.1
  done
}

# The values the tests fill into the keys of [Event] that the packaged sample
# leaves to the operator: SAMPLE_IDENTITY, with the other facts of the
# delivery.
# shellcheck source=scripts/delivery-facts.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/delivery-facts.sh"

# Copies a configuration from standard input to standard output with each
# KEY=VALUE given set: the line "KEY = ..." or the commented-out "#KEY = ..."
# of the sample becomes "KEY = VALUE". An empty VALUE leaves the key empty.
fill_in_sample() {
  local edits=(-e '') pair key value
  for pair in "$@"; do
    key=${pair%%=*} value=${pair#*=}
    value=${value//\\/\\\\} value=${value//|/\\|} value=${value//&/\\&}
    edits+=(-e "s|^#\\?$key *=.*|$key = $value|")
  done
  sed "${edits[@]}"
}

# Changes the byte at OFFSET of FILE into another one (its value plus one), in
# place: a file that a test tampers with always differs from the original.
change_byte() {
  local file=$1 offset=$2 value
  value=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
  [ -n "$value" ] || {
    echo "change_byte: $file has no byte at offset $offset" >&2
    return 1
  }
  # shellcheck disable=SC2059 # the format is the octal escape of the new byte
  printf "\\$(printf %03o $(((value + 1) % 256)))" |
    dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

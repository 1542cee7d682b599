#!/usr/bin/env bash
# Makes every Debian root of the build and its tests (every_root in
# scripts/release-common.sh) in BUILD_DIR/roots (default build/roots), all at
# once: each mostly waits for the mirror, so together they take about as long
# as the slowest alone. Roots already made are kept. Each one's output goes to
# BUILD_DIR/roots/<command>.out, shown when it fails. Needs root and
# debootstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/release-common.sh
. scripts/release-common.sh
build_dir=$(realpath -m "${1:-build}")
mkdir -p "$build_dir/roots"

started=$SECONDS
declare -A jobs
while read -r -a command; do
  output=$build_dir/roots/$(
    IFS=-
    echo "${command[*]}"
  ).out
  "${command[@]:0:1}" "$build_dir" "${command[@]:1}" >"$output" 2>&1 &
  jobs[$!]=$output
done < <(every_root)

failures=0
for pid in "${!jobs[@]}"; do
  if ! wait "$pid"; then
    tail -n 20 "${jobs[$pid]}" >&2
    echo "make-roots: failed; the whole output is ${jobs[$pid]}" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "make-roots: every root is ready in $build_dir/roots ($((SECONDS - started)) s)"

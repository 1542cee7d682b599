#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR (default build-asan, made by
# scripts/sanitizer-tests.sh asan) for a short, bounded time from its seed
# corpus in tests/fuzz/corpus/<target>/, inside the private network namespace.
# New inputs go to a scratch corpus, so the checked-in seeds stay as they are.
# A crash leaves its input in BUILD_DIR/fuzz-artifacts/ and fails the run;
# turn it into a regression case of the unit tests.
# FUZZ_SECONDS sets the time per target (default 20); JOBS targets run at
# once (default: one a core), each on one core, so each gets its full time.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-asan}
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}
artifacts=$build_dir/fuzz-artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The GCP extraction resolves the machine's own name when the address answer
# is empty. Named localhost, the targets find it in /etc/hosts on any machine
# and never ask a name server; the name is changed only in a UTS namespace of
# their own, never the machine's.
# shellcheck disable=SC2016
named_localhost='[ "$(readlink /proc/self/ns/uts)" = "$(readlink /proc/1/ns/uts)" ] ||
  hostname localhost; exec "$@"'

# Runs target $1, leaving its output in $scratch/$1.log and its exit status
# in $scratch/$1.status.
fuzz_target() {
  local name=$1 seeds=tests/fuzz/corpus/$1 status=0
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/$name-")
  [ -f "tests/fuzz/$name.dict" ] && options+=(-dict="tests/fuzz/$name.dict")
  mkdir -p "$scratch/$name"
  ./scripts/in-private-network.sh sh -c "$named_localhost" sh \
    "$build_dir/$name" "${options[@]}" "$scratch/$name" "$seeds" >"$scratch/$name.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$name.status"
}

names=()
for source in tests/fuzz/*_fuzzer.cc; do
  names+=("$(basename "$source" .cc)")
done
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  echo "fuzz: $name for ${seconds}s"
  fuzz_target "$name" &
done
wait

passed=0
failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$scratch/$name.status")" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz: $name"
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$scratch/$name.log" || true
  else
    failed=$((failed + 1))
    tail -n 60 "$scratch/$name.log" >&2
    echo "FAILED: $name (input in $artifacts/)" >&2
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Builds the tests with clang under sanitizers, each variant in its own build
# folder, and runs them inside the private network namespace:
#   asan: every unit and end-to-end test (and the program they start) under
#         AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, in
#         build-asan, which also holds the fuzz targets (scripts/fuzz-tests.sh);
#   tsan: the tests of the code that runs on several threads under
#         ThreadSanitizer, in build-tsan.
# Any report fails the run: the sanitizers stop at the first one and write it
# to a file, so a report in a program that a test started is caught too,
# whatever that test checks. Usage: sanitizer-tests.sh [asan|tsan]... (default both)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

# Test executables (tests/**/NAME.cc) whose code under test runs on several threads.
tsan_tests=(diagnostics_test diagnostics_writer_test heartbeat_writer_sharing_test tick_timer_test
  tick_timer_keep_alive_test termination_signal_test metering_heartbeat_producer_test
  heartbeat_e2e_test surroundings_e2e_test metadata_lookup_test metadata_fetch_test
  hostile_answer_test)

# Sanitizer builds are Debug with -O1: far quicker to run than -O0 and still
# with exact stack traces. Clang warns about things gcc does not; the Release
# build holds the line on warnings, so they are not errors here. Debian's
# hardening flags stay off: _FORTIFY_SOURCE's checked copies of the string
# functions would hide accesses from AddressSanitizer.
configure() {
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DMETERING_HEARTBEAT_BUILD_BENCH=OFF -DMETERING_HEARTBEAT_WARNINGS_AS_ERRORS=OFF \
    -DMETERING_HEARTBEAT_DEBIAN_HARDENING=OFF \
    "$@" >/dev/null
}

# Fails, printing them, when the sanitizers wrote any report into $1.
no_reports() {
  local reports=$1
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    for report in "$reports"/*; do
      echo "--- $report" >&2
      cat "$report" >&2
    done
    return 1
  fi
}

run_asan() {
  local dir=build-asan reports
  # fuzzer-no-link adds the coverage hooks that the fuzz targets in this build
  # need; the tests only pay a small cost for them.
  configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link" \
    -DMETERING_HEARTBEAT_FUZZING=ON
  cmake --build "$dir" -j "$jobs"
  reports=$(mktemp -d)
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    ./scripts/in-private-network.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" || {
    no_reports "$reports"
    return 1
  }
  no_reports "$reports"
}

run_tsan() {
  local dir=build-tsan reports status=0 name
  if [ ${#tsan_tests[@]} -eq 0 ]; then
    echo "tsan: no tests listed"
    return 0
  fi
  configure "$dir" "-fsanitize=thread"
  cmake --build "$dir" -j "$jobs" --target metering-heartbeat "${tsan_tests[@]}"
  reports=$(mktemp -d)
  # ThreadSanitizer keeps its own handler in front of the program's, so a
  # signal that the start-up handler raises again ends the program with
  # 128 + its number instead of by the signal: what start-up signals end is
  # checked by the other runs, the threads here.
  local filter='--gtest_filter=-HeartbeatEndToEndTest.ASignalWhileTheLookupRetries*'
  for name in "${tsan_tests[@]}"; do
    echo "tsan: $name"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
      ./scripts/in-private-network.sh "$dir/$name" --gtest_brief=1 "$filter" || status=1
  done
  no_reports "$reports" || status=1
  return $status
}

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(asan tsan)
for variant in "${variants[@]}"; do
  case $variant in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *)
      echo "unknown variant: $variant" >&2
      exit 2
      ;;
  esac
done

#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the normal build, the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency tests and the end-to-end
# roads under ThreadSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

# The tests mostly wait on protocol timers, so the next variant builds beside them, at a lower
# priority than the tests; its output is shown when it is done.
build_log=$(mktemp)
build_pid=
trap '[ -n "$build_pid" ] && kill "$build_pid" 2>/dev/null; rm -f "$build_log"' EXIT
build_beside() {
  ( nice -n 10 env "$@" >"$build_log" 2>&1 ) &
  build_pid=$!
}
build_done() {
  local rc=0
  wait "$build_pid" || rc=$?
  build_pid=
  step "$1"
  cat "$build_log"
  return $rc
}

step "release build"
./scripts/build.sh release
step "release tests (the asan+ubsan build runs beside them)"
build_beside ./scripts/build.sh asan
ctest --test-dir build/release -j"$jobs" --output-on-failure
build_done "asan+ubsan build"

step "asan+ubsan tests (the tsan build runs beside them)"
build_beside TARGETS=concurrency_tests ./scripts/build.sh tsan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure
build_done "tsan build"

step "tsan concurrency tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan.supp \
  ctest --test-dir build/tsan -L concurrency -j"$jobs" --output-on-failure

step "fuzzing (${FUZZ_SECONDS}s per target)"
./scripts/fuzz.sh build/asan "$FUZZ_SECONDS"

step "all tests passed"

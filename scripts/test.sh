#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the normal build, the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency tests under
# ThreadSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

step "release build"
./scripts/build.sh release
step "release tests"
ctest --test-dir build/release -j"$jobs" --output-on-failure

step "asan+ubsan build"
./scripts/build.sh asan
step "asan+ubsan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure

step "tsan build"
./scripts/build.sh tsan
step "tsan concurrency tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -L concurrency -j"$jobs" --output-on-failure

step "fuzzing (${FUZZ_SECONDS}s per target)"
./scripts/fuzz.sh build/asan "$FUZZ_SECONDS"

step "all tests passed"

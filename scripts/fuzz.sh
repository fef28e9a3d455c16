#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a bounded time, several at once.
# usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}; seconds=${2:-60}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
pids=(); names=()
for exe in "$build"/bin/*_fuzz; do
  name=$(basename "$exe" _fuzz)
  mkdir -p "$work/$name"
  seeds=tests/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=""
  ( ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$work/$name/crash-" "$work/$name" $seeds >"$work/$name.log" 2>&1 ) &
  pids+=($!); names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
fail=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: ok ($(grep -Eo 'Done [0-9]+ runs' "$work/${names[$i]}.log" | tail -1))"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -60 "$work/${names[$i]}.log"; fail=1
  fi
done
exit $fail

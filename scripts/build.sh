#!/usr/bin/env bash
# Configures and builds one variant into build/<variant>:
#   release  g++, warnings on, benchmarks built
#   asan     clang, AddressSanitizer + UndefinedBehaviorSanitizer, libFuzzer targets, assertions
#            (-O1: the sanitizer's own advice, and far quicker to build than -O2)
#   tsan     g++, ThreadSanitizer (line tables only: enough for its reports, quicker to build)
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}; shift || true
jobs=${JOBS:-$(nproc)}
case "$variant" in
  release) args=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  asan)    args=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTESK_SANITIZE=address -DTESK_FUZZ=ON -DTESK_ASSERTIONS=ON
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG") ;;
  tsan)    args=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTESK_SANITIZE=thread
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG") ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
# A compiler cache speeds up rebuilds where one is installed; the build does not need it.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$variant" -G Ninja "${args[@]}" "$@" >/dev/null
# TARGETS (optional) builds only those targets, e.g. TARGETS=concurrency_tests.
cmake --build "build/$variant" -j"$jobs" ${TARGETS:+--target $TARGETS}

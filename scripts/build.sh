#!/usr/bin/env bash
# Configures and builds one variant into build/<variant>:
#   release  g++, warnings on, benchmarks built
#   asan     clang, AddressSanitizer + UndefinedBehaviorSanitizer, libFuzzer targets, assertions
#   tsan     g++, ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}; shift || true
jobs=${JOBS:-$(nproc)}
case "$variant" in
  release) args=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  asan)    args=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTESK_SANITIZE=address -DTESK_FUZZ=ON -DTESK_ASSERTIONS=ON) ;;
  tsan)    args=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTESK_SANITIZE=thread) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
# A compiler cache speeds up rebuilds where one is installed; the build does not need it.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$variant" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "build/$variant" -j"$jobs"

#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [release|asan|all]  (default: all)
#   build/release  optimised build (the demo and the benchmarks use it)
#   build/asan     debug build under AddressSanitizer and UndefinedBehaviorSanitizer (the tests use it)
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"
jobs="${VERROW_JOBS:-$(nproc)}"

configure_and_build() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
}

case "$which" in
  release|all) configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DVERROW_TESTS=OFF ;;&
  asan|all)    configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DVERROW_SANITIZE=ON -DVERROW_BENCH=OFF ;;
  release) ;;
  *) echo "usage: scripts/build.sh [release|asan|all]" >&2; exit 2 ;;
esac

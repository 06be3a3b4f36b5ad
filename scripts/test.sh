#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test under
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails on any error, and (through the
# build's check_layers target) on an include against the modules' directions.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 300 "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and shows the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
build/release/src/main/verrow --help

#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset ci
cmake --build --preset ci
ctest --preset ci --parallel 4

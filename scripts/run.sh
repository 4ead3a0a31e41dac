#!/usr/bin/env bash
# Installs what is missing, builds tweem optimised, and runs it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/tweem

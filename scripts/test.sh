#!/usr/bin/env bash
# Installs what the tests need, then: checks that the code is laid out as .clang-format
# says, fuzzes the key decoder and the reply reader for a short while, runs the threaded
# tests under ThreadSanitizer and every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, and last builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

# The layout of the code, as .clang-format says (`clang-format -i` on a file puts it right).
find alert console tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

scripts/fuzz.sh 30

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset asan
cmake --build --preset asan
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" ctest --preset asan --parallel 4

cmake --preset ci
cmake --build --preset ci
ctest --preset ci --parallel 4

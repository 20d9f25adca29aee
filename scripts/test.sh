#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build and once built
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
ctest --test-dir build -j "$(nproc)" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANDELLE_SANITIZE=ON -DORVANDELLE_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
ctest --test-dir build-asan -j "$(nproc)" --output-on-failure

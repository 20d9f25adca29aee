#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build and once built
# with AddressSanitizer and UndefinedBehaviorSanitizer. Both builds share the
# lean OpenCV in build-deps/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANDELLE_JOBS:-$(nproc)}
scripts/setup.sh test
ctest --test-dir build -j "$jobs" --output-on-failure

scripts/setup.sh test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANDELLE_SANITIZE=ON
ctest --test-dir build-asan -j "$jobs" --output-on-failure

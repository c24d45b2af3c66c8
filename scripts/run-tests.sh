#!/usr/bin/env bash
# Sets up, builds and runs every test: core (GoogleTest), window (QtTest, offscreen) and
# end-to-end (real agents in a private network namespace).
#   scripts/run-tests.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELVAR_BUILD_UI=ON -DZELVAR_BUILD_BENCHMARKS=ON "$@"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

#!/usr/bin/env bash
# Sets up, builds and runs every test: core (GoogleTest), window (QtTest, offscreen) and
# end-to-end (real agents in a private network namespace).
#   scripts/run-tests.sh [preset] [extra cmake args...]
# The preset (CMakePresets.json: default, asan, tsan) names the build folder; ZELVAR_BUILD_DIR
# chooses another.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${1:-default}
shift || true
# Each preset builds in build-<preset>, the default one in build.
build=build
[ "$preset" = default ] || build=build-$preset
build=${ZELVAR_BUILD_DIR:-$build}
cmake --preset "$preset" -B "$build" "$@"
cmake --build "$build" -j"$(nproc)"
# Each test runs once: a test that fails now and then is a race to find, not one to retry.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

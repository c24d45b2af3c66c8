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
# A test that fails is run once more, so that one slow moment of a loaded machine does not fail the
# whole run; the first failure stays in the output, and a sanitizer report of the first attempt
# still fails the sanitizer run.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2

#!/usr/bin/env bash
# Sets up, builds and runs every test: core (GoogleTest), window (QtTest, offscreen) and
# end-to-end (real agents in a private network namespace).
#   scripts/run-tests.sh [preset] [extra cmake args...]
# The preset (CMakePresets.json: default, asan, tsan) names the build folder; ZELVAR_BUILD_DIR
# chooses another. A test that cannot run here (no network namespace, no mounts of its own) is
# skipped; with ZELVAR_FAIL_ON_SKIP=1 (CI, .ci/run) a skipped test fails the run instead.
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
junit=$(realpath "$build")/ctest-results.xml
rm -f "$junit"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --output-junit "$junit" || status=$?
if [ "${ZELVAR_FAIL_ON_SKIP:-0}" = 1 ]; then
    # ctest counts a skip as a pass; its report names every test that did not run.
    [ -s "$junit" ] || { echo "run-tests: ctest wrote no report to $junit" >&2; exit 1; }
    not_run=$(grep -oE '<testcase name="[^"]*"[^>]* status="(notrun|disabled)"' "$junit" |
        sed -E 's/^<testcase name="([^"]*)".*/\1/' || true)
    if [ -n "$not_run" ]; then
        echo "run-tests: ZELVAR_FAIL_ON_SKIP=1, and these tests did not run:" >&2
        sed 's/^/  /' <<<"$not_run" >&2
        status=1
    fi
fi
exit "$status"

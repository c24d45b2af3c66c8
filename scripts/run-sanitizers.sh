#!/usr/bin/env bash
# Builds and runs the tests a second time under sanitizers, each build beside the normal one:
#   address: AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite (core, window, end to
#            end) in build-asan;
#   thread:  ThreadSanitizer, the core and end-to-end tests (every test with threads of ours; the
#            window is left out) in build-tsan.
# Any report fails: the process that makes it stops at once, which fails its test, and every
# report of every process (also of an agent whose end a test does not look at) goes to a folder
# that must stay empty. The code runs slower there: ZELVAR_TEST_TIME_SCALE widens the margins of
# the tests' time bounds (tests/support/TimeBounds.h), 2 under ASan, 4 under TSan.
#   scripts/run-sanitizers.sh [address] [thread]
# ZELVAR_ASAN_BUILD_DIR and ZELVAR_TSAN_BUILD_DIR choose other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

reports=$(mktemp -d "${TMPDIR:-/tmp}/zelvar-sanitizer-reports.XXXXXX")
failed=()

# Prints and counts the reports a run left; true when there were none.
no_reports() {
    local found=0
    for report in "$reports"/*; do
        [ -e "$report" ] || continue
        found=1
        echo "---- sanitizer report $report" >&2
        cat "$report" >&2
    done
    rm -f "$reports"/*
    [ "$found" -eq 0 ]
}

run() {
    local preset=$1 build=$2
    echo "run-sanitizers: $preset in $build"
    local status=0
    ZELVAR_BUILD_DIR="$build" scripts/run-tests.sh "$preset" || status=$?
    no_reports || status=1
    return "$status"
}

for kind in "${kinds[@]}"; do
    case "$kind" in
        address)
            (
                export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:log_path=$reports/asan"
                export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
                export ZELVAR_TEST_TIME_SCALE=2
                run asan "${ZELVAR_ASAN_BUILD_DIR:-build-asan}"
            ) || failed+=(address)
            ;;
        thread)
            (
                export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
                export ZELVAR_TEST_TIME_SCALE=4
                run tsan "${ZELVAR_TSAN_BUILD_DIR:-build-tsan}"
            ) || failed+=(thread)
            ;;
        *)
            echo "usage: $0 [address] [thread]" >&2
            exit 2
            ;;
    esac
done
rmdir "$reports" 2>/dev/null || true

if [ ${#failed[@]} -gt 0 ]; then
    echo "run-sanitizers: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "run-sanitizers: ${kinds[*]}: all tests passed, no sanitizer report"

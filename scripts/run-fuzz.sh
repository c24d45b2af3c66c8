#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. Fails on any crash, sanitizer report,
# broken property, hang or runaway memory; the input that caused it is kept in the findings folder.
#   scripts/run-fuzz.sh [seconds-per-target] [target...]
# Targets: discovery_answer power_answer agent_request device_cache (default: all).
# ZELVAR_FUZZ_SECONDS sets the default time (60 s); ZELVAR_FUZZ_BUILD_DIR the build (build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds=${1:-${ZELVAR_FUZZ_SECONDS:-60}}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(discovery_answer power_answer agent_request device_cache)
build=${ZELVAR_FUZZ_BUILD_DIR:-build-fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

# Working corpora grow here; the committed seeds are only read.
work="$build/fuzz-run"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The cache target writes a database per input; memory-backed files keep it fast.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/zelvar-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
summary=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/fuzz_$target"
    seeds="fuzz/corpus/$target"
    [ -x "$binary" ] && [ -d "$seeds" ] || { echo "run-fuzz: no target '$target'" >&2; exit 2; }
    max_len=2048
    # A seed database file of 512-byte pages is 1.5 KiB; leave room for more rows and pages.
    [ "$target" = device_cache ] && max_len=4096
    rm -rf "${work:?}/$target"
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    log="$work/$target/log"
    echo "run-fuzz: $target for ${seconds}s (max_len $max_len)"
    status=0
    TMPDIR="$scratch" "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target/findings/" \
        "$work/$target/corpus" "$seeds" >"$log" 2>&1 || status=$?
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    runs=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([^ ]*\).*/cov: \1 ft: \2 corp: \3/p' \
        <<<"$done_line")
    if [ "$status" -ne 0 ] || [ -z "$done_line" ]; then
        failed+=("$target")
        summary+=("$target: FAILED (exit $status), findings in $work/$target/findings/")
        echo "---- last lines of $log" >&2
        tail -40 "$log" >&2
    else
        summary+=("$target: ${runs:-?} runs in ${seconds}s, $cov")
    fi
done

echo "run-fuzz: results"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "run-fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
    exit 1
fi

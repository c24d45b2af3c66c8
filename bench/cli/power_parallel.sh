#!/usr/bin/env bash
# zelvar power off over 1,000 cached devices of which 100 never answer, with each --parallel
# value given (default "256 1"), and over 1,000 answering devices at the default. With OLD_BUILD,
# the same runs of that build's zelvar follow (at its default of 16 and the values given), for
# figures side by side. Prints each run's wall time. Only inside a private namespace:
#   scripts/netns-run.sh -- bench/cli/power_parallel.sh BUILD_DIR ["256 1"] [OLD_BUILD]
set -eu
build=$(realpath "${1:-build}")
modes=${2:-"256 1"}
old=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
"$build/agent/zelvar-agent" --prefix P --count 1000 --address 127.0.10.1 --ready-file r1 &
"$build/agent/zelvar-agent" --prefix Q --count 100 --address 127.0.20.1 --power-silent \
    --ready-file r2 &
for _ in $(seq 300); do [ -e r1 ] && [ -e r2 ] && break; sleep 0.1; done

# Device i (from 0) of an agent is at its first address + i.
devices() {  # prefix first-octet3 count
    for i in $(seq 0 $(($3 - 1))); do
        printf '%s%04d,127.0.%d.%d,,,2.0.1,,\n' "$1" $((i + 1)) $(($2 + (i + 1) / 256)) $(((i + 1) % 256))
    done
}
header="serial,ip,manufacturer,model,agent_version,tags,last_activity"
{ echo "$header"; devices P 10 900; devices Q 20 100; } > mixed.csv
{ echo "$header"; devices P 10 1000; } > answering.csv

run() {  # zelvar label csv parallel
    rm -f cache.db
    "$1" --cache cache.db import "$3" > /dev/null
    local start end rc=0
    start=$(date +%s.%N)
    "$1" --cache cache.db --json power off --all --parallel "$4" > out.json || rc=$?
    end=$(date +%s.%N)
    printf '%-40s --parallel %-3s %8.2f s  exit %d  %s  %s stored\n' "$2" "$4" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$rc" \
        "$(grep -o '"succeeded":[0-9]*,"failed":[0-9]*' out.json)" \
        "$(grep -o '"stored":true' out.json | wc -l)"
}
echo "== $build"
run "$build/cli/zelvar" "1000 answering" answering.csv 256
for p in $modes; do run "$build/cli/zelvar" "1000 of which 100 never answer" mixed.csv "$p"; done
if [ -n "$old" ]; then
    echo "== $old"
    run "$old/cli/zelvar" "1000 answering" answering.csv 16
    for p in 16 $modes; do
        run "$old/cli/zelvar" "1000 of which 100 never answer" mixed.csv "$p"
    done
fi

#!/usr/bin/env bash
# zelvar scan with a /20 target (4,094 unicast requests besides the broadcasts) and zelvar refresh
# of 1,000 cached devices of which 100 never answer. Prints each run's wall time; exits with 1 when
# a run missed its goal (docs/cli.md: the scan within 10.5 s, the refresh within 3.5 s) or failed.
# Only inside a private namespace:
#   scripts/netns-run.sh -- bench/cli/targets_refresh.sh BUILD_DIR
set -eu
build=$(realpath "${1:-build}")
work=$(mktemp -d)
agents=()
trap 'kill "${agents[@]}" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
"$build/agent/zelvar-agent" --prefix P --count 900 --address 127.0.10.1 --ready-file r1 &
agents+=($!)
"$build/agent/zelvar-agent" --prefix Q --count 100 --address 127.0.20.1 --silent \
    --ready-file r2 &
agents+=($!)
for _ in $(seq 300); do [ -e r1 ] && [ -e r2 ] && break; sleep 0.1; done
[ -e r1 ] && [ -e r2 ] || { echo "the agents did not start" >&2; exit 1; }

seconds() { echo "$2 - $1" | bc; }
missed=0
# goal NAME SECONDS LIMIT: says MISSED and counts it when SECONDS is above LIMIT.
goal() {
    if [ "$(echo "$2 > $3" | bc)" = 1 ]; then
        echo "$1: MISSED the goal of $3 s" >&2
        missed=$((missed + 1))
    fi
}

# The /20 covers 127.0.16.0 to 127.0.31.255: the 100 silent devices and 3,994 addresses that only
# the first agent's wildcard socket hears, where each of its 900 devices answers every request: a
# flood far past the answer limit, which the scan reads and drops while its window runs.
start=$(date +%s.%N)
"$build/cli/zelvar" --cache scan.db --json scan --target 127.0.16.0/20 --limit 999 > scan.json
end=$(date +%s.%N)
printf '%-44s %6.2f s  %s\n' "scan --target 127.0.16.0/20 --limit 999" "$(seconds "$start" "$end")" \
    "$(grep -o '"targets":\[{[^]]*' scan.json | grep -o '"sent":[0-9]*,"errors":[0-9]*')"
goal scan "$(seconds "$start" "$end")" 10.5

device() {  # prefix first-octet3 index
    printf '%s%04d,127.0.%d.%d,,,2.0.1,,\n' "$1" "$3" $(($2 + $3 / 256)) $(($3 % 256))
}
{
    echo "serial,ip,manufacturer,model,agent_version,tags,last_activity"
    for i in $(seq 1 900); do device P 10 "$i"; done
    for i in $(seq 1 100); do device Q 20 "$i"; done
} > devices.csv
"$build/cli/zelvar" --cache refresh.db import devices.csv > /dev/null
rc=0
start=$(date +%s.%N)
"$build/cli/zelvar" --cache refresh.db --json refresh --all > refresh.json || rc=$?
end=$(date +%s.%N)
printf '%-44s %6.2f s  exit %d  %s\n' "refresh --all (1000, 100 silent)" \
    "$(seconds "$start" "$end")" "$rc" "$(grep -o '"answered":[0-9]*,"noAnswer":[0-9]*' refresh.json)"
goal refresh "$(seconds "$start" "$end")" 3.5
# The 100 silent devices make refresh exit with 1 (a device failed); anything else is a failure.
[ "$rc" = 1 ] || { echo "refresh: exit $rc, expected 1" >&2; missed=$((missed + 1)); }
[ "$missed" = 0 ]

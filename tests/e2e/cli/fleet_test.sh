#!/usr/bin/env bash
# The worked example of docs/fleet.md: two sites, each a private network namespace with its own
# agents, scanned and exported apart, then imported into one central cache.
# Usage: fleet_test.sh NETNS_RUN ZELVAR ZELVAR_AGENT
set -euo pipefail
netns_run=$1 zelvar=$2 agent=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

site() {  # name prefix count
    "$netns_run" -- bash -c '
        set -eu
        "$1" --prefix "$3" --count "$4" --address 127.0.5.1 --ready-file "ready-$2" &
        agent=$!
        for _ in $(seq 100); do [ -e "ready-$2" ] && break; sleep 0.1; done
        "$5" --cache "$2.db" --json scan > "scan-$2.json"
        "$5" --cache "$2.db" export "site-$2.csv"
        kill "$agent"; wait "$agent" || true' site "$agent" "$1" "$2" "$3" "$zelvar"
}

site a SA 3  # exits 77 (skipped) when no namespace can be made
site b SB 2

# Each site saw only its own devices. (A command under "!" never stops a script under set -e.)
grep -q '"sn":"SA0003"' scan-a.json
if grep -q '"sn":"SB' scan-a.json; then echo "site a saw site b's devices" >&2; exit 1; fi
grep -q '"sn":"SB0002"' scan-b.json
if grep -q '"sn":"SA' scan-b.json; then echo "site b saw site a's devices" >&2; exit 1; fi

"$zelvar" --cache central.db import site-a.csv
"$zelvar" --cache central.db import site-b.csv
serials=$("$zelvar" --cache central.db --json list | grep -o '"sn":"[^"]*"' | tr '\n' ' ')
expected='"sn":"SA0001" "sn":"SA0002" "sn":"SA0003" "sn":"SB0001" "sn":"SB0002" '
if [ "$serials" != "$expected" ]; then
    echo "central cache holds: $serials" >&2
    echo "expected:            $expected" >&2
    exit 1
fi
echo "fleet example: union of both sites in the central cache"

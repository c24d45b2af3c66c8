#!/usr/bin/env bash
# The datagram engine's figures, for each build folder given (say the old code's and the new, side
# by side in one run):
#   1. zelvar refresh --wait 1000 of 21 devices, one of which floods every request with garbage:
#      wall time (goal: the wait, not a multiple of it);
#   2. zelvar refresh --wait 2000 of 21 answering devices while every send to one of them fails
#      with ENOBUFS (injected with bench/cli/enobufs_shim.c): CPU time and devices answered;
#   3. zelvar power off --all --parallel 2000 over 10,000 devices of which 1,000 never answer:
#      wall time (goal: within 3.5 s).
# Exits with 1 when the last build given misses a goal. Only inside a private namespace:
#   scripts/netns-run.sh -- bench/cli/engine_figures.sh [OLD_BUILD] BUILD
set -eu
[ $# -ge 1 ] || { echo "usage: $0 [OLD_BUILD] BUILD" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
builds=()
for build in "$@"; do builds+=("$(realpath "$build")"); done
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
cc -shared -fPIC -O2 -o enobufs_shim.so "$here/enobufs_shim.c" -ldl
cc -O2 -pthread -o flood_peer "$here/flood_peer.c"
agent=${builds[0]}/agent/zelvar-agent
"$agent" --prefix P --count 20 --address 127.0.10.1 --ready-file r1 &
pids+=($!)
"$agent" --prefix A --count 9000 --address 127.1.0.1 --ready-file r2 &
pids+=($!)
"$agent" --prefix S --count 1000 --address 127.2.0.1 --power-silent --ready-file r3 &
pids+=($!)
# A device at 127.0.10.21 that answers the first request with garbage until it is stopped.
"$work/flood_peer" 127.0.10.21 16888 r4 &
pids+=($!)
for _ in $(seq 600); do [ -e r1 ] && [ -e r2 ] && [ -e r3 ] && [ -e r4 ] && break; sleep 0.1; done
[ -e r1 ] && [ -e r2 ] && [ -e r3 ] && [ -e r4 ] || { echo "the devices did not start" >&2; exit 1; }

header="serial,ip,manufacturer,model,agent_version,tags,last_activity"
{
    echo "$header"
    for i in $(seq 1 20); do printf 'P%04d,127.0.10.%d,,,2.0.1,,\n' "$i" "$i"; done
    echo "F0001,127.0.10.21,,,2.0.1,,"
} > flood.csv
{
    echo "$header"
    for i in $(seq 1 20); do printf 'P%04d,127.0.10.%d,,,2.0.1,,\n' "$i" "$i"; done
} > answering.csv
# Device i (from 1) of an agent is at its first address + i - 1.
fleet() {  # prefix first-octet2 count
    awk -v p="$1" -v o="$2" -v n="$3" 'BEGIN {
        for (i = 0; i < n; i++) printf "%s%04d,127.%d.%d.%d,,,2.0.1,,\n", p, i + 1, o, int((i + 1) / 256), (i + 1) % 256
    }'
}
{ echo "$header"; fleet A 1 9000; fleet S 2 1000; } > fleet.csv

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
missed=0
for build in "${builds[@]}"; do
    zelvar=$build/cli/zelvar
    echo "== $build"
    rm -f c1.db c2.db c3.db
    "$zelvar" --cache c1.db import flood.csv > /dev/null
    "$zelvar" --cache c2.db import answering.csv > /dev/null
    "$zelvar" --cache c3.db import fleet.csv > /dev/null

    rc=0
    start=$(date +%s.%N)
    # A build whose reads never look at the clock stays as long as the flood: 60 s at most here.
    timeout 60 "$zelvar" --cache c1.db --json refresh --all --wait 1000 > r1.json 2> e1.txt || rc=$?
    end=$(date +%s.%N)
    flood=$(seconds "$start" "$end")
    printf '%-58s %6s s  exit %d  %s\n' "refresh --wait 1000, 21 devices, one floods" "$flood" \
        "$rc" "$(grep -o '"answered":[0-9]*,"noAnswer":[0-9]*' r1.json)"

    rc=0
    ZELVAR_ENOBUFS_TO=127.0.10.2 LD_PRELOAD=$work/enobufs_shim.so /usr/bin/time -f '%U %S %e' \
        -o time.txt "$zelvar" --cache c2.db --json refresh --all --wait 2000 > r2.json 2> e2.txt || rc=$?
    read -r user sys wall < <(tail -n 1 time.txt)
    printf '%-58s %6s s  CPU %.2f s  exit %d  %s\n' \
        "refresh --wait 2000, 20 devices, ENOBUFS to one" "$wall" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rc" \
        "$(grep -o '"answered":[0-9]*,"noAnswer":[0-9]*' r2.json)"

    rc=0
    /usr/bin/time -f '%U %S %e' -o time.txt "$zelvar" --cache c3.db --json power off --all \
        --parallel 2000 > p.json 2> e3.txt || rc=$?
    grep -v "devices failed" e3.txt >&2 || true
    read -r user sys power < <(tail -n 1 time.txt)
    printf '%-58s %6s s  CPU %.2f s  exit %d  %s\n' \
        "power off --parallel 2000, 10,000 devices, 1,000 silent" "$power" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rc" \
        "$(grep -o '"succeeded":[0-9]*,"failed":[0-9]*' p.json)"
done
# The goals hold for the last build given.
if [ "$(awk -v t="$flood" 'BEGIN { print (t > 1.5) }')" = 1 ]; then
    echo "refresh under a flood: MISSED the goal of 1.5 s" >&2
    missed=1
fi
if [ "$(awk -v t="$power" 'BEGIN { print (t > 3.5) }')" = 1 ]; then
    echo "power --parallel 2000: MISSED the goal of 3.5 s" >&2
    missed=1
fi
exit "$missed"

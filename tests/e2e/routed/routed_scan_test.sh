#!/usr/bin/env bash
# zelvar scan and refresh across a router: the site's devices sit on a subnet the scanning host is
# not attached to. Runs inside scripts/netns-run.sh; builds the rest with routed_network.sh.
# Usage: routed_scan_test.sh ZELVAR ZELVAR_AGENT
set -eu
zelvar=$(realpath "$1") agent=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
. "$here/routed_network.sh"

work=$(mktemp -d)
agents=()
cleanup() {
    for pid in "${agents[@]+"${agents[@]}"}"; do kill "$pid" 2>/dev/null || true; done
    routed_network_down
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

routed_network_up
site_addresses 11 3
# nsenter runs the agent in its own process, so that its pid is the agent's.
nsenter -t "$SITE" -n -- "$agent" --prefix SITE --count 3 --address 10.2.0.11 \
    --ready-file site-ready &
agents+=($!)
# One device on the host's own network, which every scan hears.
"$agent" --serial LOCAL1 --address 127.0.3.1 --ready-file local-ready &
agents+=($!)
wait_ready site-ready local-ready

# No settings but the ones a case writes.
export XDG_CONFIG_HOME=$work/config-none
unset ZELVAR_SCAN_TARGETS ZELVAR_SCAN_LIMIT ZELVAR_DEBUG || true

serials() { jq -r '[.devices[].sn] | join(" ")' "$1"; }

# A scan lasts its 10 s window whatever it finds, so the cases of one router state run at once.
scan() {  # name [zelvar arguments...]
    local name=$1
    shift
    "$zelvar" --cache "$name.db" --json "$@" > "$name.json" 2> "$name.err" || echo $? > "$name.rc"
}
mkdir -p config-file/zelvar
printf '[discovery]\ntargets = 10.2.0.0/24\n[zelvar]\nlimit = 2\n' > config-file/zelvar/zelvar.conf
chmod 600 config-file/zelvar/zelvar.conf

scans=()
scan plain scan &
scans+=($!)
scan range scan --target 10.2.0.0/24 &
scans+=($!)
XDG_CONFIG_HOME=$work/config-file scan limited scan &
scans+=($!)
scan broadcast-dropped scan --target 10.2.0.255 &
scans+=($!)
wait "${scans[@]}"

for name in plain range limited broadcast-dropped; do
    [ ! -e "$name.rc" ] || fail "$name: exit $(cat "$name.rc"): $(cat "$name.err")"
done
[ "$(serials plain.json)" = "LOCAL1" ] || fail "plain scan found: $(serials plain.json)"
[ "$(jq '.targets | length' plain.json)" = 0 ] || fail "plain scan has targets"
[ "$(serials range.json)" = "LOCAL1 SITE0001 SITE0002 SITE0003" ] ||
    fail "range scan found: $(serials range.json)"
[ "$(jq -c '.targets[0] | [.target, .requests, .sent, .errors, .taken]' range.json)" = \
    '["10.2.0.0/24",254,254,0,3]' ] || fail "range figures: $(jq -c .targets range.json)"
# The settings file's target and limit: two answers taken in all (the local device may use both,
# heard from two local addresses), the limit told on stderr.
[ "$(jq '[.interfaces[].taken, .targets[].taken] | add' limited.json)" = 2 ] ||
    fail "limited scan took: $(jq -c '[.interfaces, .targets]' limited.json)"
[ "$(jq .limitReached limited.json)" = true ] || fail "limited scan: limit not reached"
grep -q "answer limit 2 reached" limited.err || fail "limited scan: $(cat limited.err)"
[ "$(jq -r '.targets[0].target' limited.json)" = "10.2.0.0/24" ] || fail "limited: no target"
[ "$(serials broadcast-dropped.json)" = "LOCAL1" ] ||
    fail "directed broadcast passed a router that drops them: $(serials broadcast-dropped.json)"
[ "$(jq -c '.targets[0] | [.sent, .taken]' broadcast-dropped.json)" = '[1,0]' ] ||
    fail "dropped broadcast figures: $(jq -c .targets broadcast-dropped.json)"

router_forward_broadcasts
scan broadcast scan --target 10.2.0.255
[ ! -e broadcast.rc ] || fail "broadcast: exit $(cat broadcast.rc): $(cat broadcast.err)"
[ "$(serials broadcast.json)" = "LOCAL1 SITE0001 SITE0002 SITE0003" ] ||
    fail "directed broadcast found: $(serials broadcast.json)"
[ "$(jq -c '.targets[0] | [.target, .sent, .taken]' broadcast.json)" = '["10.2.0.255",1,3]' ] ||
    fail "broadcast figures: $(jq -c .targets broadcast.json)"

# A refresh reaches the site's devices by their cached addresses and keeps their tags; a device
# that is gone does not answer.
"$zelvar" --cache range.db tag SITE0002 rack7 > /dev/null
"$zelvar" --cache range.db add GONE1 10.2.0.99 > /dev/null
rc=0
"$zelvar" --cache range.db --json refresh --all --wait 1500 > refresh.json 2> refresh.err || rc=$?
[ "$rc" = 1 ] || fail "refresh with a missing device: exit $rc: $(cat refresh.err)"
[ "$(jq -c '[.results[] | [.sn, .answered]]' refresh.json)" = \
    '[["GONE1",false],["LOCAL1",true],["SITE0001",true],["SITE0002",true],["SITE0003",true]]' ] ||
    fail "refresh results: $(cat refresh.json)"
[ "$("$zelvar" --cache range.db --json show SITE0002 | jq -r .tags)" = "rack7;" ] ||
    fail "refresh lost the tags"
rc=0
"$zelvar" --cache range.db refresh SITE0001 SITE0003 > refresh.txt 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "refresh of answering devices: exit $rc: $(cat refresh.txt)"

[ "$failures" = 0 ] || exit 1
echo "routed scan: plain, range, settings target and limit, directed broadcast, refresh"

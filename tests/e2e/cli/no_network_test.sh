#!/usr/bin/env bash
# zelvar where no local address is up: a fresh network namespace whose loopback stays down, so
# that nothing can leave it. scan ends with exit 4 and one error line, leaving the cache alone;
# power to a cached device cannot send and reports that device as failed.
# Usage: no_network_test.sh ZELVAR      Exits 77 (skipped) when no namespace can be made.
set -u
if [ "${1:-}" != --inner ]; then
    if unshare -n true 2>/dev/null; then
        flags=(-n)
    elif unshare -rn true 2>/dev/null; then
        flags=(-rn)
    else
        echo "no_network_test: cannot create a network namespace here; skipping" >&2
        exit 77
    fi
    exec unshare "${flags[@]}" -- bash "$0" --inner "$@"
fi
zelvar=$2
# Only a fresh namespace: no interface up and no IPv4 address, or nothing runs.
if [ -n "$(ip -o link show up 2>&1)" ] || [ -n "$(ip -o -4 addr show 2>&1)" ]; then
    echo "no_network_test: the namespace has an interface up; skipping" >&2
    exit 77
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$zelvar" --cache cache.db add SN1 127.0.0.1 --tags "kept;" > /dev/null || fail "add"
"$zelvar" --cache cache.db export before.csv || fail "export"

for json in "" --json; do
    rc=0
    "$zelvar" --cache cache.db $json scan > out 2> err || rc=$?
    [ "$rc" = 4 ] || fail "scan $json: exit $rc, expected 4"
    [ "$(cat err)" = "zelvar: no local IPv4 address to scan from" ] ||
        fail "scan $json: stderr: $(cat err)"
    [ "$(wc -l < err)" = 1 ] || fail "scan $json: $(wc -l < err) error lines"
    if [ -n "$json" ]; then
        # One JSON document that tells the failure, so that `scan > site.json` is never empty.
        [ "$(cat out)" = '{"error":{"exitCode":4,"message":"no local IPv4 address to scan from"}}' ] ||
            fail "scan $json: stdout: $(cat out)"
    else
        [ ! -s out ] || fail "scan $json: stdout: $(cat out)"
    fi
    # The cache is emptied only when a scan can start.
    "$zelvar" --cache cache.db export after.csv || fail "export after scan $json"
    cmp -s before.csv after.csv || fail "scan $json changed the cache"
done

rc=0
"$zelvar" --cache cache.db --json power off SN1 > out 2> err || rc=$?
[ "$rc" = 1 ] || fail "power: exit $rc, expected 1"
grep -q '"sn":"SN1"' out && grep -q '"ok":false' out && grep -q '"reason":"send-failed"' out ||
    fail "power: stdout: $(cat out)"
"$zelvar" --cache cache.db export after.csv || fail "export after power"
cmp -s before.csv after.csv || fail "a failed power command changed the cache"

[ "$failures" = 0 ] || exit 1
echo "no network: scan exits 4, power reports send-failed, the cache unchanged"

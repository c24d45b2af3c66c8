#!/usr/bin/env bash
# The window (offscreen, through fault_window_driver) and zelvar write one cache.db at the same
# time: the window powers its scanned devices over and over while zelvar adds, tags, imports,
# deletes and powers, and tags the window's devices. Afterwards every store of both is in the
# file, nothing zelvar deleted came back, and the window's power runs left zelvar's tags alone;
# the history holds one entry for every action of both that reported success, none for one that
# did not happen, and those of deleted devices.
# Only inside scripts/netns-run.sh.
# Usage: window_and_cli_test.sh FAULT_WINDOW_DRIVER ZELVAR ZELVAR_AGENT
set -u
driver=$1 zelvar=$2 agent=$3
rounds=40
work=$(mktemp -d) || exit 1
trap 'kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$agent" --prefix A --count 3 --address 127.0.5.1 --ready-file ready &
for _ in $(seq 100); do [ -e ready ] && break; sleep 0.1; done
[ -e ready ] || { echo "the agent did not start" >&2; exit 1; }

steps=(scan wait-scan report touch:scanned)
# Only the scanned devices: the window also shows what zelvar adds once it follows the file.
for _ in $(seq $rounds); do steps+=(power:A wait-power report); done
steps+=(touch:window-done await:cli-done close)
QT_QPA_PLATFORM=offscreen "$driver" "${steps[@]}" > window.out 2> window.err &
window=$!

for _ in $(seq 300); do [ -e scanned ] && break; sleep 0.1; done
[ -e scanned ] || fail "the window's scan did not end"
z() { "$zelvar" --cache cache.db "$@" > /dev/null || fail "zelvar $* exited $?"; }
# zelvar goes on for as long as the window's power runs do, so that the two overlap (at most 250
# rounds: each round's addresses end in its number).
i=0
while [ $i -lt 3 ] || { [ ! -e window-done ] && [ $i -lt 250 ]; }; do
    i=$((i + 1))
    z add "Z$i" "127.0.3.$i"
    z tag "Z$i" "z$i"
    printf 'serial,ip,manufacturer,model,agent_version,tags,last_activity\nI%d,127.0.4.%d,,,,i%d;,\n' \
        "$i" "$i" "$i" > import.csv
    z import import.csv
    z power off "A000$((i % 3 + 1))"
    z add "D$i" "127.0.2.$i"
    z delete "D$i"
    z tag "A000$((i % 3 + 1))" "t$i"
done
touch cli-done
made=$i
echo "zelvar made $made rounds of stores during the window's $rounds power runs"
wait "$window" || fail "the window ended with $?: $(cat window.out window.err)"

[ "$(grep -c '^status The 3 selected devices have been power OFF.$' window.out)" = $rounds ] ||
    fail "window: $(cat window.out)"
list=$("$zelvar" --cache cache.db --json list) || fail "list"
for i in $(seq $made); do
    grep -qF "{\"sn\":\"Z$i\",\"ip\":\"127.0.3.$i\",\"manufacturer\":\"\",\"model\":\"\",\"agentVersion\":\" \",\"tags\":\"z$i;\",\"lastActivity\":\"\"}" <<< "$list" ||
        fail "Z$i is not as zelvar stored it"
    grep -qF "{\"sn\":\"I$i\",\"ip\":\"127.0.4.$i\",\"manufacturer\":\"\",\"model\":\"\",\"agentVersion\":\"\",\"tags\":\"i$i;\",\"lastActivity\":\"\"}" <<< "$list" ||
        fail "I$i is not as imported"
done
for sn in A0001 A0002 A0003; do
    row=$(grep -o "{\"sn\":\"$sn\",\"ip\":\"127.0.5.[0-9]*\"[^}]*}" <<< "$list")
    [ -n "$row" ] || fail "$sn, scanned by the window, is gone"
    grep -q '"lastActivity":"2' <<< "$row" || fail "$sn has no last activity: $row"
done
# The last tag zelvar gave each scanned device.
for k in 1 2 3; do
    last=$made
    while [ $last -ge 1 ] && [ $((last % 3 + 1)) != $k ]; do last=$((last - 1)); done
    [ $last -ge 1 ] || continue
    row=$(grep -o "{\"sn\":\"A000$k\"[^}]*}" <<< "$list")
    grep -qF "\"tags\":\"t$last;\"" <<< "$row" || fail "A000$k lost zelvar's last tag t$last: $row"
done
grep -q '"sn":"D[0-9]' <<< "$list" && fail "a device zelvar deleted came back: $list"
count=$(grep -o '"sn":' <<< "$list" | wc -l)
[ "$count" = $((3 + 2 * made)) ] || fail "$count devices cached: $list"

# Actions that did not happen leave no entry: a refused add, a delete of an unknown device.
"$zelvar" --cache cache.db add Z1 127.0.9.9 > /dev/null 2>&1
[ $? = 2 ] || fail "a second add of Z1 was not refused"
"$zelvar" --cache cache.db delete NOPE > /dev/null 2>&1
[ $? = 1 ] || fail "a delete of an unknown device did not exit 1"

history=$("$zelvar" --cache cache.db --json history --limit 0) || fail "history"
# entries PROGRAM ACTION [SN-PATTERN [OUTCOME]]: how many the history holds.
entries() {
    grep -oE "\"program\":\"$1\",\"version\":\"[^\"]*\",\"action\":\"$2\",\"sn\":\"${3:-[^\"]*}\",\"ip\":\"[^\"]*\",\"outcome\":\"${4:-[^\"]*}\"" <<< "$history" | wc -l
}
expect() {  # count what
    [ "$1" = "$2" ] || fail "history: $1 entries of $3, expected $2"
}
expect "$(entries zelvar-utility scan)" 1 "the window's scan"
expect "$(entries zelvar-utility scan-added 'A000[123]' ok)" 3 "the devices the window's scan added"
expect "$(entries zelvar-utility power-off 'A000[123]' ok)" $((3 * rounds)) "the window's power commands"
expect "$(entries zelvar add 'Z[0-9]+' ok)" "$made" "zelvar add Z"
expect "$(entries zelvar add 'D[0-9]+' ok)" "$made" "zelvar add D"
expect "$(entries zelvar add)" $((2 * made)) "zelvar add (a refused add has none)"
expect "$(entries zelvar tag 'Z[0-9]+' ok)" "$made" "zelvar tag Z"
expect "$(entries zelvar tag 'A000[123]' ok)" "$made" "zelvar tag of the window's devices"
expect "$(entries zelvar import '' ok)" "$made" "zelvar import"
expect "$(entries zelvar delete 'D[0-9]+' ok)" "$made" "zelvar delete"
expect "$(entries zelvar delete)" "$made" "zelvar delete (an unknown device has none)"
expect "$(entries zelvar power-off 'A000[123]' ok)" "$made" "zelvar power off"
# A deleted device's history stays: D1 was added, then deleted.
d1=$("$zelvar" --cache cache.db --json history --serial D1) || fail "history --serial D1"
grep -q '"action":"delete","sn":"D1"' <<< "$d1" && grep -q '"action":"add","sn":"D1"' <<< "$d1" ||
    fail "the history of deleted D1 is not whole: $d1"
user=$(id -un)
grep -q "\"user\":\"$user\",\"host\":\"$(uname -n)\"" <<< "$history" ||
    fail "the entries do not name $user on $(uname -n)"

[ "$failures" = 0 ] || exit 1
echo "window and zelvar at once: every store of both is in the cache, every action in the history"

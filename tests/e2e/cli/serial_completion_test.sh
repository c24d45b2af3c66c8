#!/usr/bin/env bash
# Tab after a command that takes a serial number offers the cached serial numbers that start with
# what is typed, from the cache the line names, quoted for the shell and never one with a control
# character; with many matches it offers where they part; and it comes back at once, empty, when
# another process holds the whole cache file locked.
# Usage: serial_completion_test.sh ZELVAR COMPLETION
set -u
zelvar=$1
completion=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export HOME=$work XDG_CONFIG_HOME=$work/config
unset ZELVAR_CACHE ZELVAR_CACHE_DIR

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: cannot read $completion" >&2; exit 1; }

# What the completion offers for the words, the last one being the word being typed, one a line
# in the order offered.
offered() {
    COMP_WORDS=("$zelvar" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _zelvar
    [ ${#COMPREPLY[@]} = 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}

add() { "$zelvar" --quiet "$@" >/dev/null || fail "zelvar $*"; }
add add SN0001 10.0.0.1
add add SN0002 10.0.0.2
add add SN0100 10.0.0.3
add add AB7 10.0.0.4
add add 'SN 0003' 10.0.0.5
add add 'SN0004$(touch pwned)' 10.0.0.6
add add $'SN0005\e]0;title\a' 10.0.0.7
mkdir other
add --cache other/cache.db add SN9001 10.0.1.1

# words typed | what is offered, as the shell gets it, sorted and joined by ";"
cases=(
    'show SN|SN0001;SN0002;SN0004\$\(touch\ pwned\);SN0100;SN\ 0003'
    'show SN00|SN0001;SN0002;SN0004\$\(touch\ pwned\)'
    'show SN01|SN0100'
    'show AB|AB7'
    'show X|'
    'show SN0001 S|'
    'tag SN000|SN0001;SN0002;SN0004\$\(touch\ pwned\)'
    'tag SN0001 S|'
    'delete SN0001 SN000|SN0001;SN0002;SN0004\$\(touch\ pwned\)'
    'refresh --wait 500 AB|AB7'
    'power off AB|AB7'
    'power --parallel 2 reset SN01|SN0100'
    'list SN|'
    'add SN|'
    '--cache other/cache.db show SN|SN9001'
    '--cache-dir other show SN|SN9001'
    '--cache missing.db show SN|'
    '--cache-dir missing show SN|'
)
for entry in "${cases[@]}"; do
    words=${entry%%|*}
    expected=${entry#*|}
    # shellcheck disable=SC2086
    got=$(offered $words | LC_ALL=C sort | paste -sd ';')
    [ "$got" = "$expected" ] || fail "zelvar $words<Tab>: offered '$got', expected '$expected'"
done
[ -d missing ] && fail "a Tab made the folder of --cache-dir"
[ -e missing.db ] && fail "a Tab made a cache file"
[ -e pwned ] && fail "a serial number ran a command"

# Many matches: where they part, so that the shell completes only what they all share.
for i in $(seq 1000 1499); do printf 'M%s,10.1.%d.%d,,,,,\r\n' "$i" $((i / 250)) $((i % 250 + 1)); done |
    { printf 'serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n'; cat; } >many.csv
"$zelvar" --quiet --cache many.db import many.csv || fail "import many.csv"
for typed in M M1; do
    got=$(offered --cache many.db show "$typed" | paste -sd ' ')
    [ "$got" = "M10 M11 M12 M13 M14" ] || fail "500 matches of $typed: offered '$got'"
done
got=$(offered --cache many.db show M14 | wc -l)
[ "$got" = 100 ] || fail "100 matches of M14: offered $got"

# A lock over the whole file, as any program may take it: Tab must not wait out the five
# seconds a command waits for the cache.
if command -v python3 >/dev/null; then
    coproc LOCKER { python3 -c '
import fcntl, sys
f = open(sys.argv[1], "r+b")
fcntl.lockf(f, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
' cache.db; }
    read -r -u "${LOCKER[0]}" state
    if [ "$state" = locked ]; then
        start=${EPOCHREALTIME/./}
        got=$(offered show SN)
        took=$((${EPOCHREALTIME/./} - start))
        [ -z "$got" ] || fail "locked cache: offered '$got'"
        # A command waits up to five seconds for a locked cache; a Tab gives up long before.
        [ "$took" -lt 2500000 ] || fail "locked cache: the Tab took $took us"
        # The lock is real: a normal command waits for it and fails.
        "$zelvar" --quiet show SN0001 >/dev/null 2>&1 && fail "the cache was not locked"
    else
        fail "the lock was not taken"
    fi
    exec {LOCKER[1]}>&-
    wait "$LOCKER_PID"
else
    fail "python3 is missing: the lock cannot be taken"
fi

[ "$failures" = 0 ] || exit 1
echo "completion offers the cached serial numbers, safely and promptly"

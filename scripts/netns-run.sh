#!/usr/bin/env bash
# Runs a command in a private network namespace whose only interface is loopback, so that a scan
# or a power command can never reach a real network. Extra loopback addresses make more local
# interfaces:  netns-run.sh [--addr 127.0.0.2] ... -- command [args...]
# Exits with 77 (the test runner's "skipped") when no namespace can be made here.
set -u

inner=0
addrs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --inner-netns) inner=1; shift ;;
        --addr)
            [ $# -ge 2 ] || { echo "netns-run: --addr needs an address" >&2; exit 2; }
            addrs+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--addr A.B.C.D]... -- command [args...]" >&2; exit 2; }

if [ "$inner" != 1 ]; then
    # Root may unshare directly; anyone else needs a user namespace mapped to root.
    if unshare -n true 2>/dev/null; then
        flags=(-n)
    elif unshare -rn true 2>/dev/null; then
        flags=(-rn)
    else
        echo "netns-run: cannot create a network namespace here; skipping" >&2
        exit 77
    fi
    args=()
    for a in "${addrs[@]+"${addrs[@]}"}"; do args+=(--addr "$a"); done
    exec unshare "${flags[@]}" -- bash "$0" --inner-netns "${args[@]+"${args[@]}"}" -- "$@"
fi

command -v ip >/dev/null || { echo "netns-run: 'ip' (iproute2) is missing; skipping" >&2; exit 77; }
# Checked before anything is changed: if this is not a fresh namespace, touch nothing and run
# nothing. A fresh namespace may hold fallback tunnel devices (tunl0, sit0, ...); they stay down
# and carry nothing, so only an interface that is up, other than lo, gives us away.
if ip -o link show up | grep -v ': lo:' | grep -q .; then
    echo "netns-run: not in a private namespace (found an interface besides lo that is up)" >&2
    exit 1
fi
ip link set lo up || exit 77
for a in "${addrs[@]+"${addrs[@]}"}"; do
    ip addr add "$a/8" dev lo 2>/dev/null || ip addr add "$a/32" dev lo || exit 77
done
exec "$@"

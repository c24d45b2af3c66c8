#!/usr/bin/env bash
# Starts the Zelvar Utility Tool with a handful of simulated devices (zelvar-agent), all inside a
# private network namespace whose only interface is loopback: press Scan Device and see them
# found after ten seconds. Nothing leaves this machine, and your own cache.db is not touched (the
# demo keeps its cache in a temporary folder).
#   scripts/demo.sh            (build folder: build/, or $ZELVAR_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVAR_BUILD_DIR:-$root/build}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'MSG'
demo: no display found ($DISPLAY and $WAYLAND_DISPLAY are not set), so the window cannot be
shown here. Run the demo from a desktop session (it needs a local display: the private network
namespace reaches an X server through its socket in /tmp/.X11-unix, not over TCP), or run it
under a virtual display to check that it starts:

    xvfb-run -a scripts/demo.sh
MSG
    exit 1
fi
case "${DISPLAY:-}" in
    unix:* | :* | "") ;;
    *)
        echo "demo: DISPLAY=$DISPLAY is a network display, which the private network namespace" \
             "cannot reach; use a local display (such as :0)." >&2
        exit 1 ;;
esac

"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset default -B "$build" >/dev/null)
cmake --build "$build" --target zelvar-utility zelvar-agent

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar-demo.XXXXXX")
cat <<MSG
Zelvar demo: six simulated devices, cache in $work.
The window comes up minimised: restore it from the task bar, then press Scan Device.
MSG

status=0
"$root/scripts/netns-run.sh" -- bash -s -- "$build" "$work" <<'INNER' || status=$?
set -u
build=$1
work=$2
agent=$build/agent/zelvar-agent
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
start() {  # start NAME ARGS...: one agent, waited for until its sockets are bound
    local name=$1
    shift
    "$agent" "$@" --ready-file "$work/$name.ready" &
    pids+=($!)
    for _ in $(seq 1 100); do
        [ -e "$work/$name.ready" ] && return 0
        sleep 0.1
    done
    echo "demo: agent $name did not start" >&2
    return 1
}
start office --prefix ZVDEMO --count 3 --address 127.0.1.1 --model ZV-100 || exit 1
start wifi --serial ZVWIFI0001 --address 127.0.2.1 --wireless 10.20.0.5 --model ZV-200W || exit 1
start legacy --serial ZVLEGACY01 --address 127.0.3.1 --agent-version "" --model ZV-10 || exit 1
start faulty --serial ZVFAULTY01 --address 127.0.4.1 --power-status 3 || exit 1
cd "$work" && "$build/app/zelvar-utility"
INNER
rm -rf "$work"
exit "$status"

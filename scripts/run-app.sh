#!/usr/bin/env bash
# Sets up, builds and starts the Zelvar Utility Tool in the current folder, where it keeps its
# device cache (cache.db). Arguments go to the program.
#   scripts/run-app.sh            (build folder: build/, or $ZELVAR_BUILD_DIR)
# The window comes up minimised: restore it from the task bar. A scan broadcasts on every network
# this machine is attached to; to try the program without touching any network, use
# scripts/demo.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVAR_BUILD_DIR:-$root/build}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'MSG'
run-app: no display found ($DISPLAY and $WAYLAND_DISPLAY are not set), so the window cannot
be shown here. Run it from a desktop session, or under a virtual display:

    xvfb-run -a scripts/run-app.sh

To see a scan find simulated devices, without touching any network, run scripts/demo.sh
from a desktop session.
MSG
    exit 1
fi

"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset default -B "$build" >/dev/null)
cmake --build "$build" --target zelvar-utility
exec "$build/app/zelvar-utility" "$@"

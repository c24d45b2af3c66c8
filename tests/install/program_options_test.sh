#!/usr/bin/env bash
# The window program's --help, --version and bad options, run as a user would: help and version
# print without a display, a bad option is one line on stderr and exit code 2.
#   program_options_test.sh ZELVAR_UTILITY EXPECTED_VERSION_LINE
set -u
program=$1
expected_version=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

out=$(mktemp) err=$(mktemp)
# Qt warns on stderr when it has no runtime folder; give it one so stderr holds only our line.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$out" "$err" "$XDG_RUNTIME_DIR"' EXIT

# case: display ARGS... ; "none" runs with no display at all, "offscreen" with Qt's offscreen one.
run() {
    local display=$1
    shift
    if [ "$display" = none ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$out" 2>"$err"
    else
        env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" "$@" >"$out" 2>"$err"
    fi
}

# display | arguments | exit code | first line of stdout | stderr
cases=(
    "none|--help|0|Usage: zelvar-utility [options]|"
    "none|-h|0|Usage: zelvar-utility [options]|"
    "none|--version|0|$expected_version|"
    "none|-v|0|$expected_version|"
    "offscreen|--bogus|2||zelvar-utility: Unknown option 'bogus'."
    "offscreen|stray|2||zelvar-utility: unexpected argument 'stray'."
    "offscreen|--cache-dir|2||zelvar-utility: Missing value after '--cache-dir'."
)
for c in "${cases[@]}"; do
    IFS='|' read -r display args code first_line error_line <<<"$c"
    read -r -a argv <<<"$args"
    run "$display" "${argv[@]}"
    status=$?
    [ "$status" -eq "$code" ] || fail "$args: exit code $status, expected $code ($(cat "$err"))"
    [ "$(head -n 1 "$out")" = "$first_line" ] ||
        fail "$args: stdout starts '$(head -n 1 "$out")', expected '$first_line'"
    [ "$(cat "$err")" = "$error_line" ] || fail "$args: stderr '$(cat "$err")', expected '$error_line'"
done

# The help names every option of the program.
run none --help || fail "--help: exit $?"
for option in --help --version --cache-dir --user-cache-dir; do
    grep -q -- "$option" "$out" || fail "--help does not mention $option"
done

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))

#!/usr/bin/env bash
# The bash completion offers every option that `zelvar --help` and `zelvar COMMAND --help` name,
# and the actions of power after any option; the man page's SEE ALSO names only pages that the
# project installs; every installed page formats without a troff warning.
# Usage: completion_and_man_test.sh ZELVAR COMPLETION MAN_PAGE INSTALLED_PAGES...
set -u
zelvar=$1
completion=$2
man_page=$3
shift 3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: cannot read $completion" >&2; exit 1; }

# What the completion offers for the words, the last one being the word being typed.
offered() {
    COMP_WORDS=(zelvar "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _zelvar
    printf '%s\n' "${COMPREPLY[@]}"
}

# Sets HELP to the help text of `zelvar [COMMAND] --help`; a failure unless it exits with 0.
read_help() {
    local rc=0
    HELP=$("$zelvar" "$@" --help) || rc=$?
    [ "$rc" = 0 ] || fail "zelvar $* --help: exit $rc"
}

# The long options a help text lists in its Options section.
help_options() {
    sed -n '/^Options:/,/^$/p' <<< "$1" | grep -oE '^  (-[a-zA-Z],)?--[a-z-]+' |
        sed -E 's/^  (-[a-zA-Z],)?//'
}

# An empty list below would let every loop over it pass without checking anything.
read_help
global=$(help_options "$HELP")
[ -n "$global" ] || fail "no options in zelvar --help"
commands=$(sed -n '/^Subcommands:/,/^$/p' <<< "$HELP" | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "no commands in zelvar --help"
at_start=$(offered --)
[ -n "$at_start" ] || fail "nothing offered for zelvar --"
words_at_start=$(offered "")
[ -n "$words_at_start" ] || fail "nothing offered for zelvar and an empty word"
for option in $global; do
    grep -qx -- "$option" <<< "$at_start" || fail "zelvar $option is not offered"
done
for command in $commands; do
    grep -qx -- "$command" <<< "$at_start" && fail "$command offered where an option is typed"
    grep -qx -- "$command" <<< "$words_at_start" || fail "command $command is not offered"
    after_command=$(offered "$command" --)
    [ -n "$after_command" ] || fail "nothing offered for zelvar $command --"
    read_help "$command"
    command_options=$(help_options "$HELP")
    [ -n "$command_options" ] || fail "no options in zelvar $command --help"
    for option in $command_options $global; do
        [ "$option" = --version ] && continue
        grep -qx -- "$option" <<< "$after_command" || fail "zelvar $command $option is not offered"
    done
done

# The action of power, wherever it comes among the options.
for words in "power" "power --verbose" "--json power --parallel 4" "--cache-dir x power --all"; do
    # shellcheck disable=SC2086
    [ "$(offered $words "" | sort | tr '\n' ' ')" = "off reset switch " ] ||
        fail "zelvar $words: the actions are not offered"
done
# shellcheck disable=SC2046
[ -z "$(offered power off "")" ] || fail "an action is offered after the action"

# SEE ALSO: name(section) references only, each a page the project installs.
see_also=$(sed -n '/^\.SH "SEE ALSO"/,/^\.SH/p' "$man_page" | sed '1d;/^\.SH/d')
[ -n "$see_also" ] || fail "the man page has no SEE ALSO"
echo "$see_also" | grep -q / && fail "SEE ALSO names a path: $see_also"
references=$(echo "$see_also" | sed -E 's/\\-/-/g; s/^\.BR //; s/\\f[BRI]//g' |
    grep -oE '[a-z][a-z0-9._-]* *\([0-9]\)' | tr -d ' ')
[ -n "$references" ] || fail "SEE ALSO names no page: $see_also"
for reference in $references; do
    page="${reference%(*}.${reference#*(}"
    page=${page%)}
    found=no
    for installed in "$@"; do
        [ "$(basename "$installed")" = "$page" ] && found=yes
    done
    [ $found = yes ] || fail "SEE ALSO names $reference, which is not installed"
done

# Every page reads cleanly on an 80-column terminal: no "cannot adjust line" or other troff
# warning, as man shows them and lintian reports them.
if command -v groff >/dev/null; then
    for installed in "$@"; do
        warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -K utf8 -ww -rLL=80n -rLT=80n -z "$installed" 2>&1)
        [ -z "$warnings" ] || fail "$installed: troff warns: $warnings"
    done
else
    fail "groff is missing: the man pages cannot be checked"
fi

[ "$failures" = 0 ] || exit 1
echo "completion offers every option; SEE ALSO names installed pages"

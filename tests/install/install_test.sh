#!/usr/bin/env bash
# Installs the build as a user would, with cmake --install to a custom prefix, and runs the
# installed programs without LD_LIBRARY_PATH. Needs no network and no root. (package_test.sh
# does the same with the Debian packages.)
#   install_test.sh BUILD_DIR EXPECTED_VERSION_LINE
set -u
build=$1
expected_version=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# check_programs ROOT BINDIR: the installed programs start, print their version and load the
# library from ROOT, not from the build tree.
check_programs() {
    local root=$1 bindir=$2 line
    line=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        "$bindir/zelvar-utility" --version 2>&1)
    [ "$line" = "$expected_version" ] || fail "$bindir/zelvar-utility --version: '$line'"
    local lib
    lib=$(env -u LD_LIBRARY_PATH ldd "$bindir/zelvar-utility" | awk '/libzvbsdk/ {print $3}')
    case "$lib" in
        "$root"/*) ;;
        *) fail "$bindir/zelvar-utility loads libzvbsdk from '$lib', not from $root" ;;
    esac
    line=$(env -u LD_LIBRARY_PATH "$bindir/zelvar" --version 2>&1) ||
        fail "$bindir/zelvar --version failed: $line"
    [ "$line" = "zelvar ${expected_version#zelvar-utility v}" ] || fail "$bindir/zelvar --version: '$line'"
}

# check_files ROOT LISTING: the desktop files a menu needs are in the listing (paths below ROOT).
check_files() {
    local listing=$1 path
    for path in bin/zelvar-utility include/zvbsdk/zvbsdk.h share/man/man1/zelvar.1 \
        share/applications/com.zelvar.UtilityTool.desktop \
        share/metainfo/com.zelvar.UtilityTool.metainfo.xml share/man/man1/zelvar-utility.1 \
        share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/com.zelvar.UtilityTool.png; do
        grep -qx ".*/$path" "$listing" || fail "$path is not installed"
    done
    grep -q '/libzvbsdk\.so\.1$' "$listing" || fail "libzvbsdk.so.1 is not installed"
    grep -qx '.*/bin/zelvar' "$listing" || fail "bin/zelvar is not installed"
    # The simulator is for labs only.
    grep -q 'zelvar-agent' "$listing" && fail "zelvar-agent is in the default install"
    return 0
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >install.log 2>&1 || fail "cmake --install: $(cat install.log)"
(cd "$prefix" && find . \( -type f -o -type l \) | sort) >prefix.list
check_files prefix.list
check_programs "$prefix" "$prefix/bin"
grep -q '^Exec=zelvar-utility --user-cache-dir$' \
    "$prefix/share/applications/com.zelvar.UtilityTool.desktop" ||
    fail "the menu entry does not keep the cache in the user's data folder"
cmake --install "$build" --prefix "$work/lab" --component lab >lab.log 2>&1 || fail "lab install: $(cat lab.log)"
[ -x "$work/lab/bin/zelvar-agent" ] || fail "the lab component does not install zelvar-agent"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))

#!/usr/bin/env bash
# The Debian packages as a user gets them: dpkg-buildpackage on a copy of the source, lintian
# (no error, no warning), apt-get install, the installed programs and a customer's C program
# built with pkg-config and with find_package, then remove and purge, after which no file of
# theirs may be left. Installs system-wide, so it needs root; exits 77 (skipped) where root or
# the packaging tools are missing.
#   package_test.sh SOURCE_DIR WORK_DIR PROJECT_VERSION DISPLAY_VERSION C_COMPILER
# WORK_DIR ($ZELVAR_PACKAGE_TEST_DIR when set) is kept between runs: its copy of the source keeps
# one path, so that ccache (used when present) finds the objects of the last package build.
set -u
source_dir=$1
work=${ZELVAR_PACKAGE_TEST_DIR:-$2}
project_version=$3
display_version=$4
cc=$5
consumer=$(cd "$(dirname "$0")/zvbsdk_consumer" && pwd)
packages=(zelvar-utility zelvar libzvbsdk1 libzvbsdk-dev)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "apt-get install needs root"
for tool in dpkg-buildpackage dh lintian apt-get dpkg-checkbuilddeps pkg-config cmake; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
(cd "$source_dir" && dpkg-checkbuilddeps) >/dev/null 2>&1 ||
    skip "build dependencies are missing: $(cd "$source_dir" && dpkg-checkbuilddeps 2>&1)"
for package in "${packages[@]}"; do
    # Never replace what an administrator installed, nor a package this test left behind.
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
        skip "$package is installed already; purge it first (apt-get purge $package)"
    fi
done

changelog_version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)
[ "$changelog_version" = "$project_version" ] ||
    fail "debian/changelog is at $changelog_version, project(VERSION) at $project_version"

mkdir -p "$work"
work=$(cd "$work" && pwd)
src=$work/src
rm -rf "$src" "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo "$work/consumer"
mkdir -p "$src"
# The source as it is, without build folders and version control.
(cd "$source_dir" && tar --exclude-vcs --exclude='./build*' --exclude='./obj-*' -cf - .) |
    (cd "$src" && tar -xf -) || { fail "cannot copy the source"; exit 1; }

installed=0
cleanup() {
    if [ "$installed" = 1 ]; then
        dpkg --purge "${packages[@]}" >/dev/null 2>&1
    fi
}
trap cleanup EXIT

# 1. Build. The package build leaves the tests out (BUILD_TESTING=OFF in debian/rules).
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi
start=$SECONDS
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    fail "dpkg-buildpackage failed (log: $work/build.log)"
    exit 1
fi
echo "dpkg-buildpackage: $((SECONDS - start)) s"
deb() { echo "$work/$1_${project_version}_$(dpkg --print-architecture).deb"; }
for package in "${packages[@]}"; do
    [ -f "$(deb "$package")" ] || fail "no package $package was made"
done
[ "$failures" -eq 0 ] || exit 1

# 2. lintian: errors and warnings fail; infos are shown.
start=$SECONDS
changes=("$work"/zelvar-utility_"$project_version"_*.changes)
lintian -I --fail-on error,warning "${changes[0]}" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.log")"
sed 's/^/lintian: /' "$work/lintian.log"
echo "lintian: $((SECONDS - start)) s"

# 3. What each package holds and needs.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_file() {
    contents "$1" | grep -qx "$2" || fail "$1 lacks $2"
}
expect_file zelvar-utility /usr/bin/zelvar-utility
expect_file zelvar-utility /usr/share/man/man1/zelvar-utility.1.gz
expect_file zelvar-utility /usr/share/applications/com.zelvar.UtilityTool.desktop
expect_file zelvar-utility /usr/share/metainfo/com.zelvar.UtilityTool.metainfo.xml
expect_file zelvar /usr/bin/zelvar
expect_file zelvar /usr/share/man/man1/zelvar.1.gz
expect_file zelvar /usr/share/bash-completion/completions/zelvar
expect_file libzvbsdk1 "/usr/lib/$multiarch/libzvbsdk.so.1"
expect_file libzvbsdk-dev "/usr/lib/$multiarch/libzvbsdk.so"
expect_file libzvbsdk-dev /usr/include/zvbsdk/zvbsdk.h
expect_file libzvbsdk-dev "/usr/lib/$multiarch/pkgconfig/zvbsdk.pc"
expect_file libzvbsdk-dev "/usr/lib/$multiarch/cmake/zvbsdk/zvbsdkConfig.cmake"
# The library package holds the versioned library and its documentation only.
contents libzvbsdk1 | grep -v '/$' | grep -vE "^/usr/lib/$multiarch/libzvbsdk\.so\.1|^/usr/share/doc/" |
    sed 's/^/unexpected in libzvbsdk1: /' | grep . >&2 && fail "libzvbsdk1 holds more than the library"
# The completion is installed once, by CMake, in the command line's package.
for package in "${packages[@]}"; do
    count=$(contents "$package" | grep -c '/bash-completion/completions/[^/]\+$')
    [ "$package" = zelvar ] && expected=1 || expected=0
    [ "$count" -eq "$expected" ] || fail "$package holds $count completion files"
    contents "$package" | grep -q zelvar-agent && fail "$package holds the simulator zelvar-agent"
done
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for package in zelvar-utility zelvar; do
    depends=$(field "$package" Depends)
    [[ ", $depends," == *", libzvbsdk1 (>= "* ]] || fail "$package Depends lacks libzvbsdk1: $depends"
    duplicates=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ ]+).*/\1/' | sort | uniq -d)
    [ -z "$duplicates" ] || fail "$package Depends names $duplicates twice: $depends"
done
[[ $(field zelvar-utility Depends) == *libqt6widgets6* ]] || fail "zelvar-utility Depends lacks Qt"
[[ $(field zelvar Recommends) == *bash-completion* ]] || fail "zelvar does not recommend bash-completion"
[ "$(field libzvbsdk1 Multi-Arch)" = same ] || fail "libzvbsdk1 is not Multi-Arch: same"

# 4. Install as an administrator would; apt-get brings the dependencies.
start=$SECONDS
installed=1
debs=()
for package in "${packages[@]}"; do debs+=("$(deb "$package")"); done
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" \
    >"$work/install.log" 2>&1; then
    fail "apt-get install: $(tail -20 "$work/install.log")"
    exit 1
fi
echo "apt-get install: $((SECONDS - start)) s"
listed=$work/files.list
dpkg -L "${packages[@]}" | sort -u >"$listed"

line=$(env -u LD_LIBRARY_PATH /usr/bin/zelvar --version 2>&1)
[ "$line" = "zelvar $display_version" ] || fail "zelvar --version: '$line'"
line=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work" \
    QT_QPA_PLATFORM=offscreen /usr/bin/zelvar-utility --version 2>&1)
[ "$line" = "zelvar-utility v$display_version" ] || fail "zelvar-utility --version: '$line'"
for program in /usr/bin/zelvar /usr/bin/zelvar-utility; do
    lib=$(env -u LD_LIBRARY_PATH ldd "$program" | awk '/libzvbsdk/ {print $3}')
    [[ $lib == /usr/lib/$multiarch/libzvbsdk.so.1 || $lib == /lib/$multiarch/libzvbsdk.so.1 ]] ||
        fail "$program loads libzvbsdk from '$lib'"
done

# 5. A customer's C program against the installed -dev package, both usual ways.
mkdir -p "$work/consumer"
cd "$work/consumer" || exit 1
run_consumer() {
    local output
    output=$(env -u LD_LIBRARY_PATH "$1" 2>&1) || fail "$1: $output"
    [ "$output" = "zvbsdk consumer: ok" ] || fail "$1 printed '$output'"
}
# shellcheck disable=SC2046
if "$cc" -Wall -Wextra -Werror -o consumer-pkg-config "$consumer/zvbsdk_consumer.c" \
    $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs zvbsdk) >pc-build.log 2>&1; then
    run_consumer ./consumer-pkg-config
else
    fail "build with pkg-config: $(cat pc-build.log)"
fi
if env -u CMAKE_PREFIX_PATH cmake -S "$consumer" -B consumer-cmake -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >cmake.log 2>&1 &&
    cmake --build consumer-cmake >>cmake.log 2>&1; then
    run_consumer consumer-cmake/zvbsdk_consumer
else
    fail "build with find_package: $(cat cmake.log)"
fi
cd "$work" || exit 1

# 6. Remove, then purge: nothing of the packages stays behind.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >"$work/remove.log" 2>&1 ||
    fail "apt-get remove: $(cat "$work/remove.log")"
# Files are gone with the remove already; the packages stay known to dpkg until the purge. apt-get
# knows no package that is only removed and came from no archive, so dpkg purges.
while IFS= read -r path; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
        fail "left behind by apt-get remove: $path"
    fi
done <"$listed"
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$work/purge.log")"
installed=0
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed' &&
        fail "$package is still known to dpkg: $(dpkg-query -W -f='${Status}' "$package")"
done
while IFS= read -r path; do
    [ "$path" = /. ] && continue
    # Folders the system shares (/usr/bin, ...) stay; every file, link and folder of our own goes.
    if [ -e "$path" ] || [ -L "$path" ]; then
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            dpkg -S "$path" >/dev/null 2>&1 || fail "left behind: folder $path"
        else
            fail "left behind: $path"
        fi
    fi
done <"$listed"

[ "$failures" -eq 0 ] && echo "packages: built, lintian clean, installed, used and purged"
exit $((failures > 0))

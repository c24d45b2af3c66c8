#!/usr/bin/env bash
# Installs the library component as a customer gets it and builds a small C program against it
# both usual ways, pkg-config and CMake's find_package, then runs each build. Needs no network
# and no root; the program sends nothing.
#   library_install_test.sh BUILD_DIR C_COMPILER
set -u
build=$1
cc=$2
consumer=$(cd "$(dirname "$0")/zvbsdk_consumer" && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar-library.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component library >install.log 2>&1 ||
    { fail "cmake --install: $(cat install.log)"; exit 1; }

# run PROGRAM: it passes and loads libzvbsdk from the prefix, not from the build tree.
run() {
    local program=$1 output lib
    output=$(env -u LD_LIBRARY_PATH "$program" 2>&1) || fail "$program: $output"
    [ "$output" = "zvbsdk consumer: ok" ] || fail "$program printed '$output'"
    lib=$(env -u LD_LIBRARY_PATH ldd "$program" | awk '/libzvbsdk/ {print $3}')
    case "$lib" in
        "$prefix"/*) ;;
        *) fail "$program loads libzvbsdk from '$lib', not from $prefix" ;;
    esac
}

# 1. pkg-config, with the .pc file found through PKG_CONFIG_PATH only.
pc=$(find "$prefix" -name zvbsdk.pc)
if [ -z "$pc" ]; then
    fail "zvbsdk.pc is not installed"
else
    PKG_CONFIG_PATH=$(dirname "$pc")
    export PKG_CONFIG_PATH
    libdir=$(pkg-config --variable=libdir zvbsdk) || fail "pkg-config does not know zvbsdk"
    # shellcheck disable=SC2046
    if "$cc" -Wall -Wextra -Werror -o consumer-pkg-config "$consumer/zvbsdk_consumer.c" \
        $(pkg-config --cflags --libs zvbsdk) -Wl,-rpath,"$libdir" >pc-build.log 2>&1; then
        run ./consumer-pkg-config
    else
        fail "build with pkg-config: $(cat pc-build.log)"
    fi
    unset PKG_CONFIG_PATH
fi

# 2. CMake, with the package found through CMAKE_PREFIX_PATH only.
if cmake -S "$consumer" -B consumer-cmake -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >cmake.log 2>&1 &&
    cmake --build consumer-cmake >>cmake.log 2>&1; then
    run consumer-cmake/zvbsdk_consumer
else
    fail "build with find_package: $(cat cmake.log)"
fi

[ "$failures" -eq 0 ] && echo "library install: both builds pass"
exit $((failures > 0))

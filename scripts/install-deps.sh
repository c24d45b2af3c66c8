#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    libsqlite3-dev libssl-dev libcjson-dev libcli11-dev libcsv-dev libinih-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    iproute2 tzdata util-linux jq xvfb xauth
    ansible-core openssh-server openssh-client
    clang-14 libclang-rt-14-dev
    help2man appstream desktop-file-utils dpkg-dev file fakeroot
    debhelper lintian bash-completion
    fonts-urw-base35 fonts-crosextra-carlito
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

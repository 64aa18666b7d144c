#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Quiet when everything is already there; uses sudo only when not root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool imagemagick librsvg2-bin fonts-wqy-zenhei fonts-dejavu-core
    desktop-file-utils
    ser2net  # a real serial device server for the tests of network ports
    # The fuzz targets: clang with libFuzzer and the sanitizer runtimes, which clang only
    # recommends (so --no-install-recommends would leave them out); clang-format for format.sh.
    clang libclang-rt-14-dev clang-format
    # The Windows build and its tests under wine (scripts/test.sh, second stage): MinGW-w64 with
    # POSIX threads, GoogleTest's sources to build for it, and wine (the wine64 loader plus the
    # wine, wineboot and wineserver commands).
    g++-mingw-w64-x86-64-posix googletest wine wine64
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

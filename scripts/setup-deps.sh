#!/usr/bin/env bash
# Installs the Debian packages that a command of the project needs, and no more.
#   scripts/setup-deps.sh [NEED...]   (default: test, which is everything)
# Quiet when everything is already there; uses sudo only when not root.
set -euo pipefail

# What each need brings in: Debian packages, and other needs by name. A package that a
# command needs goes into the first need below that all its commands share.
declare -A needs=(
    # Building the programs: compiler, CMake, Ninja, the command-line parser of ledsign-send
    # and ledsign-serve, and the service's HTTP server (Boost.Beast and Asio), JSON and
    # configuration file (TOML) libraries; all header-only, so the Windows build uses them too.
    # The QR code of ledsign-serve --pair (libqrencode) and its MQTT client (libmosquitto); the
    # Windows build goes without both. The system's time zone files, which the schedules read
    # (and the Windows .zip carries).
    [build]="build-essential cmake ninja-build pkg-config libcli11-dev libboost-dev
        nlohmann-json3-dev libtomlplusplus-dev libqrencode-dev libmosquitto-dev tzdata"
    # scripts/run-editor.sh and an install: Qt for the editor's window and the simulator's,
    # and their fonts (DejaVu for the window, WenQuanYi for the messages in Chinese).
    [run]="build qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
        fonts-wqy-zenhei fonts-dejavu-core"
    # scripts/screenshot.sh and screenshot-panel.sh: a virtual X server, and the tools that
    # find, drive and photograph a window there.
    [screenshot]="run xvfb xauth x11-utils xdotool imagemagick"
    # scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes, which clang only
    # recommends (so --no-install-recommends would leave them out).
    [fuzz]="run clang libclang-rt-14-dev"
    # The Windows build and its tests under wine: MinGW-w64 with POSIX threads, GoogleTest's
    # sources to build for it, wine (the wine64 loader plus wine, wineboot, wineserver), and
    # for the editor's window a virtual X server with a window manager, driven and read by
    # the X tools.
    [windows]="build g++-mingw-w64-x86-64-posix googletest wine wine64 xvfb xauth x11-utils
        xdotool openbox"
    # scripts/format.sh.
    [format]="clang-format"
    # scripts/package.sh: the .deb (dpkg-shlibdeps finds its dependencies, file tells CPack
    # which files are programs) and the Windows .zip (MinGW-w64).
    [package]="run dpkg-dev file g++-mingw-w64-x86-64-posix"
    # scripts/package.sh --check: lintian, a minimal Debian root to install the .deb in, and
    # the tools that look into both packages.
    [package-check]="package lintian debootstrap desktop-file-utils unzip
        binutils-mingw-w64-x86-64"
    # scripts/test.sh: everything above, and the test and benchmark libraries, the checks of
    # the install (desktop entry, icon) and of the manual pages (man), a real serial device
    # server for the network ports; for ledsign-serve a browser driven by Selenium (its page,
    # checked by axe-core, which npm fetches into the build tree: tests/serve/fetch-axe.sh),
    # systemd-analyze (its unit), a network namespace with an address beyond loopback
    # (unshare, ip) and an HTTP load generator (its benchmarks); the X client library the
    # editor's start-up benchmark watches the X server with; for MQTT a real broker with its
    # password tool and clients, a Python client as Home Assistant would be one, a JSON Schema
    # validator (the discovery documents) and openssl (a test CA for the broker's TLS).
    [test]="run screenshot fuzz windows format package-check libgtest-dev libgmock-dev
        libbenchmark-dev librsvg2-bin man-db ser2net chromium chromium-driver python3-selenium npm
        systemd iproute2 util-linux wrk libxcb1-dev mosquitto mosquitto-clients python3-paho-mqtt
        python3-jsonschema openssl"
)

usage() {
    echo "Usage: $0 [NEED...]   (NEED: ${!needs[*]}; default: test, which is everything)" >&2
    exit 2
}

packages=()
declare -A seen=()
add() {
    local name
    for name in "$@"; do
        [[ -v seen[$name] ]] && continue
        seen[$name]=1
        if [[ -v needs[$name] ]]; then
            # shellcheck disable=SC2086 # the lists are split on purpose
            add ${needs[$name]}
        else
            packages+=("$name")
        fi
    done
}

(($# > 0)) || set -- test
for need in "$@"; do
    [[ -v needs[$need] ]] || usage
done
add "$@"

missing=()
for package in "${packages[@]}"; do
    # npm also comes with other builds of Node.js, which conflict with Debian's package.
    [[ $package == npm ]] && command -v npm >/dev/null && continue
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

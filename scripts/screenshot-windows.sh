#!/usr/bin/env bash
# Makes docs/screenshot-windows.png: the Windows editor (ledsign-editor.exe) under wine, its
# window's 841 x 438 inside (the 10-pixel border included) as it opens, on a virtual X server
# with a window manager, the sign simulator on wine's COM1 so no port error comes up.
#   scripts/screenshot-windows.sh [WINDOWS_BUILD [LINUX_BUILD]]
# (defaults build/windows and build/run; the editor and the simulator are built there when
# needed). The wine prefix is the Windows build's own for its window tests (wine-window/).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=${1:-build/windows}
linux=${2:-build/run}
out=docs/screenshot-windows.png

scripts/setup-deps.sh windows screenshot
if [[ ! -f $windows/bin/ledsign-editor.exe ]]; then
    cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDSIGN_BUILD_TESTS=OFF >/dev/null
    cmake --build "$windows" --target ledsign-editor
fi
if [[ ! -x $linux/bin/ledsign-sim ]]; then
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLEDSIGN_BUILD_TESTS=OFF -DLEDSIGN_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$linux" --target ledsign-sim
fi

if [[ -z ${SCREENSHOT_INSIDE_XVFB:-} ]]; then
    SCREENSHOT_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$windows" "$linux"
fi

wine_dir=$(cd "$windows" && pwd)/wine-window
export WINEPREFIX=$wine_dir/prefix LEDSIGN_WINE_DISPLAY=$DISPLAY
work=$(mktemp -d)
sim_pid=
wm_pid=
editor_pid=
cleanup() {
    [[ -n $editor_pid ]] && kill "$editor_pid" 2>/dev/null
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
    [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
    wait 2>/dev/null || true
    # wine's session belongs to this X server, which goes now.
    [[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

openbox >/dev/null 2>&1 &
wm_pid=$!
# A wine session left by another display cannot show windows here.
[[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null || true
tests/wine/wine-run.sh "$wine_dir" cmd /c exit

# The editor runs from a copy in a folder of its own, so its history files stay out of the
# build folder.
cp "$windows/bin/ledsign-editor.exe" "$work/"
"$linux/bin/ledsign-sim" --link "$wine_dir/ports/com1" >"$work/sim.log" &
sim_pid=$!
for _ in $(seq 50); do [[ -L $wine_dir/ports/com1 ]] && break; sleep 0.1; done

tests/wine/wine-run.sh "$wine_dir" "$work/ledsign-editor.exe" &
editor_pid=$!

source scripts/capture-editor-window.sh
capture_editor_window "$out" 200

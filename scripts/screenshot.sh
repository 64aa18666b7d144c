#!/usr/bin/env bash
# Makes docs/screenshot.png: the editor window (its 841 x 438 inside, the 10-pixel border
# included) as it opens, run under a virtual X server with the sign simulator linked as COM1,
# so no port error comes up.
#   scripts/screenshot.sh [BUILD_FOLDER]   (default build/run; built there when needed)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/run}
out=docs/screenshot.png

scripts/setup-deps.sh screenshot
if [[ ! -x $build/bin/ledsign-editor || ! -x $build/bin/ledsign-sim ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLEDSIGN_BUILD_TESTS=OFF -DLEDSIGN_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$build" --target ledsign-editor ledsign-sim
fi

if [[ -z ${SCREENSHOT_INSIDE_XVFB:-} ]]; then
    SCREENSHOT_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$build"
fi

bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
sim_pid=
editor_pid=
cleanup() {
    [[ -n $editor_pid ]] && kill "$editor_pid" 2>/dev/null
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The editor runs from a copy in a folder of its own, so its history files and COM1 stay out of
# the build folder.
cp "$bin/ledsign-editor" "$work/"
"$bin/ledsign-sim" --link "$work/COM1" >"$work/sim.log" &
sim_pid=$!
for _ in $(seq 50); do [[ -L $work/COM1 ]] && break; sleep 0.1; done

"$work/ledsign-editor" &
editor_pid=$!

source scripts/capture-editor-window.sh
capture_editor_window "$out" 100

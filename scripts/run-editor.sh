#!/usr/bin/env bash
# Sets everything up, builds, starts the sign simulator linked as COM1 beside the editor and
# opens the editor against it. The simulator stops when the editor closes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLEDSIGN_BUILD_TESTS=OFF -DLEDSIGN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

editor=$build/bin/ledsign-editor
simulator=$build/bin/ledsign-sim
if [[ ! -x $editor ]]; then
    echo "The editor window is not built yet (not yet part of this tree); nothing to open."
    exit 0
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "The editor is a desktop program and needs a graphical display: run this from a desktop" >&2
    echo "session (DISPLAY or WAYLAND_DISPLAY set), or under a virtual X server, for example:" >&2
    echo "  xvfb-run -a $0" >&2
    exit 1
fi

"$simulator" --link "$build/bin/COM1" &
simulator_pid=$!
trap 'kill "$simulator_pid" 2>/dev/null; wait "$simulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -L $build/bin/COM1 ]] && break; sleep 0.1; done

"$editor"

#!/usr/bin/env bash
# Sets everything up, builds, starts the sign simulator linked as COM1 beside the editor (with
# its window, so a download can be watched arriving) and opens the editor against it. The
# simulator stops when the editor closes. A COM1 of the operator's own (a link to a real port)
# is left as it is: then the editor opens on it and no simulator starts.
set -euo pipefail
cd "$(dirname "$0")/.."

# Said before anything is installed or built, which takes minutes on a fresh machine.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "The editor is a desktop program and needs a graphical display: run this from a desktop" >&2
    echo "session (DISPLAY or WAYLAND_DISPLAY set), or under a virtual X server, for example:" >&2
    echo "  xvfb-run -a $0   (xvfb-run: apt-get install xvfb)" >&2
    exit 1
fi

scripts/setup-deps.sh run

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLEDSIGN_BUILD_TESTS=OFF -DLEDSIGN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

editor=$build/bin/ledsign-editor
simulator=$build/bin/ledsign-sim

link=$build/bin/COM1
# The simulator's rule: COM1 is free for it when there is none, or when it is a link to a
# pseudo-terminal (left by an earlier simulator). Anything else is the operator's.
if [[ -e $link || -L $link ]] && ! [[ -L $link && $(readlink "$link") =~ ^/dev/pts/[0-9]+$ ]]; then
    target=$(readlink "$link" || true)
    echo "Opening the editor on your own COM1 ($link${target:+ -> $target}); no simulator started."
    exec "$editor"
fi

# Its report goes to the terminal as usual, and to a file too, to see when it is ready (a stale
# link may already stand at COM1 until then).
report=$(mktemp)
"$simulator" --show --link "$link" > >(tee "$report") &
simulator_pid=$!
trap 'kill "$simulator_pid" 2>/dev/null; wait "$simulator_pid" 2>/dev/null || true; rm -f "$report"' EXIT
for _ in $(seq 100); do
    grep -q '^ready ' "$report" && break
    kill -0 "$simulator_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^ready ' "$report"; then
    echo "The sign simulator did not start (its message is above); not opening the editor." >&2
    exit 1
fi

"$editor"

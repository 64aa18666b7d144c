#!/usr/bin/env bash
# Makes docs/panel.png: the sign simulator's window (ledsign-sim --show) with a message crossing
# its panel, run under a virtual X server. The download goes straight into the simulator's
# terminal, byte for byte as the editor sends it.
#   scripts/screenshot-panel.sh [BUILD_FOLDER]   (default build/run; built there when needed)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/run}
out=docs/panel.png
text='COFFEE $2.50'
speed=1     # 12 columns per second
luminance=9

scripts/setup-deps.sh screenshot
if [[ ! -x $build/bin/ledsign-sim ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLEDSIGN_BUILD_TESTS=OFF -DLEDSIGN_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$build" --target ledsign-sim
fi

if [[ -z ${SCREENSHOT_INSIDE_XVFB:-} ]]; then
    SCREENSHOT_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$build"
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/ledsign-sim" --show --link "$work/COM1" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [[ -L $work/COM1 ]] && break; sleep 0.1; done

# The sign's characters in code order: a character's code is its place in this list.
charset="ABCDEFGHIJKLMNOPQRSTUVWXYZ~ '\"#\$%&!()<>*,.;:+-=/?@0123456789"
# One frame as printf escapes: header 0xCB + slot, luminance * 16 + speed, length, codes.
frame() {
    local slot=$1 lum=$2 spd=$3 message=$4 bytes i code
    bytes=$(printf '\\x%02X\\x%02X\\x%02X' $((0xCB + slot)) $((lum * 16 + spd)) ${#message})
    for ((i = 0; i < ${#message}; i++)); do
        code=${charset%%"${message:i:1}"*}
        bytes+=$(printf '\\x%02X' ${#code})
    done
    printf '%s' "$bytes"
}
download=$(frame 1 "$luminance" "$speed" "$text")$(frame 2 1 1 '')$(frame 3 1 1 '')$(frame 4 1 1 '')
# shellcheck disable=SC2059  # the escapes are the point
printf "$download" >"$work/COM1"
for _ in $(seq 50); do grep -q '^download complete' "$work/sim.out" && break; sleep 0.1; done

window=$(xdotool search --sync --name '^LED sign simulator$' | head -n 1)
# Half way through its crossing the whole message stands on the 96 columns.
columns=$((${#text} * 6 - 1))
sleep "$(awk -v c="$columns" -v s="$speed" 'BEGIN { printf "%.2f", (c + 96) / 2 / (6 * (s + 1)) }')"
mkdir -p docs
import -window "$window" "$out"
echo "Wrote $out ($(identify -format '%wx%h' "$out"))"

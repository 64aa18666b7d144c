#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build/fuzz and runs each in turn.
#
#   scripts/fuzz.sh [SECONDS]   run each target for SECONDS (default 300), keeping what it finds
#                               in build/fuzz/corpus/NAME for the next run
#   scripts/fuzz.sh --runs N    run each target for exactly N inputs from a fresh start, as the
#                               test command does
#
# A failing input is saved as build/fuzz/artifacts/NAME-crash-...; replay it with
# build/fuzz/fuzz/NAME_fuzz FILE. The seed corpora, fuzz/corpus/NAME, are never written to.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
    exit "${1:-2}"
}

mode=time
amount=300
case "${1:-}" in
    "") ;;
    --runs) [[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || usage; mode=runs; amount=$2 ;;
    -h|--help) usage 0 ;;
    *) [[ $# -eq 1 && $1 =~ ^[0-9]+$ ]] || usage; amount=$1 ;;
esac

scripts/setup-deps.sh fuzz

folder=build/fuzz
echo "== $folder: configure and build"
CC=clang CXX=clang++ cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLEDSIGN_FUZZ=ON -DLEDSIGN_BUILD_TESTS=OFF >/dev/null
cmake --build "$folder" -j "$(nproc)" --target fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
mkdir -p "$folder/artifacts"

for seeds in fuzz/corpus/*/; do
    name=$(basename "$seeds")
    # New inputs go to the first folder given, never into the seeds.
    work="$folder/corpus/$name"
    options=(-print_final_stats=1 -artifact_prefix="$folder/artifacts/$name-")
    if [[ $mode == runs ]]; then
        rm -rf "$work"
        options+=(-runs="$amount" -seed=1)
    else
        options+=(-max_total_time="$amount")
    fi
    mkdir -p "$work"
    echo "== fuzz $name ($mode $amount)"
    "$folder/fuzz/${name}_fuzz" "${options[@]}" "$work" "$seeds" 2>"$folder/$name.log" || {
        tail -n 60 "$folder/$name.log" >&2
        echo "fuzz $name: FAILED (full output in $folder/$name.log)" >&2
        exit 1
    }
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' \
        "$folder/$name.log" || true
done

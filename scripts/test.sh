#!/usr/bin/env bash
# Sets everything up, then builds and runs every test twice: a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; in between, every fuzz target runs a fixed
# number of inputs. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh

jobs=$(nproc)
# A sanitizer report ends the test process with a failure.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

run_suite() {
    local folder=$1; shift
    echo "== $folder: configure and build"
    cmake -S . -B "$folder" -G Ninja -DLEDSIGN_BUILD_BENCHMARKS=OFF "$@" >/dev/null
    cmake --build "$folder" -j "$jobs"
    echo "== $folder: test"
    ctest --test-dir "$folder" --output-on-failure -j "$jobs" --timeout 300
}

run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A few seconds each, from the seed corpora; scripts/fuzz.sh SECONDS runs them for longer.
scripts/fuzz.sh --runs 50000
run_suite build/test-sanitize -DCMAKE_BUILD_TYPE=Debug -DLEDSIGN_SANITIZE=ON

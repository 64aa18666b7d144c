#!/usr/bin/env bash
# Sets everything up, then builds and runs every test twice: a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; in between, every fuzz target runs a fixed
# number of inputs. Then, where wine is installed, the Windows build and its tests under wine.
# Last, the packages: the .deb (lintian, and its install in a fresh Debian 12 root) and the
# Windows .zip, built and checked by scripts/package.sh --check.
# Any failure or sanitizer report fails the run. Every stage passes under any locale, LANG
# unset included: wine, which needs a UTF-8 one for the arguments and file names of its tests,
# is given one by tests/wine/wine-run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh test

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

# The Windows build (MinGW-w64) and its tests under wine, against the simulator of the plain
# build. wine runs in a prefix of its own in build/windows/wine, made on the first run, whose
# COM1 to COM4 lead only to links of the tests' simulators (tests/wine/make-prefix.sh).
windows_stage() {
    local folder=build/windows log=build/windows/test.log
    if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
        [[ ! -d /usr/src/googletest ]]; then
        echo "== $folder: skipped (no wine, MinGW-w64 or GoogleTest sources; scripts/setup-deps.sh windows installs them)"
        return
    fi
    echo "== $folder: configure and build"
    mkdir -p "$folder"
    cmake -S . -B "$folder" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDSIGN_HOST_BUILD="$PWD/build/test" >/dev/null
    if ! cmake --build "$folder" -j "$jobs" >"$log" 2>&1; then
        cat "$log"
        return 1
    fi
    echo "== $folder: test under wine"
    local status=0
    ctest --test-dir "$folder" --output-on-failure -j "$jobs" --timeout 300 >"$log" 2>&1 ||
        status=$?
    # wine's server and background programs linger after the last program; not beyond the run.
    WINEPREFIX="$PWD/$folder/wine/prefix" wineserver -k 2>/dev/null || true
    if ((status != 0)); then
        cat "$log"
        return 1
    fi
    grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
}
windows_stage

scripts/package.sh --check

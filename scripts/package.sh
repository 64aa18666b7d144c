#!/usr/bin/env bash
# Builds the packages a user installs, each by CPack from a Release build of its own, and puts
# them into build/package/:
#   ledsign_<version>_amd64.deb     for Debian 12 (build tree build/package/deb)
#   ledsign-<version>-win64.zip     for Windows, built with MinGW-w64 (build/package/windows)
#   scripts/package.sh [--check] [deb|zip]...   (default: both)
# --check then runs the packages' tests: lintian and the contents of the .deb, its install,
# use and removal in a fresh Debian 12 root (as root; the root is made once and kept in
# build/package/fresh-root), and the contents of the .zip.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
kinds=()
for argument in "$@"; do
    case $argument in
    --check) check=true ;;
    deb | zip) kinds+=("$argument") ;;
    *)
        echo "Usage: $0 [--check] [deb|zip]..." >&2
        exit 2
        ;;
    esac
done
((${#kinds[@]} > 0)) || kinds=(deb zip)

needs=(package)
$check && needs+=(package-check)
scripts/setup-deps.sh "${needs[@]}"

out=build/package
mkdir -p "$out"
jobs=$(nproc)

# Configures afresh (no option of an earlier configuration survives), builds, packs, and
# optionally tests. The build tree keeps its objects, so a second run is quick.
package() {
    local kind=$1 tree=$out/$1
    shift
    echo "== $tree: configure and build"
    cmake --fresh -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLEDSIGN_BUILD_TESTS=OFF -DLEDSIGN_BUILD_BENCHMARKS=OFF -DLEDSIGN_PACKAGE_TESTS=ON \
        "$@" >/dev/null
    cmake --build "$tree" -j "$jobs"
    echo "== $tree: package"
    rm -rf "$out/_CPack_Packages"
    (cd "$tree" && cpack -B "$PWD/../" >/dev/null)
    if $check; then
        echo "== $tree: check"
        ctest --test-dir "$tree" --output-on-failure --timeout 1200
    fi
}

for kind in "${kinds[@]}"; do
    case $kind in
    deb)
        rm -f "$out"/ledsign_*_amd64.deb
        # Debian's hardening flags, all of them, as a Debian package is built with.
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
            LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" package deb -DLEDSIGN_SYSTEM_FILES=ON
        ;;
    zip)
        rm -f "$out"/ledsign-*-win64.zip
        package windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
        ;;
    esac
done
ls -1 "$out"/*.deb "$out"/*.zip 2>/dev/null || true

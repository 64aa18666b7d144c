#!/usr/bin/env bash
# Remakes docs/serve-desktop.png and docs/serve-phone.png: ledsign-serve's page in headless
# Chromium against the sign simulator, at a desktop's width and at a phone's (360 px), by the
# page's own browser test (tests/serve/page_test.py).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh run
for package in chromium chromium-driver python3-selenium; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        scripts/setup-deps.sh test
done
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDSIGN_BUILD_TESTS=OFF \
    -DLEDSIGN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ledsign-serve ledsign-sim
/usr/bin/python3 tests/serve/page_test.py "$build/bin/ledsign-serve" "$build/bin/ledsign-sim" --screenshots docs
echo "docs/serve-desktop.png and docs/serve-phone.png remade"

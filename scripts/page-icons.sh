#!/usr/bin/env bash
# Remakes the page's PNG icons (for "Add to Home Screen") from src/serve/page/icon.svg.
set -euo pipefail
cd "$(dirname "$0")/../src/serve/page"
command -v rsvg-convert >/dev/null || ../../../scripts/setup-deps.sh test
for size in 180 192 512; do
    rsvg-convert --width "$size" --height "$size" --background-color '#0e0c0c' icon.svg \
        --output "icon-$size.png"
done
echo "src/serve/page/icon-{180,192,512}.png remade"

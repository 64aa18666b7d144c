#!/usr/bin/env bash
# Fetches axe-core, the accessibility checker that the page's browser test runs inside the page,
# into FOLDER (in the build tree): one pinned version, checked against its registry integrity.
# It is never committed and never loaded from elsewhere when the page runs.
#   fetch-axe.sh FOLDER     prints the path of axe.min.js; exit 77 when npm is not installed
set -euo pipefail
folder=$1
version=4.14.1
integrity=sha512-FHfa+lmNjQZfJz1q8wKqIDwC6DExcHt/pkjNQb09a3NPjCKg2rhu5qb2S4r76ASyFNNtuFooJpZe37OgudVGtQ==
target=$folder/axe-core-$version.min.js
if [[ ! -f $target ]]; then
    command -v npm >/dev/null || { echo "npm is not installed" >&2; exit 77; }
    mkdir -p "$folder"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent "axe-core@$version" >/dev/null)
    tarball=$work/axe-core-$version.tgz
    actual=sha512-$(python3 -c 'import base64, hashlib, sys
print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tarball")
    if [[ $actual != "$integrity" ]]; then
        echo "axe-core $version: the registry's tarball is $actual, not $integrity" >&2
        exit 1
    fi
    tar -xzf "$tarball" -C "$work" package/axe.min.js
    mv "$work/package/axe.min.js" "$target"
fi
echo "$target"

#!/usr/bin/env bash
# The Windows .zip: one folder with the programs, the README as text, START.txt, the licence
# and the notices of what the programs hold (all with Windows line ends), the programs carrying
# the version in their version resources.
#   check-zip.sh PACKAGE.zip VERSION
set -euo pipefail
zip=$1 version=$2
[[ -f $zip ]] || {
    echo "no package $zip: run scripts/package.sh zip" >&2
    exit 1
}
status=0
fail() {
    echo "$(basename "$zip"): $*" >&2
    status=1
}

folder=ledsign-$version-win64
[[ $(basename "$zip") == "$folder.zip" ]] || fail "not named for version $version"
expected="$folder/LICENSE.txt
$folder/NOTICES.txt
$folder/README.txt
$folder/START.txt
$folder/ledsign-editor.exe
$folder/ledsign-send.exe
$folder/ledsign-serve.exe"
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
[[ $listed == "$(sort <<<"$expected")" ]] || fail "holds
$listed
instead of
$expected"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
for text in LICENSE.txt NOTICES.txt README.txt START.txt; do
    file=$unpacked/$folder/$text
    lines=$(wc -l <"$file")
    crlf=$(grep -c $'\r$' "$file" || true)
    ((lines > 0 && crlf == lines)) || fail "$text: $crlf of $lines lines end in CR LF"
done
grep -q "@" "$unpacked/$folder/START.txt" && fail "START.txt has a @VARIABLE@ left" || true
grep -q "^MIT License" "$unpacked/$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
for file in "$unpacked/$folder"/*.exe; do
    program=$(basename "$file")
    file -b "$file" | grep -q '^PE32+ executable (.*) x86-64' || fail "$program is no 64-bit Windows program"
    # The version resource's strings are UTF-16.
    strings -e l "$file" | grep -qxF "$version" || fail "$program has no version $version in its resource"
    # Stripped: no symbol table left.
    x86_64-w64-mingw32-nm "$file" 2>&1 | grep -q 'no symbols' || fail "$program is not stripped"
done
exit $status

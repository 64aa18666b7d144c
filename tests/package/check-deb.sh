#!/usr/bin/env bash
# The .deb as Debian sees it: its name and version, what it holds, its dependencies as
# dpkg-shlibdeps found them, its desktop entry, and lintian, which may report no error and no
# warning.
#   check-deb.sh PACKAGE.deb VERSION
set -euo pipefail
deb=$1 version=$2
[[ -f $deb ]] || {
    echo "no package $deb: run scripts/package.sh deb" >&2
    exit 1
}
status=0
fail() {
    echo "$(basename "$deb"): $*" >&2
    status=1
}

[[ $(basename "$deb") == "ledsign_${version}_amd64.deb" ]] || fail "not named for version $version"
[[ $(dpkg-deb --field "$deb" Package) == ledsign ]] || fail "not the package ledsign"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "not version $version"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
    grep -q "$library" <<<"$depends" || fail "does not depend on $library: $depends"
done

contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
for path in /usr/bin/ledsign-editor /usr/bin/ledsign-send /usr/bin/ledsign-sim /usr/bin/ledsign-serve \
    /lib/systemd/system/ledsign-serve.service /etc/ledsign/serve.toml /usr/share/man/man1/ledsign-serve.1.gz \
    /usr/share/applications/ledsign-editor.desktop \
    /usr/share/icons/hicolor/scalable/apps/ledsign-editor.svg \
    /usr/share/man/man1/ledsign-editor.1.gz /usr/share/man/man1/ledsign-send.1.gz \
    /usr/share/man/man1/ledsign-sim.1.gz \
    /usr/share/doc/ledsign/README.md /usr/share/doc/ledsign/copyright \
    /usr/share/doc/ledsign/changelog.gz; do
    grep -qxF "$path" <<<"$contents" || fail "holds no $path"
done

grep -qxF /etc/ledsign/serve.toml <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) ||
    fail "/etc/ledsign/serve.toml is not a conffile"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
entry=$unpacked/usr/share/applications/ledsign-editor.desktop
validated=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $validated"
grep -qxF 'Exec="/usr/bin/ledsign-editor"' "$entry" || fail "the desktop entry starts no /usr/bin/ledsign-editor"

# Info and pedantic notes are advice; errors and warnings are not.
if ! report=$(lintian --fail-on error,warning --no-tag-display-limit "$deb" 2>&1); then
    fail "lintian reports errors or warnings:"
    echo "$report" >&2
fi
exit $status

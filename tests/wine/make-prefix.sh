#!/usr/bin/env bash
# Makes the wine prefix WINE_DIR/prefix for the tests: COM1 to COM4 lead to the entries
# WINE_DIR/ports/com1 to com4 (where a test puts the simulator's link), so a serial port of
# this machine is never reached. wine gives every /dev/ttyS*, ttyUSB* and ttyACM* it finds the
# first free COM number, so all four are taken here; a real port can only become COM5 or
# higher, which the programs never open.
#   make-prefix.sh WINE_DIR
set -euo pipefail
[[ -n ${1:-} ]] || { echo "usage: make-prefix.sh WINE_DIR" >&2; exit 2; }
dir=$(readlink -f "$1")
prefix=$dir/prefix
export WINEPREFIX=$prefix WINEDEBUG=-all
# Neither the .NET nor the HTML runtime is needed; without these the first start does not try
# to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

echo "Making the wine prefix $prefix (once; takes some 10 seconds)"
rm -rf "$prefix"
mkdir -p "$dir/ports"
wineboot -i >/dev/null 2>&1 || true
for n in 1 2 3 4; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$dir/ports/com$n" /f \
        >/dev/null 2>&1
done
# The mount manager reads the values at the next start of the wine server.
wineserver -k || true
wineserver -w
wine cmd /c exit >/dev/null 2>&1
for n in 1 2 3 4; do
    if [[ $(readlink "$prefix/dosdevices/com$n") != "$dir/ports/com$n" ]]; then
        echo "make-prefix.sh: wine did not take the mapping of COM$n:" \
            "$(readlink "$prefix/dosdevices/com$n" || echo none)" >&2
        wineserver -k || true
        exit 1
    fi
done
# The window's CJK face is not part of wine: it is drawn with the face the Qt window uses in
# its place, which keeps the captions about as wide as they are on Windows.
for face in 宋体 SimSun; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
        /d 'WenQuanYi Zen Hei' /f >/dev/null 2>&1
done
touch "$prefix/.ledsign-ports"
# The session started here has no display; a program that wants one (the editor's window
# tests) must not find its windows sent to that session's display-less desktop.
wineserver -k || true
wineserver -w

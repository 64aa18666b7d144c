#!/usr/bin/env bash
# Runs a Windows program under wine, in the build's own wine prefix: quiet, without a display
# (unless LEDSIGN_WINE_DISPLAY names the X display for windows), and with COM1 to COM4 leading
# to the entries com1 to com4 of a folder of the build, never to a serial port of this machine.
#   wine-run.sh WINE_DIR PROGRAM.exe [ARGUMENTS...]
# WINE_DIR holds the prefix (made on first use by make-prefix.sh) and the folder ports/. A
# prefix whose programs show windows keeps to one display: wine's desktop process stays on the
# display it was started on.
set -euo pipefail
dir=$1
shift
here=$(dirname "$(readlink -f "$0")")

export WINEPREFIX=$dir/prefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
[[ -n ${LEDSIGN_WINE_DISPLAY:-} ]] && export DISPLAY=$LEDSIGN_WINE_DISPLAY
# wine turns arguments and file names into Unicode by the locale's character set: without a
# UTF-8 one (LANG unset, as in Debian's container images, or C) "Grüße" becomes other
# characters or cannot be made at all. The tests speak UTF-8, so wine gets a UTF-8 locale
# that every system has unless the one in use already is one.
if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
    export LC_ALL=C.UTF-8
fi
if [[ ! -e $WINEPREFIX/.ledsign-ports ]]; then
    # Tests start in parallel; one makes the prefix, the others wait for it.
    mkdir -p "$dir"
    exec 9>"$dir/prefix.lock"
    flock 9
    # Its note ("once; takes some 10 seconds") is for a person at a terminal; a test that
    # reads what the program wrote must not find it there.
    if [[ ! -e $WINEPREFIX/.ledsign-ports ]]; then
        if [[ -t 2 ]]; then
            "$here/make-prefix.sh" "$dir" >&2 9>&-
        else
            "$here/make-prefix.sh" "$dir" >/dev/null 9>&-
        fi
    fi
    exec 9>&-
fi
# wine writes dosdevices/comN afresh at every start, from the registry values make-prefix.sh
# set; should anything have changed them, nothing runs.
for n in 1 2 3 4; do
    if [[ $(readlink "$WINEPREFIX/dosdevices/com$n") != "$dir/ports/com$n" ]]; then
        echo "wine-run.sh: com$n of $WINEPREFIX does not lead to $dir/ports/com$n;" \
            "remove $WINEPREFIX to make it again" >&2
        exit 125
    fi
done
# A wine server and wine's own background programs stay up for 30 seconds after the last
# program, so the next one starts at once; "wineserver -k" ends them sooner. They are started
# here with their output thrown away: started by the program itself they would keep its
# output open (and the caller waiting) until they end, and the server, which opens the serial
# ports itself, writes pages of its state when a simulator goes away with its terminal.
exec 8>"$dir/server.lock"
flock 8
# (Neither may keep the lock's descriptor.)
if wineserver -p30 >/dev/null 2>&1 8>&-; then
    wine cmd /c exit >/dev/null 2>&1 </dev/null 8>&- || true
fi
exec 8>&-
exec wine "$@"

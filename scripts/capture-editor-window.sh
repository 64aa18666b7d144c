# Sourced by the screenshot scripts: capture_editor_window OUT TRIES writes a picture of the
# editor window's inside (its 841 x 438, the 10-pixel border included), found by its title
# and size, looking every 0.1 s up to TRIES times for it to come up.
capture_editor_window() {
    local out=$1 tries=$2 window=
    for _ in $(seq "$tries"); do
        # (awk stops reading at the first match: xwininfo may then end on a closed pipe.)
        window=$(xwininfo -root -tree 2>/dev/null |
            awk '/"Plenvo LED Editor"/ && /841x438/ {print $1; exit}' || true)
        [[ -n $window ]] && break
        sleep 0.1
    done
    if [[ -z $window ]]; then
        echo "The editor window did not come up." >&2
        return 1
    fi
    sleep 1 # let it paint
    mkdir -p "$(dirname "$out")"
    import -window "$window" "$out"
    echo "Wrote $out ($(identify -format '%wx%h' "$out"))"
}

#!/usr/bin/env bash
# A program's manual page against the program itself: the options and exit statuses of its
# --help, the version of its --version and the files and variables its --help names must all
# be in the page, and man must have no warning about it.
#   check-manual-page.sh PROGRAM PAGE VERSION
set -euo pipefail
program=$1 page=$2 version=$3
name=$(basename "$program")
status=0
fail() {
    echo "$name: $*" >&2
    status=1
}

help=$("$program" --help)
# The page as text to search: roff's minus signs as hyphens, no font changes.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' "$page")

long_options() { grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u; }
# -p in "-p, --port" (help) or ".BR -p ", " --port" (page).
short_options() { grep -oE -- '(^|[[:space:]])-[[:alpha:]](,| ", ")' | grep -oE -- '-[[:alpha:]]' | sort -u; }
# The numbers that head the items of the exit statuses: "  0   sent" in the help's
# "Exit status:" block, the .TP items of the page's EXIT STATUS section.
help_statuses() {
    sed -n '/^Exit status:$/,/^[^ ]/p' | grep -E '^  [0-9]' | grep -oE '^  [0-9, ]+' |
        grep -oE '[0-9]+' | sort -n
}
page_statuses() {
    sed -n '/^\.SH EXIT STATUS/,/^\.SH [^E]/p' | grep -A1 '^\.TP' | grep -E '^\.BR? [0-9]' |
        grep -oE '[0-9]+' | sort -n
}
compare() {
    local what=$1 from_help=$2 from_page=$3
    if [[ "$from_help" != "$from_page" ]]; then
        fail "the $what of --help and of the manual page differ (< help, > page):"
        diff <(echo "$from_help") <(echo "$from_page") >&2 || true
    fi
}

compare "long options" "$(long_options <<<"$help")" "$(long_options <<<"$text")"
compare "short options" "$(short_options <<<"$help")" "$(short_options <<<"$text")"
statuses=$(help_statuses <<<"$help")
[[ -n "$statuses" ]] || fail "--help lists no exit status"
compare "exit statuses" "$statuses" "$(page_statuses <"$page")"

for word in XDG_DATA_HOME .local/share/ledsign HistoryMsg1.ini .HistoryMsg.lock COM1; do
    if grep -qF -- "$word" <<<"$help" && ! grep -qF -- "$word" <<<"$text"; then
        fail "--help names $word, the manual page does not"
    fi
done

[[ "$("$program" --version)" == "$name $version" ]] || fail "--version does not say $name $version"
grep -qE "^\.TH [A-Z-]+ 1 .*\"ledsign $version\"" "$page" || fail "the page's .TH has no version $version"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[[ -z "$warnings" ]] || fail "man warns: $warnings"
exit $status

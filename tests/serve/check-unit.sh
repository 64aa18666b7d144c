#!/usr/bin/env bash
# The package's systemd unit of ledsign-serve: systemd-analyze verify must find nothing wrong
# with it, and its exposure by systemd-analyze security is reported (the lower, the better
# sandboxed). The unit is checked as a copy whose ExecStart names the program just built,
# since verify looks for the program.
#   check-unit.sh UNIT PROGRAM
set -euo pipefail
unit=$1 program=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "skipped: no systemd-analyze (package systemd)"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed "s|/usr/bin/ledsign-serve|$program|" "$unit" >"$folder/ledsign-serve.service"
if ! said=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$folder/ledsign-serve.service" 2>&1); then
    if grep -qiE 'failed to (connect|initialize)|system has not been booted' <<<"$said"; then
        echo "skipped: systemd-analyze cannot run here: $said"
        exit 77
    fi
    echo "systemd-analyze verify:" >&2
    echo "$said" >&2
    exit 1
fi
if [[ -n $said ]]; then
    echo "systemd-analyze verify warns:" >&2
    echo "$said" >&2
    exit 1
fi
# The exposure, reported (not judged: its figure depends on systemd's version).
systemd-analyze security --offline=true --no-pager "$folder/ledsign-serve.service" | tail -n 1 || true

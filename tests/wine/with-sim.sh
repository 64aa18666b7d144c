#!/usr/bin/env bash
# Runs COMMAND while the sign simulator serves a pseudo-terminal linked at LINK (every byte it
# receives and sends logged to LOG, its standard output to LOG.out), and stops it afterwards.
#   with-sim.sh SIMULATOR LINK LOG -- COMMAND [ARGUMENTS...]
set -euo pipefail
sim=$1 link=$2 log=$3
shift 3
[[ ${1:-} == -- ]] && shift

rm -f "$log" "$log.out"
"$sim" --link "$link" --log "$log" >"$log.out" 2>&1 &
sim_pid=$!
# The simulator removes its link when it ends; a link left by one killed outright would lead to
# a terminal that may belong to someone else by now.
stop() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    [[ -L $link ]] && rm -f "$link"
    return 0
}
trap stop EXIT
for _ in $(seq 100); do
    grep -q '^ready ' "$log.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
if ! grep -q '^ready ' "$log.out"; then
    echo "with-sim.sh: the simulator did not get ready:" >&2
    cat "$log.out" >&2
    exit 125
fi
status=0
"$@" || status=$?
exit "$status"

#!/bin/sh
# Runs a command beside busy loops (default 2 x the core count) and ends the loops by their own
# process ids when it finishes, to check that the test suite holds on a loaded machine:
#   tools/busy-load.sh [-n LOOPS] tools/test.sh
set -e
loops=$(( $(nproc) * 2 ))
if [ "${1:-}" = "-n" ]; then
    loops=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-n LOOPS] COMMAND [ARGS...]" >&2; exit 2; }
pids=""
stop_loops() {
    [ -n "$pids" ] && kill $pids 2>/dev/null || true
    pids=""
}
trap stop_loops EXIT INT TERM
i=0
while [ "$i" -lt "$loops" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done
echo "busy-load: $loops loops running beside: $*" >&2
start=$(date +%s)
status=0
"$@" || status=$?
echo "busy-load: the command took $(( $(date +%s) - start )) s and exited with $status" >&2
exit "$status"

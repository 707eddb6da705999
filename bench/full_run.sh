#!/usr/bin/env bash
# A full run of the window's parameters (500000 sweeps) with two builds of the
# headless runner, one after the other on the same machine: the ratio of
# their wall clock times (below 1 when the first is faster) and whether both
# end on the same row, as an exact run must.
# Usage: bench/full_run.sh BUILD EARLIER-BUILD [sweeps]
set -euo pipefail
build=${1:?build directory}
earlier=${2:?earlier build directory}
sweeps=${3:-500000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
    local TIMEFORMAT=%R
    { time "$1/headless/coordgame-headless" --sweeps "$sweeps" --every 100000 >"$2" 2>/dev/null; } 2>&1
}
now=$(run "$build" "$work/now.csv")
before=$(run "$earlier" "$work/before.csv")
echo "$sweeps sweeps: $now s against $before s, ratio $(awk -v a="$now" -v b="$before" 'BEGIN { printf "%.3f", a / b }')"
echo "last rows: $(tail -n 1 "$work/now.csv") and $(tail -n 1 "$work/before.csv")"
if [[ $(tail -n 1 "$work/now.csv") != "$(tail -n 1 "$work/before.csv")" ]]; then
    echo "the runs end differently" >&2
    exit 1
fi

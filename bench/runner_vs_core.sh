#!/usr/bin/env bash
# The headless runner as a whole (process start, Start sequence, 400 sweeps,
# a CSV row after every sweep) against the same run inside the benchmark,
# interleaved over five rounds, medians compared: the benchmark's CPU time
# against the runner's wall clock time (the runner summarises rows on a second
# thread, so its CPU time counts that work twice over).
# Usage: bench/runner_vs_core.sh [build directory]
set -euo pipefail
build=${1:-build}
inside=() runner=()
times=$(mktemp)
trap 'rm -f "$times"' EXIT
for _ in 1 2 3 4 5; do
    inside+=("$("$build/bench/coordgame_bench" --benchmark_filter=FirstRun400 --benchmark_color=false 2>/dev/null |
                sed -n 's/.*first 400 sweeps.*: \([0-9.]*\) ns per update$/\1/p')")
    /usr/bin/time -o "$times" -f '%e' "$build/headless/coordgame-headless" --sweeps 400 --every 1 >/dev/null 2>&1
    wall=$(tail -n 1 "$times")
    runner+=("$(awk -v t="$wall" 'BEGIN { printf "%.3f", t * 1e9 / (400 * 360000) }')")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
a=$(median "${inside[@]}") b=$(median "${runner[@]}")
awk -v a="$a" -v b="$b" 'BEGIN { printf "first 400 sweeps, ns per update (median of 5): in the benchmark %.3f, the headless runner as a whole %.3f; runner / benchmark = %.3f\n", a, b, b / a }'

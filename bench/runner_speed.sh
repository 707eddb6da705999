#!/usr/bin/env bash
# Speed of the headless runner as ratios of wall clock times, each the median
# of five interleaved rounds (a ratio below 1 means the first is faster):
#   - a run with non-half payoffs (T 0.45, S -0.55) against the window's run,
#     over the same sweeps;
#   - a scan of two jobs on two workers against the same two jobs one after
#     the other;
#   - given a second build directory, the window's run against the same run
#     of that build (for instance one made from an earlier commit).
# Usage: bench/runner_speed.sh [build directory] [earlier build directory]
set -euo pipefail
build=${1:-build}
earlier=${2:-}
runner=$build/headless/coordgame-headless
sweeps=2000
common=(--sweeps "$sweeps" --every 100)

seconds() {
    local TIMEFORMAT=%R
    { time "$@" >/dev/null 2>&1; } 2>&1
}
one_after_other() {
    "$runner" "${common[@]}" --seed 1 && "$runner" "${common[@]}" --seed 2
}
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

declare -a window other scan serial before
for _ in 1 2 3 4 5; do
    window+=("$(seconds "$runner" "${common[@]}")")
    other+=("$(seconds "$runner" "${common[@]}" --T 0.45 --S -0.55)")
    scan+=("$(seconds "$runner" "${common[@]}" --seed 1,2 --jobs 2)")
    serial+=("$(seconds one_after_other)")
    [[ -n $earlier ]] && before+=("$(seconds "$earlier/headless/coordgame-headless" "${common[@]}")")
done
echo "$sweeps sweeps, medians of 5 rounds:"
echo "  non-half payoffs / the window's run: $(ratio "$(median "${other[@]}")" "$(median "${window[@]}")")"
echo "  two jobs on two workers / one after the other: $(ratio "$(median "${scan[@]}")" "$(median "${serial[@]}")")"
if [[ -n $earlier ]]; then
    echo "  the window's run / the same in $earlier: $(ratio "$(median "${window[@]}")" "$(median "${before[@]}")")"
fi

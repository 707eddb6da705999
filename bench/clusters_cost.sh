#!/usr/bin/env bash
# What --clusters costs: the domains of one row against a sweep of the same
# lattice (build/bench/coordgame_clusters_bench, L 600 and 2048), then the
# runner as a whole with a row after every sweep and after every tenth,
# with and without the columns, in turn over five rounds (medians of wall
# clock time; the rows are made on a second thread, so they cost the run
# only where that thread cannot keep up).
# Usage: bench/clusters_cost.sh [build directory]
set -euo pipefail
build=${1:-build}
runner=$build/headless/coordgame-headless
"$build/bench/coordgame_clusters_bench"
times=$(mktemp)
trap 'rm -f "$times"' EXIT
wall() { /usr/bin/time -o "$times" -f '%e' "$runner" "$@" >/dev/null 2>&1; tail -n 1 "$times"; }
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
for setting in "--sweeps 400" "--L 2048 --sweeps 60"; do
    for every in 1 10; do
        plain=() clusters=()
        for _ in 1 2 3 4 5; do
            # shellcheck disable=SC2086
            plain+=("$(wall $setting --every $every)")
            # shellcheck disable=SC2086
            clusters+=("$(wall $setting --every $every --clusters)")
        done
        a=$(median "${plain[@]}") b=$(median "${clusters[@]}")
        awk -v s="$setting" -v e="$every" -v a="$a" -v b="$b" \
            'BEGIN { printf "%s --every %s: %.2f s, with --clusters %.2f s, ratio %.2f\n", s, e, a, b, b / a }'
    done
done

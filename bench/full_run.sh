#!/usr/bin/env bash
# A run of the runner with two builds, in A B B A pairs on the same machine:
# CPU time (user and system) of each, the first build's over the second's
# for each pair and as their median (below 1 when the first is faster), and
# whether both end on the same row, as an exact run must. By default the
# window's full run (500000 sweeps); options after -- replace the runner's.
#
# usage: bench/full_run.sh BUILD EARLIER-BUILD [PAIRS [SWEEPS]] [-- RUNNER-OPTIONS...]
#        (5 pairs, 500000 sweeps, --every 100000)
set -euo pipefail
build=${1:?build directory}
earlier=${2:?earlier build directory}
shift 2
pairs=5
sweeps=500000
if (($#)) && [[ $1 != -- ]]; then pairs=$1; shift; fi
if (($#)) && [[ $1 != -- ]]; then sweeps=$1; shift; fi
[[ ${1:-} == -- ]] && shift
options=("$@")
((${#options[@]})) || options=(--sweeps "$sweeps" --every 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpu BUILD OUT: the CPU seconds of one run.
cpu() {
    /usr/bin/time -f "%U %S" -o "$work/time" "$1/headless/coordgame-headless" "${options[@]}" >"$2" 2>/dev/null
    awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}
ratios=()
for ((pair = 1; pair <= pairs; ++pair)); do
    a1=$(cpu "$build" "$work/a.csv")
    b1=$(cpu "$earlier" "$work/b.csv")
    b2=$(cpu "$earlier" "$work/b.csv")
    a2=$(cpu "$build" "$work/a.csv")
    ratio=$(awk -v a1="$a1" -v a2="$a2" -v b1="$b1" -v b2="$b2" 'BEGIN { printf "%.4f", (a1 + a2) / (b1 + b2) }')
    ratios+=("$ratio")
    echo "pair $pair: $a1 s and $a2 s against $b1 s and $b2 s: $ratio"
    if [[ $(tail -n 1 "$work/a.csv") != "$(tail -n 1 "$work/b.csv")" ]]; then
        echo "the runs end differently: $(tail -n 1 "$work/a.csv") and $(tail -n 1 "$work/b.csv")" >&2
    fi
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median of $pairs pairs: $median"
echo "last row: $(tail -n 1 "$work/a.csv")"

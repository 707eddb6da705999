#!/usr/bin/env bash
# The rejection-free engine against the exact one, as the runner runs them:
# CPU time of the same command with --engine exact (A) and
# --engine rejection-free (B), in turn A B B A, PAIRS times, and B's time
# over A's for each pair and as their median. Each engine follows its own
# realisation of the dynamics from the same start.
#
#   after-100000  the window's parameters from the window's lattice at
#                 sweep 100000 (a picture made by the exact engine), the
#                 next 100000 sweeps
#   full          the window's run, 500000 sweeps from the random start
#                 (seed 2593 ends on a stripe in the rejection-free engine's
#                 realisation; seed 3, also run, ends nearly uniform)
#   first-300     the first 300 sweeps from the random start
#   frozen        a lattice of 1s at K = 0.1: seconds per sweep, the exact
#                 engine over 2000 sweeps, the rejection-free one over 10^7
#   memory        the peak memory of --L 4096 --sweeps 3 with each engine
#   fermi-fronts  the pairwise comparison rule in the window's game at
#                 L = 1000 from --init stripe:500 (two straight fronts of 1s
#                 advancing): sweeps 100 to 300, from a picture of sweep 100
#                 made by the exact engine (each command's start and the
#                 picture's reading included)
#   fermi-first   the pairwise comparison rule in the window's game at
#                 L = 1000: the first 20 sweeps from the random start, where
#                 more than 1/8 of the neighbour pairs disagree
#   zero-noise    the rejection-free engine alone, K = 0 on frozen lattices
#                 (a straight stripe under the Glauber rule, all 1s under
#                 the pairwise comparison rule) taken to sweep 2147483647,
#                 CPU seconds of the whole command: the job goes from one
#                 due sweep to the next at once, as the engine does
#                 (coordgame_rf_bench zero-noise)
#
# usage: bench/engines.sh [RUNNER [PAIRS [CASE...]]]
#        (build/headless/coordgame-headless, 3 pairs, every case)
set -euo pipefail
runner=${1:-build/headless/coordgame-headless}
pairs=${2:-3}
shift $(($# > 2 ? 2 : $#))
cases=("$@")
((${#cases[@]})) || cases=(after-100000 full first-300 frozen memory fermi-fronts fermi-first zero-noise)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpu ENGINE ARGS...: the CPU seconds of one run.
cpu() {
    local engine=$1
    shift
    /usr/bin/time -f "%U %S" -o "$work/time" "$runner" "$@" --engine "$engine" --output /dev/null 2>/dev/null
    awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}

# compare NAME SWEEPS_A SWEEPS_B ARGS...: A B B A pairs of the command with
# --sweeps SWEEPS_A (exact) and SWEEPS_B (rejection-free), the ratio per
# sweep.
compare() {
    local name=$1 sweeps_a=$2 sweeps_b=$3 ratios=()
    shift 3
    for ((pair = 1; pair <= pairs; ++pair)); do
        local a1 b1 b2 a2
        a1=$(cpu exact --sweeps "$sweeps_a" "$@")
        b1=$(cpu rejection-free --sweeps "$sweeps_b" "$@")
        b2=$(cpu rejection-free --sweeps "$sweeps_b" "$@")
        a2=$(cpu exact --sweeps "$sweeps_a" "$@")
        local ratio
        ratio=$(awk -v a="$a1 $a2" -v b="$b1 $b2" -v sa="$sweeps_a" -v sb="$sweeps_b" 'BEGIN {
            split(a, x); split(b, y); printf "%.5f", ((y[1] + y[2]) / sb) / ((x[1] + x[2]) / sa) }')
        ratios+=("$ratio")
        echo "$name pair $pair: exact $a1 s and $a2 s, rejection-free $b1 s and $b2 s: $ratio"
    done
    printf '%s\n' "${ratios[@]}" | sort -g | awk -v name="$name" '{ r[NR] = $1 } END {
        m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "%s: rejection-free against exact, median of %d pairs: %.5f (1/%.1f)\n", name, NR, m, 1 / m }'
}

for c in "${cases[@]}"; do
    case $c in
    after-100000)
        "$runner" --sweeps 100000 --image "$work/window-100000.png" --output /dev/null 2>/dev/null
        compare "$c" 100000 100000 --init "$work/window-100000.png"
        ;;
    full)
        compare "$c" 500000 500000
        compare "$c (seed 3)" 500000 500000 --seed 3
        ;;
    first-300) compare "$c" 300 300 ;;
    frozen) compare "$c" 2000 10000000 --init density:1 --K 0.1 ;;
    memory)
        for engine in exact rejection-free; do
            /usr/bin/time -f "%M" -o "$work/memory" "$runner" --L 4096 --sweeps 3 --engine "$engine" \
                --output /dev/null 2>/dev/null
            echo "memory: --L 4096 --sweeps 3 --engine $engine: peak $(($(cat "$work/memory") / 1024)) MB"
        done
        ;;
    fermi-fronts)
        "$runner" --rule fermi --L 1000 --init stripe:500 --sweeps 100 --image "$work/fermi-100.png" \
            --output /dev/null 2>/dev/null
        compare "$c" 200 200 --rule fermi --L 1000 --init "$work/fermi-100.png"
        ;;
    fermi-first) compare "$c" 20 20 --rule fermi --L 1000 ;;
    zero-noise)
        for args in "--rule glauber --init stripe:500" "--rule fermi --init density:1"; do
            # shellcheck disable=SC2086
            echo "zero-noise: --L 1000 --K 0 $args --sweeps 2147483647 --engine rejection-free:" \
                "$(cpu rejection-free --L 1000 --K 0 $args --sweeps 2147483647) s"
        done
        ;;
    *)
        echo "bench/engines.sh: no case $c" >&2
        exit 2
        ;;
    esac
done

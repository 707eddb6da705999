#!/usr/bin/env bash
# The tables of a runner built for another processor, run under its
# emulator, against those of this machine's runner: byte for byte, for a
# table of cases (non-half payoffs, sides, starts, a scan).
# Usage: cross_tables.sh NATIVE_RUNNER "EMULATOR [ARGS]" CROSS_RUNNER
set -euo pipefail
native=$1
read -r -a emulator <<<"$2"
cross=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=(
  "--sweeps 20 --every 5"
  "--sweeps 12 --every 3 --T 0.37 --S -0.91 --K 0.35 --seed 17"
  "--sweeps 6 --every 2 --T 0.1 --S -0.3 --L 97,8 --init random,density:0.3,droplet:20"
  "--sweeps 4 --every 1 --K 7.5 --T 0.2 --S 1.3 --L 601 --init stripe:100"
  "--sweeps 3 --K 5e-324 --T 1e308 --S -1e308 --L 64 --seed 99"
  "--sweeps 2 --every 1 --L 1032 --T 0.45 --S -0.55 --seed 1-2"
)
failed=0
for args in "${cases[@]}"; do
  read -r -a a <<<"$args"
  "$native" "${a[@]}" --jobs 1 >"$work/native.csv" 2>/dev/null
  "${emulator[@]}" "$cross" "${a[@]}" --jobs 1 >"$work/cross.csv" 2>/dev/null
  if cmp -s "$work/native.csv" "$work/cross.csv" && [[ -s $work/native.csv ]]; then
    echo "same table: $args ($(($(wc -l <"$work/native.csv") - 1)) rows)"
  else
    echo "DIFFERENT table: $args"
    diff "$work/native.csv" "$work/cross.csv" | head -5 || true
    failed=1
  fi
done
exit "$failed"

#!/usr/bin/env bash
# The tables of a runner built for another processor, run under its
# emulator, against those of this machine's runner: byte for byte, for a
# table of cases (non-half payoffs, sides, starts, a scan, domains, ranges,
# --until, both engines); and checkpoints made by either runner, stopped by SIGTERM,
# continued by the other to the table of an uninterrupted run.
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
  "--sweeps 300 --every log:4 --clusters --until majority:0.9 --L 16 --seed 1-3 --T 0.3:0.1:0.5 --K 0.05:*3:1"
  "--sweeps 2000 --every log:5 --engine rejection-free --L 64,17 --K 0.1,0.35,2 --T 0.45 --init random,droplet:6"
  "--sweeps 5000 --every 500 --engine exact,rejection-free --L 24 --until consensus --seed 1-2 --clusters"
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
# A run stopped once its first checkpoint is there, then resumed by the
# other runner; the rejection-free engine's jobs too.
args=(--sweeps 1500 --every 100 --L 192 --seed 1-2 --clusters --engine exact,rejection-free --jobs 2
      --checkpoint-every 50)
"$native" "${args[@]:0:13}" >"$work/whole.csv" 2>/dev/null
for order in "native cross" "cross native"; do
  read -r first second <<<"$order"
  run() { if [[ $1 == native ]]; then "$native" "${@:2}"; else "${emulator[@]}" "$cross" "${@:2}"; fi; }
  rm -rf "$work"/t.csv*
  run "$first" "${args[@]}" --output "$work/t.csv" 2>/dev/null &
  pid=$!
  for ((i = 0; i < 60000; ++i)); do
    compgen -G "$work/t.csv.checkpoint/job-*.state" >/dev/null && break
    sleep 0.01
  done
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  run "$second" "${args[@]}" --output "$work/t.csv" --resume 2>/dev/null || true
  if ((status == 143)) && cmp -s "$work/whole.csv" "$work/t.csv"; then
    echo "same table: stopped by the $first runner, resumed by the $second"
  else
    echo "DIFFERENT table or not stopped (status $status): stopped by the $first runner, resumed by the $second"
    failed=1
  fi
done
exit "$failed"

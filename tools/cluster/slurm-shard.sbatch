#!/bin/bash
#SBATCH --job-name=coordgame-scan
#SBATCH --cpus-per-task=1
# One shard of a scan, as one task of a Slurm job array with indices 0 to N-1:
#
#   sbatch --array=0-$((N - 1)) slurm-shard.sbatch DIR RUNNER_OPTIONS...
#
# Task I runs shard I/N of the scan that RUNNER_OPTIONS describe into
# DIR/shard-I.csv, with as many workers as the task has CPUs (--cpus-per-task).
# A shard that fails leaves DIR/shard-I.csv.partial instead. The runner is
# $COORDGAME_HEADLESS, or coordgame-headless on the PATH. merge-shards.sh
# then makes the one table; slurm-scan.sh submits both steps.
set -euo pipefail

if (($# < 1)); then
    echo "usage: sbatch --array=0-(N-1) slurm-shard.sbatch DIR RUNNER_OPTIONS..." >&2
    exit 2
fi
dir=$1
shift
if [[ ${SLURM_ARRAY_TASK_MIN:-} != 0 ||
      $((${SLURM_ARRAY_TASK_MAX:--2} + 1)) != "${SLURM_ARRAY_TASK_COUNT:-}" ]]; then
    echo "slurm-shard.sbatch: submit it as a job array with indices 0 to N-1 (--array=0-N-1)" >&2
    exit 2
fi
exec "${COORDGAME_HEADLESS:-coordgame-headless}" "$@" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --output "$dir/shard-$SLURM_ARRAY_TASK_ID.csv"

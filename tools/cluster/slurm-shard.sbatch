#!/bin/bash
#SBATCH --job-name=coordgame-scan
#SBATCH --cpus-per-task=1
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --signal=B:USR1@300
# One shard of a scan, as one task of a Slurm job array with indices 0 to N-1:
#
#   sbatch --array=0-$((N - 1)) slurm-shard.sbatch DIR RUNNER_OPTIONS...
#
# Task I runs shard I/N of the scan that RUNNER_OPTIONS describe into
# DIR/shard-I.csv, with its record in DIR/shard-I.csv.json, with as many
# workers as the task has CPUs (--cpus-per-task). A shard that fails leaves
# DIR/shard-I.csv.partial instead. The runner is $COORDGAME_HEADLESS, or
# coordgame-headless on the PATH. merge-shards.sh then makes the one table;
# slurm-scan.sh submits both steps.
#
# The shard keeps checkpoints in DIR/shard-I.csv.checkpoint/ every
# $COORDGAME_CHECKPOINT_EVERY sweeps (1000 unless set) and always resumes
# from them, so that a task that runs again continues where it stopped.
# Slurm sends the script SIGUSR1 300 s before the time limit (--signal):
# the runner is then stopped with SIGTERM, saves a checkpoint of every
# running job, and the task is requeued (--requeue lets it be, also after
# a preemption or a node's failure) and resumes. A SIGTERM from Slurm (a
# cancel, a preemption) reaches the runner itself; the script waits for
# its checkpoints and ends with its status.
set -uo pipefail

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
task=$SLURM_ARRAY_TASK_ID
warned=0
trap 'warned=1; kill -TERM "$runner" 2>/dev/null' USR1
trap ':' TERM
"${COORDGAME_HEADLESS:-coordgame-headless}" "$@" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$task/$SLURM_ARRAY_TASK_COUNT" --output "$dir/shard-$task.csv" \
    --checkpoint-every "${COORDGAME_CHECKPOINT_EVERY:-1000}" --resume &
runner=$!
# A trapped signal ends a wait early; the runner's own status is that of
# the wait that reaps it.
status=
while [[ -z $status ]]; do
    wait "$runner"
    ended=$?
    kill -0 "$runner" 2>/dev/null && continue
    wait "$runner" 2>/dev/null
    reaped=$?
    ((reaped == 127)) && status=$ended || status=$reaped
done
if ((warned && status == 128 + 15)); then
    echo "slurm-shard.sbatch: shard $task stopped before the time limit, its checkpoints saved; requeued" >&2
    scontrol requeue "$SLURM_JOB_ID" && exit 0
    echo "slurm-shard.sbatch: shard $task could not be requeued; run the scan again to resume it" >&2
fi
exit "$status"

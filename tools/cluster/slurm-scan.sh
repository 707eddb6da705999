#!/bin/bash
# Submits a scan of coordgame-headless to Slurm as a job array of shards and
# a final job merging their tables; usage() says how. The two job scripts,
# slurm-shard.sbatch and merge-shards.sh, lie beside this one.
set -euo pipefail

name=${0##*/}
here=$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")
source "$here/runner-options.sh"

usage() {
    cat <<EOF
Usage: $name [--runner PATH] [--wait] [--cpus-per-task N] [--checkpoint-every K] [--sbatch OPTION]... SHARDS OUTPUT -- RUNNER_OPTIONS...

Runs a scan of coordgame-headless on a Slurm cluster as a job array of
SHARDS tasks, each running one shard of the scan, and a final job, run
after the array, that merges the shards' tables into OUTPUT: the same bytes
as the scan run in one go. Prints the ids of the two jobs.

Options:
  --runner PATH        the coordgame-headless to run (default: run from a
                       checkout, the one built in its build/, which must then
                       be on a disk the nodes share; otherwise the one on the
                       PATH of the nodes)
  --wait               return only when the merge has ended, with its status
  --cpus-per-task N    CPUs for each task, which runs that many jobs of its
                       shard at once (default 1)
  --checkpoint-every K each shard saves its jobs' state every K sweeps
                       (default 1000), and whenever it is stopped
  --sbatch OPTION      pass OPTION to both sbatch calls, for instance
                       --sbatch --partition=long --sbatch --account=lab
                       --sbatch --time=2:00:00; may be given many times
  --help               show this text

RUNNER_OPTIONS describe the scan (--sweeps, --seed, --K, ...) as
coordgame-headless takes them; this script gives each task its --shard,
--jobs, output, record and checkpoints, so RUNNER_OPTIONS must not.

The shards' tables, their records and logs go to OUTPUT.shards/
(shard-I.csv, shard-I.csv.json, shard-I.log, merge.log); OUTPUT must be on a
disk the nodes share. OUTPUT appears only if every shard succeeded, with
its record OUTPUT.json listing the shards' records; otherwise the merge's
log names the shards that failed, and an older OUTPUT is removed.

A shard keeps checkpoints while it runs (OUTPUT.shards/shard-I.csv.checkpoint/).
300 s before a task's time limit Slurm signals it; it saves them and is
requeued, and resumes where it stopped, as after a preemption or a node's
failure: a scan longer than the time limit goes on until it is done. Give
the limit with --sbatch --time=..., and another warning with
--sbatch --signal=B:USR1@SECONDS (at most 60 s early, Slurm says).

Exit status: 0 submitted (with --wait: merged); 1 the submission or, with
--wait, the scan failed; 2 bad options.
EOF
}

bad_usage() {
    echo "$name: $1 (see $name --help)" >&2
    exit 2
}

runner=
wait=()
cpus=1
checkpoints=1000
extra=()
while (($#)); do
    case $1 in
    --help | -h) usage; exit 0 ;;
    --runner) (($# >= 2)) || bad_usage "--runner needs a value"; runner=$2; shift 2 ;;
    --wait) wait=(--wait); shift ;;
    --cpus-per-task)
        (($# >= 2)) || bad_usage "--cpus-per-task needs a value"
        [[ $2 =~ ^[1-9][0-9]*$ ]] || bad_usage "--cpus-per-task must be a positive number, not '$2'"
        cpus=$2
        shift 2
        ;;
    --checkpoint-every)
        (($# >= 2)) || bad_usage "--checkpoint-every needs a value"
        [[ $2 =~ ^[1-9][0-9]{0,8}$ ]] || bad_usage "--checkpoint-every must be a positive number, not '$2'"
        checkpoints=$2
        shift 2
        ;;
    --sbatch) (($# >= 2)) || bad_usage "--sbatch needs a value"; extra+=("$2"); shift 2 ;;
    *) break ;;
    esac
done
(($# >= 3)) && [[ $3 == -- ]] || bad_usage "SHARDS OUTPUT -- RUNNER_OPTIONS expected"
shards=$1
output=$(realpath -m -- "$2")
shift 3
[[ $shards =~ ^[1-9][0-9]*$ ]] || bad_usage "SHARDS must be a positive number, not '$shards'"
RefuseSetOptions "$name" "ask for CPUs with --cpus-per-task N, and each task runs that many jobs at once" \
    "each shard keeps checkpoints; give their interval with --checkpoint-every K" "$@"
export COORDGAME_CHECKPOINT_EVERY=$checkpoints
[[ -n $runner ]] || runner=$(CheckoutRunner "$here")
if [[ -n $runner ]]; then
    COORDGAME_HEADLESS=$(realpath -- "$runner") || bad_usage "cannot find the runner '$runner'"
    export COORDGAME_HEADLESS
fi

# Reports a scan that could not be submitted; an older OUTPUT would look
# like its result.
fail() {
    echo "$name: $1" >&2
    rm -f -- "$output"
    exit 1
}

dir=$output.shards
mkdir -p -- "$dir" || fail "cannot make '$dir'"
# A scan starts afresh: what an earlier scan left there goes.
rm -f -- "$dir"/shard-*.csv "$dir"/shard-*.csv.partial "$dir"/shard-*.csv.json
rm -rf -- "$dir"/shard-*.csv.checkpoint
array=$(sbatch --parsable "${extra[@]}" --cpus-per-task="$cpus" --array="0-$((shards - 1))" \
    --output="$dir/shard-%a.log" "$here/slurm-shard.sbatch" "$dir" "$@") ||
    fail "sbatch refused the shards"
array=${array%%;*}
files=()
for ((i = 0; i < shards; ++i)); do
    files+=("$dir/shard-$i.csv")
done
echo "shards: job $array"
status=0
merge=$(sbatch --parsable "${extra[@]}" "${wait[@]}" --job-name=coordgame-merge \
    --dependency="afterany:$array" --output="$dir/merge.log" \
    "$here/merge-shards.sh" "$output" "${files[@]}") || status=$?
if [[ -z $merge ]]; then
    scancel -- "$array" 2>/dev/null || true
    fail "sbatch refused the merge; the shards are cancelled"
fi
echo "merge: job ${merge%%;*}"
if ((status != 0)); then
    cat -- "$dir/merge.log" >&2 2>/dev/null || true
    rm -f -- "$output"
    exit 1
fi

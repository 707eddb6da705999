#!/bin/bash
# Runs a scan on a Slurm cluster as a job array of SHARDS tasks and a final
# job that merges their tables into OUTPUT:
#
#   slurm-scan.sh [--runner PATH] [--wait] [--sbatch OPTION]... SHARDS OUTPUT -- RUNNER_OPTIONS...
#
#   --runner PATH     the coordgame-headless to run (default: the one on the
#                     PATH of the nodes)
#   --wait            return only when the merge has finished, with its status
#   --sbatch OPTION   pass OPTION to both sbatch calls (e.g. --partition=long)
#
# The shards' tables and logs go to OUTPUT.shards/. Prints the ids of the two
# Slurm jobs. OUTPUT appears only if every shard succeeded.
set -euo pipefail

usage() {
    echo "usage: slurm-scan.sh [--runner PATH] [--wait] [--sbatch OPTION]... SHARDS OUTPUT -- RUNNER_OPTIONS..." >&2
    exit 2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner=
wait=()
extra=()
while (($#)); do
    case $1 in
    --runner) (($# >= 2)) || usage; runner=$2; shift 2 ;;
    --wait) wait=(--wait); shift ;;
    --sbatch) (($# >= 2)) || usage; extra+=("$2"); shift 2 ;;
    *) break ;;
    esac
done
(($# >= 3)) && [[ $3 == -- ]] || usage
shards=$1
output=$(realpath -m -- "$2")
shift 3
[[ $shards =~ ^[1-9][0-9]*$ ]] || { echo "slurm-scan.sh: SHARDS must be a positive number, not '$shards'" >&2; exit 2; }
if [[ -n $runner ]]; then
    COORDGAME_HEADLESS=$(realpath -- "$runner")
    export COORDGAME_HEADLESS
fi

dir=$output.shards
mkdir -p -- "$dir"
rm -f -- "$dir"/shard-*.csv "$dir"/shard-*.csv.partial
array=$(sbatch --parsable "${extra[@]}" --array="0-$((shards - 1))" --output="$dir/shard-%a.log" \
    "$here/slurm-shard.sbatch" "$dir" "$@")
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
echo "merge: job ${merge%%;*}"
if ((status != 0)); then
    cat -- "$dir/merge.log" >&2 2>/dev/null || true
fi
exit "$status"

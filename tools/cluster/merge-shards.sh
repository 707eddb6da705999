#!/bin/bash
# Merges the tables of the shards of a scan into one:
#
#   merge-shards.sh OUTPUT SHARD_0.csv SHARD_1.csv ... SHARD_N-1.csv
#
# writes the header once and then the rows of every shard, in the order
# given, which must be the shards' order. A shard whose run failed left only
# its SHARD.csv.partial, or nothing: then nothing is merged, the missing
# shards are named and the exit status is 1. OUTPUT appears only once
# complete. Also a Slurm job: the final step after the job array.
set -euo pipefail

if (($# < 2)); then
    echo "usage: merge-shards.sh OUTPUT SHARD_0.csv [SHARD_1.csv ...]" >&2
    exit 2
fi
output=$1
shift

header=
missing=0
for shard in "$@"; do
    if [[ ! -f $shard ]]; then
        if [[ -f $shard.partial ]]; then
            echo "merge-shards: $shard is incomplete (its run failed; see $shard.partial)" >&2
        else
            echo "merge-shards: $shard is missing" >&2
        fi
        missing=1
        continue
    fi
    IFS= read -r first <"$shard" || first=
    if [[ -z $header ]]; then
        header=$first
    elif [[ $first != "$header" ]]; then
        echo "merge-shards: $shard has another header than $1" >&2
        exit 1
    fi
done
if ((missing)); then
    echo "merge-shards: nothing merged" >&2
    exit 1
fi

partial=$(mktemp "$output.partial.XXXXXX")
trap 'rm -f -- "$partial"' EXIT
{
    printf '%s\n' "$header"
    for shard in "$@"; do
        tail -n +2 -- "$shard"
    done
} >"$partial"
mv -- "$partial" "$output"
trap - EXIT

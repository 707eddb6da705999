#!/bin/bash
# Merges the tables of a scan's shards into one; usage() says how. Also a
# Slurm job: the final step after the job array of slurm-scan.sh, so it
# sources nothing beside it (sbatch runs a copy of it).
set -uo pipefail

name=${0##*/}
[[ $name == slurm_script ]] && name=merge-shards  # sbatch's copy

usage() {
    cat <<EOF
Usage: $name OUTPUT SHARD_0.csv [SHARD_1.csv ...]

Merges the tables of the shards of a coordgame-headless scan into one table,
OUTPUT: the header once, then the rows of every shard in the order given,
which must be the shards' order. The result is the same bytes as the scan
run in one go.

Every shard must be there and whole: a shard that is missing (its run
failed, leaving at most SHARD.csv.partial), empty, cut inside its last row
(no newline at its end), or with another header than the first shard is
named, nothing is merged and an older OUTPUT is removed. OUTPUT appears
only once complete.

Options:
  --help   show this text

Exit status: 0 merged; 1 a shard is missing or not whole, or OUTPUT could
not be written; 2 bad usage.
EOF
}

[[ ${1:-} == --help || ${1:-} == -h ]] && { usage; exit 0; }
if (($# < 2)); then
    echo "$name: OUTPUT and at least one shard expected (see $name --help)" >&2
    exit 2
fi
output=$1
shift

# Reports a failed merge: an older OUTPUT would look complete, so it goes.
fail() {
    echo "$name: $1" >&2
    rm -f -- "$output"
    exit 1
}

header=
first=
problems=0
for shard in "$@"; do
    problem=
    if [[ ! -f $shard ]]; then
        if [[ -f $shard.partial ]]; then
            problem="is incomplete (its run failed; see $shard.partial)"
        else
            problem="is missing"
        fi
    elif [[ ! -s $shard ]]; then
        problem="is empty, without even the header"
    elif [[ $(tail -c 1 -- "$shard" | od -An -tx1) != " 0a" ]]; then
        problem="is cut inside its last row (no newline at its end)"
    else
        IFS= read -r line <"$shard"
        if [[ -z $first ]]; then
            first=$shard
            header=$line
        elif [[ $line != "$header" ]]; then
            problem="has another header than $first"
        fi
    fi
    if [[ -n $problem ]]; then
        echo "$name: $shard $problem" >&2
        problems=$((problems + 1))
    fi
done
((problems == 0)) || fail "nothing merged: $problems of $# shards are not whole"

partial=$(mktemp -- "$output.partial.XXXXXX") || fail "cannot write next to '$output'"
trap 'rm -f -- "$partial"' EXIT
(
    printf '%s\n' "$header" || exit 1
    for shard in "$@"; do
        tail -n +2 -- "$shard" || exit 1
    done
) >"$partial" || fail "cannot write the table to '$partial'"
# mktemp made it private; the table gets the mode a new file gets.
chmod "$(printf '%o' $((0666 & ~0$(umask))))" -- "$partial" && mv -- "$partial" "$output" ||
    fail "cannot write '$output'"
trap - EXIT

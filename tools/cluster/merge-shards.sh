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
run in one go. Beside it goes its record, OUTPUT.json: this merge's
command, time and host, and each shard's table with its record (the
runner's SHARD.csv.json, or null where there is none).

Every shard must be there and whole: a shard that is missing (its run
failed, leaving at most SHARD.csv.partial), empty, cut inside its last row
(no newline at its end), or with another header than the first shard is
named, nothing is merged and an older OUTPUT and its record are removed.
OUTPUT appears only once complete, its record just before it.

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
arguments=("$@")
output=$1
shift

# Reports a failed merge: an older OUTPUT would look complete, so it goes.
fail() {
    echo "$name: $1" >&2
    rm -f -- "$output" "$output.json"
    exit 1
}

# json_string TEXT: TEXT as a JSON string. Quotes, backslashes and control
# bytes are escaped; in a text that is not UTF-8 every byte above 0x7f
# appears as the four characters \xNN, as in the runner's records.
json_string() {
    local LC_ALL=C text=$1 out='' i c code utf8=1
    printf '%s' "$text" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || utf8=0
    for ((i = 0; i < ${#text}; ++i)); do
        c=${text:i:1}
        printf -v code '%d' "'$c"
        ((code < 0)) && code=$((code + 256))
        if [[ $c == '"' || $c == "\\" ]]; then
            out+="\\$c"
        elif ((code < 32 || code == 127)); then
            printf -v c '\\u%04x' "$code"
            out+=$c
        elif ((code > 127 && !utf8)); then
            printf -v c '\\\\x%02x' "$code"
            out+=$c
        else
            out+=$c
        fi
    done
    printf '"%s"' "$out"
}

# The merged table's record, listing the shards and their records.
record() {
    local arg shard comma=
    printf '{\n  "program": "merge-shards",\n  "command": ['
    for arg in "$0" "${arguments[@]}"; do
        printf '%s%s' "$comma" "$(json_string "$arg")"
        comma=", "
    done
    printf '],\n  "finished": "%s",\n  "host": %s,\n  "table": %s,\n  "shards": [' \
        "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(json_string "$(hostname)")" "$(json_string "$output")"
    comma=
    for shard in "$@"; do
        printf '%s\n    {"table": %s, "record": ' "$comma" "$(json_string "$shard")"
        if [[ -f $shard.json ]]; then
            cat -- "$shard.json" || return 1
        else
            printf 'null'
        fi
        printf '}'
        comma=,
    done
    printf '\n  ]\n}\n'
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
described=$(mktemp -- "$output.json.partial.XXXXXX") || fail "cannot write next to '$output'"
trap 'rm -f -- "$partial" "$described"' EXIT
(
    printf '%s\n' "$header" || exit 1
    for shard in "$@"; do
        tail -n +2 -- "$shard" || exit 1
    done
) >"$partial" || fail "cannot write the table to '$partial'"
record "$@" >"$described" || fail "cannot write the record to '$described'"
# mktemp made them private; they get the mode a new file gets.
mode=$(printf '%o' $((0666 & ~0$(umask))))
chmod "$mode" -- "$partial" "$described" && mv -T -- "$described" "$output.json" ||
    fail "cannot write '$output.json'"
mv -- "$partial" "$output" || fail "cannot write '$output'"
trap - EXIT

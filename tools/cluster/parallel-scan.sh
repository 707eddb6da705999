#!/bin/bash
# Runs a scan as SHARDS shards with GNU parallel, on this machine's cores or
# on many hosts, and writes the one table to OUTPUT:
#
#   parallel-scan.sh [--runner PATH] [--slots N] [--sshlogin LOGINS] SHARDS OUTPUT -- RUNNER_OPTIONS...
#
#   --runner PATH      the coordgame-headless to run (default: the one on the
#                      PATH, here and on every host)
#   --slots N          shards run at once on each host (default: its cores)
#   --sshlogin LOGINS  hosts to run on, as GNU parallel takes them (for
#                      instance 'node1,node2,:' where ':' is this machine);
#                      the rows come back over ssh, so no shared disk is needed
#
# Each shard runs one job at a time (--jobs 1): parallel's slots take the
# place of the runner's workers, so do not give --jobs. OUTPUT.partial holds
# the table while it is made and becomes OUTPUT once every shard succeeded;
# if one fails, the exit status is non-zero and OUTPUT.partial stays.
set -euo pipefail

usage() {
    echo "usage: parallel-scan.sh [--runner PATH] [--slots N] [--sshlogin LOGINS] SHARDS OUTPUT -- RUNNER_OPTIONS..." >&2
    exit 2
}

runner=coordgame-headless
options=()
while (($#)); do
    case $1 in
    --runner) (($# >= 2)) || usage; runner=$2; shift 2 ;;
    --slots) (($# >= 2)) || usage; options+=(--jobs "$2"); shift 2 ;;
    --sshlogin) (($# >= 2)) || usage; options+=(--sshlogin "$2"); shift 2 ;;
    *) break ;;
    esac
done
(($# >= 3)) && [[ $3 == -- ]] || usage
shards=$1
output=$2
shift 3
[[ $shards =~ ^[1-9][0-9]*$ ]] || { echo "parallel-scan.sh: SHARDS must be a positive number, not '$shards'" >&2; exit 2; }

# --keep-order prints each shard's output whole and in shard order; every
# shard starts with the header, which is kept once.
status=0
parallel --keep-order --quote "${options[@]}" "$runner" "$@" --jobs 1 --shard "{}/$shards" \
    ::: $(seq 0 $((shards - 1))) |
    awk 'NR == 1 { header = $0; print; next } $0 != header' >"$output.partial" ||
    status=$?
if ((status != 0)); then
    echo "parallel-scan.sh: a shard failed; the table is incomplete: $output.partial" >&2
    exit 1
fi
mv -- "$output.partial" "$output"

#!/bin/bash
# Runs a scan of coordgame-headless as shards under GNU parallel and writes
# the one table; usage() says how. The shards' rows come back on parallel's
# standard output, in shard order, and their messages on its standard error,
# each line once however many shards print it.
set -euo pipefail

name=${0##*/}
here=$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")
source "$here/runner-options.sh"

usage() {
    cat <<EOF
Usage: $name [--runner PATH] [--slots N] [--sshlogin LOGINS] SHARDS OUTPUT -- RUNNER_OPTIONS...

Runs a scan of coordgame-headless as SHARDS shards under GNU parallel, on
this machine's cores or on many hosts, and writes its one table to OUTPUT:
the same bytes as the scan run in one go.

Options:
  --runner PATH      the coordgame-headless to run (default: run from a
                     checkout, the one built in its build/; otherwise, or
                     with --sshlogin, the one on the PATH, here and on
                     every host)
  --slots N          shards run at once on each host (default: its cores)
  --sshlogin LOGINS  hosts to run on, as GNU parallel takes them (for
                     instance 'node1,node2,:' where ':' is this machine); the
                     rows come back over ssh, so no shared disk is needed
  --help             show this text

RUNNER_OPTIONS describe the scan (--sweeps, --seed, --K, ...) as
coordgame-headless takes them. Each shard runs one job at a time, as
parallel's slots take the place of the runner's workers; this script gives
each shard its --shard, --jobs and output, so RUNNER_OPTIONS must not.

OUTPUT.partial holds the table while it is made and becomes OUTPUT once
every shard has succeeded.

Exit status:
  0   done
  1   a shard failed: it is named, OUTPUT.partial keeps the rows of the
      others and an older OUTPUT is removed
  2   bad options, refused before any shard ran or by every shard: one
      message, no OUTPUT.partial, an older OUTPUT left as it is
EOF
}

bad_usage() {
    echo "$name: $1 (see $name --help)" >&2
    exit 2
}

runner=
options=()
remote=0
while (($#)); do
    case $1 in
    --help | -h) usage; exit 0 ;;
    --runner) (($# >= 2)) || bad_usage "--runner needs a value"; runner=$2; shift 2 ;;
    --slots)
        (($# >= 2)) || bad_usage "--slots needs a value"
        [[ $2 =~ ^[1-9][0-9]*$ ]] || bad_usage "--slots must be a positive number, not '$2'"
        options+=(--jobs "$2")
        shift 2
        ;;
    --sshlogin) (($# >= 2)) || bad_usage "--sshlogin needs a value"; options+=(--sshlogin "$2"); remote=1; shift 2 ;;
    *) break ;;
    esac
done
(($# >= 3)) && [[ $3 == -- ]] || bad_usage "SHARDS OUTPUT -- RUNNER_OPTIONS expected"
shards=$1
output=$2
shift 3
[[ $shards =~ ^[1-9][0-9]*$ ]] || bad_usage "SHARDS must be a positive number, not '$shards'"
RefuseSetOptions "$name" "use --slots to run more shards at once" \
    "the shards' rows come back through parallel, with no file to keep checkpoints beside" "$@"
if [[ -z $runner ]]; then
    ((remote)) || runner=$(CheckoutRunner "$here")
    [[ -n $runner ]] || runner=coordgame-headless
fi
if ((!remote)) && ! command -v -- "$runner" >/dev/null; then
    bad_usage "cannot find the runner '$runner'"
fi

partial=$output.partial
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# Something left at OUTPUT.partial, a link included, is replaced rather than
# written through; a folder that cannot be written is bad input.
rm -f -- "$partial" 2>/dev/null
(set -o noclobber; : >"$partial") 2>/dev/null || bad_usage "cannot write '$partial'"
# A scan cut short by a signal is a failed scan too: it leaves no table.
trap 'rm -f -- "$output"; trap - INT; kill -INT $$' INT
trap 'rm -f -- "$output"; trap - TERM; kill -TERM $$' TERM

# --keep-order prints each shard's rows whole and in shard order; every
# shard starts with the header, which is kept once.
status=0
{
    parallel --keep-order --quote --joblog "$work/joblog" "${options[@]}" \
        "$runner" "$@" --jobs 1 --shard "{}/$shards" ::: $(seq 0 $((shards - 1))) 2>&3 |
        awk 'NR == 1 { header = $0; print; next } $0 != header' >"$partial"
} 3> >(awk '!seen[$0]++ { print; fflush() }' >&2) || status=$?
wait $! 2>/dev/null || true  # the messages are out before this script says more

# Every shard's exit status, from the job log (sequence number, exit value).
failed=()
refused=0
while IFS=$'\t' read -r seq _ _ _ _ _ exitval signal _; do
    [[ $seq =~ ^[0-9]+$ ]] || continue
    if ((exitval != 0 || signal != 0)); then
        failed+=("$((seq - 1))")
        ((exitval == 2 && signal == 0)) && refused=$((refused + 1))
    fi
done <"$work/joblog"

if ((status == 0 && ${#failed[@]} == 0)); then
    mv -- "$partial" "$output" && exit 0
    echo "$name: cannot rename '$partial' to '$output'" >&2
elif ((refused == shards)); then
    rm -f -- "$partial"
    exit 2
elif ((${#failed[@]})); then
    list=${failed[*]}
    ((${#failed[@]} == 1)) && which="shard $list" || which="shards ${list// /, }"
    echo "$name: $which (of 0 to $((shards - 1))) failed; the table is incomplete: $partial" >&2
else
    echo "$name: the scan failed (status $status); the table is incomplete: $partial" >&2
fi
rm -f -- "$output"
exit 1

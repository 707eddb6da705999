#!/bin/bash
# A small scan (4 jobs of 30 sweeps) run three ways must give the same bytes:
# on local workers, as shards under GNU parallel, and as a job array on a
# one-node Slurm cluster that this test starts (munged, slurmctld, slurmd, all
# with their files in a temporary folder) and stops again. A shard that fails
# must leave no table under either engine.
#
# usage: scan_engines.sh RUNNER CLUSTER_TOOLS    (run as root)

set -u

runner=$(realpath "$1")
tools=$(realpath "$2")
work=$(mktemp -d /tmp/coordgame-engines.XXXXXX)
daemons=()

stop_daemons() {
    ((${#daemons[@]})) || return 0
    kill "${daemons[@]}" 2>/dev/null
    wait "${daemons[@]}" 2>/dev/null
    daemons=()
}
trap 'stop_daemons; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log "$work"/*.shards/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

cd "$work" || exit 1
scan=(--sweeps 30 --every 10 --seed 1-2 --K 0.2,0.4)

"$runner" "${scan[@]}" --jobs 2 >local.csv 2>local.log || fail "local scan"
[ "$(wc -l <local.csv)" = 17 ] || fail "local scan: $(wc -l <local.csv) lines"
echo "local, 2 workers: $(tail -n +2 local.csv | cut -d, -f1,2 | sort -u | wc -l) jobs"

# GNU parallel, three shards on two slots.
"$tools/parallel-scan.sh" --runner "$runner" --slots 2 3 parallel.csv -- "${scan[@]}" 2>parallel.log ||
    fail "GNU parallel scan"
cmp local.csv parallel.csv || fail "GNU parallel gave other bytes"
echo "GNU parallel, 3 shards: identical"
if "$tools/parallel-scan.sh" --runner "$runner" 3 broken.csv -- "${scan[@]}" --K 0 2>/dev/null; then
    fail "GNU parallel: failing shards reported success"
fi
[ ! -e broken.csv ] && [ -e broken.csv.partial ] || fail "GNU parallel: a failed scan left a table"

# Slurm: munge for authentication, then the controller and one node with
# this machine's processors, on ports of their own.
command -v slurmctld >/dev/null || fail "slurmctld is not installed"
host=$(hostname -s)
dd if=/dev/urandom of=munge.key bs=1024 count=1 2>/dev/null
chmod 400 munge.key
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.sock" \
    --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed" \
    >munged.out 2>&1 &
daemons+=($!)
for _ in $(seq 50); do [ -S munge.sock ] && break; sleep 0.1; done
[ -S munge.sock ] || fail "munged did not start: $(cat munged.out)"

mkdir state spool
cat >slurm.conf <<EOF
ClusterName=coordgame-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=26817
SlurmdPort=26818
AuthType=auth/munge
AuthInfo=socket=$work/munge.sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -f "$SLURM_CONF" >slurmctld.out 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >slurmd.out 2>&1 &
daemons+=($!)
for _ in $(seq 300); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
    sleep 0.2
done
[ "$(sinfo -h -o %t 2>/dev/null)" = idle ] || fail "the Slurm node is not idle: $(sinfo 2>&1)"
echo "Slurm: node $host idle"

"$tools/slurm-scan.sh" --runner "$runner" --wait 3 slurm.csv -- "${scan[@]}" >slurm.log 2>&1 ||
    fail "Slurm scan"
cmp local.csv slurm.csv || fail "Slurm gave other bytes"
echo "Slurm, job array of 3 shards and a merge: identical"

# A shard that fails (here each refuses its image's folder) leaves no table.
if "$tools/slurm-scan.sh" --runner "$runner" --wait 2 broken-slurm.csv -- "${scan[@]}" \
    --image "$work/no-such-folder/end.png" >broken-slurm.log 2>&1; then
    fail "Slurm: failing shards reported success"
fi
[ ! -e broken-slurm.csv ] || fail "Slurm: a failed scan left a table"
grep -q "shard-0.csv is missing" broken-slurm.csv.shards/merge.log ||
    fail "Slurm: the merge did not name the missing shard"
echo "Slurm: failed shards, no table"

stop_daemons
for daemon in munged slurmctld slurmd; do
    [ -f "$daemon.pid" ] && kill -0 "$(cat "$daemon.pid")" 2>/dev/null && fail "$daemon still runs"
done
echo "daemons stopped"

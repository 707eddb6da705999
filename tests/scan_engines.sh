#!/bin/bash
# A small scan (4 jobs of 30 sweeps) run three ways must give the same bytes:
# on local workers, as shards under GNU parallel, and as a job array on a
# one-node Slurm cluster that this test starts (munged, slurmctld, slurmd, all
# with their files in a temporary folder, on ports found free at run time)
# and stops again. Beside it:
# - both scan scripts refuse the runner options they set themselves, and
#   run from a checkout without --runner run the runner of its build/;
# - under GNU parallel, a link planted at OUTPUT.partial is not followed;
#   options every shard refuses give one message, exit status 2 and no
#   OUTPUT.partial; a shard that fails is named, its OUTPUT.partial holds
#   the other shards' rows and an older table is gone;
# - merge-shards.sh merges whole shards into the scan's bytes, with a record
#   listing them, and refuses a shard that is missing, empty, cut or headed
#   otherwise, writing no table nor record and removing older ones;
# - the Slurm scan keeps each shard's record, and the merged table's record
#   lists them;
# - a shard warned of its time limit (SIGUSR1 to its batch script, as
#   Slurm's --signal sends it) saves its checkpoints, is requeued and
#   resumes: the merged table is the scan's bytes;
# - a second Slurm cluster, started beside the first, runs a scan whose
#   shards fail at the same time as the first runs its scan: no table is
#   left, and the merge's log names the shard.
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
    for log in "$work"/*.log "$work"/*/*.log "$work"/*.shards/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

cd "$work" || exit 1
scan=(--sweeps 30 --every 10 --seed 1-2 --K 0.2,0.4)

"$runner" "${scan[@]}" --jobs 2 >local.csv 2>local.log || fail "local scan"
[ "$(wc -l <local.csv)" = 17 ] || fail "local scan: $(wc -l <local.csv) lines"
echo "local, 2 workers: $(tail -n +2 local.csv | cut -d, -f1,2 | sort -u | wc -l) jobs"

# --- GNU parallel ---------------------------------------------------------

# A link planted at the table's .partial is replaced, not written through.
ln -s "$work/planted" parallel.csv.partial
"$tools/parallel-scan.sh" --runner "$runner" --slots 2 3 parallel.csv -- "${scan[@]}" 2>parallel.log ||
    fail "GNU parallel scan"
cmp local.csv parallel.csv || fail "GNU parallel gave other bytes"
[ ! -e planted ] || fail "GNU parallel wrote through a link at parallel.csv.partial"
echo "GNU parallel, 3 shards: identical"

# Without --runner: a script run from a checkout finds the runner in the
# checkout's build/, on no PATH; an installed script (in a folder of its
# own) looks on the PATH only, and says when it is not there.
mkdir -p checkout/tools/cluster checkout/build/headless installed
touch checkout/CMakeLists.txt
cp "$tools"/* checkout/tools/cluster/
cp "$tools"/* installed/
ln -s "$runner" checkout/build/headless/coordgame-headless
bare_path=/usr/local/bin:/usr/bin:/bin
! PATH=$bare_path command -v coordgame-headless >/dev/null || fail "coordgame-headless is on $bare_path"
PATH=$bare_path checkout/tools/cluster/parallel-scan.sh --slots 2 2 checkout.csv -- "${scan[@]}" 2>checkout.log ||
    fail "GNU parallel from a checkout, without --runner: $(cat checkout.log)"
cmp local.csv checkout.csv || fail "GNU parallel from a checkout gave other bytes"
PATH=$bare_path installed/parallel-scan.sh 2 installed.csv -- "${scan[@]}" 2>installed.err
status=$?
[ "$status" = 2 ] && grep -q "cannot find the runner 'coordgame-headless'" installed.err ||
    fail "GNU parallel installed, no runner on the PATH: status $status, $(cat installed.err)"
echo "GNU parallel without --runner: the checkout's build/ runner from a checkout, the PATH's when installed"

# The options the scripts set themselves, in both forms, and those that run
# no scan: refused with one line and status 2, before anything is written.
for script in parallel-scan.sh slurm-scan.sh; do
    for option in "--output o.csv" --output=o.csv "--shard 0/2" --shard=0/2 "--jobs 2" --jobs=2 \
                  "--metadata o.csv" "--checkpoint-every 5" --resume --help --version; do
        read -r -a words <<<"$option"
        "$tools/$script" --runner "$runner" 2 set.csv -- "${scan[@]}" "${words[@]}" \
            >set.out 2>set.err
        status=$?
        [ "$status" = 2 ] || fail "$script with $option: status $status, not 2"
        [ "$(wc -l <set.err)" = 1 ] && grep -q -- "${words[0]%%=*} is not for RUNNER_OPTIONS" set.err ||
            fail "$script with $option: not one line naming it: $(cat set.err)"
        [ ! -s set.out ] && [ -z "$(ls -d set.csv* o.csv 2>/dev/null)" ] ||
            fail "$script with $option: wrote something: $(ls set.csv* o.csv 2>/dev/null)"
    done
done
echo "both scripts refuse --output, --shard, --jobs, --metadata, --checkpoint-every, --resume, --help, --version"

# Options every shard refuses: one message, status 2, no OUTPUT.partial, and
# an older table left as it is.
echo old >refused.csv
"$tools/parallel-scan.sh" --runner "$runner" 3 refused.csv -- "${scan[@]}" --frame-every 5 2>refused.err
status=$?
[ "$status" = 2 ] || fail "GNU parallel, bad options: status $status"
[ "$(wc -l <refused.err)" = 1 ] || fail "GNU parallel, bad options: not one message: $(cat refused.err)"
[ ! -e refused.csv.partial ] || fail "GNU parallel, bad options: left refused.csv.partial"
[ "$(cat refused.csv)" = old ] || fail "GNU parallel, bad options: the older table changed"
echo "GNU parallel, bad options: $(cat refused.err)"

# A shard that fails at run time (its runner dies, as on a lost host): the
# shard is named, the table is incomplete, and an older one is gone.
cat >dying-runner <<EOF
#!/bin/bash
for arg; do [ "\$arg" = 1/3 ] && { echo "shard 1 lost" >&2; exit 1; }; done
exec "$runner" "\$@"
EOF
chmod +x dying-runner
echo old >broken.csv
"$tools/parallel-scan.sh" --runner ./dying-runner 3 broken.csv -- "${scan[@]}" 2>broken.err
status=$?
[ "$status" = 1 ] || fail "GNU parallel, a shard failed: status $status, not 1"
[ ! -e broken.csv ] || fail "GNU parallel, a shard failed: a table is left: $(head -n 2 broken.csv)"
grep -q "shard 1 (of 0 to 2) failed" broken.err || fail "GNU parallel: the failed shard is not named: $(cat broken.err)"
for i in 0 2; do
    "$runner" "${scan[@]}" --jobs 1 --shard "$i/3" 2>/dev/null | tail -n +2
done >kept-rows
[ "$(tail -n +2 broken.csv.partial)" = "$(cat kept-rows)" ] ||
    fail "GNU parallel: broken.csv.partial does not hold the rows of shards 0 and 2"
echo "GNU parallel, shard 1 failed: named, no table, the others' rows in broken.csv.partial"

# --- merge-shards.sh -------------------------------------------------------

mkdir shards
head -n 9 local.csv >shards/0.csv
{ head -n 1 local.csv; tail -n +10 local.csv; } >shards/1.csv
"$tools/merge-shards.sh" merged.csv shards/0.csv shards/1.csv || fail "merge of two whole shards"
cmp local.csv merged.csv || fail "the merge gave other bytes"
python3 - merged.csv.json <<'EOF_PY' || fail "the merge's record: $(cat merged.csv.json)"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["program"] == "merge-shards" and r["table"] == "merged.csv", r
assert r["command"][1:] == ["merged.csv", "shards/0.csv", "shards/1.csv"], r["command"]
assert [s["table"] for s in r["shards"]] == ["shards/0.csv", "shards/1.csv"], r["shards"]
assert all(s["record"] is None for s in r["shards"]), r["shards"]
EOF_PY
rm merged.csv.json
: >shards/empty.csv
head -c -1 shards/1.csv >shards/cut.csv
{ echo "seed,K,T,S,sweep,ones"; tail -n +2 shards/1.csv; } >shards/header.csv
# case | second shard | what the message says
cases=(
    "empty|shards/empty.csv|is empty"
    "cut last row|shards/cut.csv|is cut inside its last row"
    "another header|shards/header.csv|has another header"
    "missing|shards/none.csv|is missing"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what shard says <<<"$c"
    echo old >merged.csv
    echo old >merged.csv.json
    "$tools/merge-shards.sh" merged.csv shards/0.csv "$shard" 2>merge.err
    status=$?
    [ "$status" = 1 ] || fail "merge, $what shard: status $status, not 1"
    [ ! -e merged.csv ] || fail "merge, $what shard: a table is left"
    grep -q -- "$shard $says" merge.err || fail "merge, $what shard: message: $(cat merge.err)"
    [ -z "$(ls merged.csv* 2>/dev/null)" ] || fail "merge, $what shard: left $(ls merged.csv*)"
done
echo "merge-shards.sh: whole shards merged with a record; empty, cut, other header, missing refused"

# --- Slurm -------------------------------------------------------------------

command -v slurmctld >/dev/null || fail "slurmctld is not installed"
host=$(hostname -s)

# Two TCP ports free on this machine now (bound, read and let go), for a
# cluster's controller and node.
free_ports() {
    python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))'
}

# Starts a one-node cluster with its files in $work/NAME, munge for
# authentication, the controller and one node with this machine's
# processors; sets conf to its slurm.conf. Credentials last 10 s, which is
# also how long a requeued job waits before it starts again (120 s unless
# set).
start_cluster() {
    local name=$1 dir=$work/$1 ports
    mkdir -p "$dir/state" "$dir/spool"
    dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 2>/dev/null
    chmod 400 "$dir/munge.key"
    munged --foreground --force --key-file="$dir/munge.key" --socket="$dir/munge.sock" \
        --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" \
        >"$dir/munged.out" 2>&1 &
    daemons+=($!)
    poll_for 60 test -S "$dir/munge.sock" || fail "munged of $name did not start: $(cat "$dir/munged.out")"
    read -r -a ports < <(free_ports)
    ((${#ports[@]} == 2)) || fail "no free ports for $name"
    conf=$dir/slurm.conf
    cat >"$conf" <<EOF
ClusterName=coordgame-test-$name
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
AuthType=auth/munge
AuthInfo=socket=$dir/munge.sock,cred_expire=10
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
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
    slurmctld -D -f "$conf" >"$dir/slurmctld.out" 2>&1 &
    daemons+=($!)
    slurmd -D -f "$conf" -N "$host" >"$dir/slurmd.out" 2>&1 &
    daemons+=($!)
    echo "Slurm cluster $name: ports ${ports[*]}"
}

# Polls a command for up to $1 seconds.
poll_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
idle() { [ "$(SLURM_CONF=$1 sinfo -h -o %t 2>/dev/null)" = idle ]; }

start_cluster a
conf_a=$conf
start_cluster b
conf_b=$conf
for conf in "$conf_a" "$conf_b"; do
    poll_for 300 idle "$conf" || fail "the Slurm node of $conf is not idle: $(SLURM_CONF=$conf sinfo 2>&1)"
done
echo "Slurm: both nodes idle"

# On cluster a, the scan with the README's forms: a partition and a time
# limit for both jobs, two CPUs for each task. On cluster b at the same time,
# a scan whose shards all fail (each refuses its image's folder) over an
# older table.
echo old >broken-slurm.csv
SLURM_CONF=$conf_b timeout 900 "$tools/slurm-scan.sh" --runner "$runner" --wait 2 broken-slurm.csv -- \
    "${scan[@]}" --image "$work/no-such-folder/end.png" >broken-slurm.log 2>&1 &
broken=$!
SLURM_CONF=$conf_a timeout 900 "$tools/slurm-scan.sh" --runner "$runner" --wait --cpus-per-task 2 \
    --sbatch --partition=test --sbatch --time=30 3 slurm.csv -- "${scan[@]}" >slurm.log 2>&1 ||
    fail "Slurm scan"
cmp local.csv slurm.csv || fail "Slurm gave other bytes"
grep -q "on 2 workers" slurm.csv.shards/shard-*.log ||
    fail "Slurm: no task ran two workers with --cpus-per-task 2"
python3 - slurm.csv.json <<'EOF_PY' || fail "Slurm: the merged record: $(cat slurm.csv.json)"
import json, sys
r = json.load(open(sys.argv[1]))
shards = r["shards"]
assert [s["table"].rsplit("/", 1)[1] for s in shards] == ["shard-0.csv", "shard-1.csv", "shard-2.csv"], shards
for i, s in enumerate(shards):
    kept = json.load(open(s["table"] + ".json"))
    assert s["record"] == kept, (s, kept)
    assert kept["program"] == "coordgame-headless" and kept["shard"] == f"{i}/3", kept
    assert "--checkpoint-every" in kept["command"] and "--resume" in kept["command"], kept["command"]
EOF_PY
[ -z "$(ls -d slurm.csv.shards/*.checkpoint 2>/dev/null)" ] || fail "Slurm: checkpoints left after the scan"
echo "Slurm, job array of 3 shards on 2 CPUs each and a merge: identical, each shard's record kept and listed"

# Without --runner, from a checkout: the nodes run the checkout's build/
# runner, on no PATH.
PATH=$bare_path:$(dirname "$(command -v sbatch)") SLURM_CONF=$conf_a timeout 900 \
    checkout/tools/cluster/slurm-scan.sh --wait 2 slurm-checkout.csv -- "${scan[@]}" >slurm-checkout.log 2>&1 ||
    fail "Slurm from a checkout, without --runner"
cmp local.csv slurm-checkout.csv || fail "Slurm from a checkout gave other bytes"
echo "Slurm without --runner, from a checkout: the checkout's build/ runner; identical"

wait "$broken" && fail "Slurm: failing shards reported success"
[ ! -e broken-slurm.csv ] || fail "Slurm: a failed scan left a table"
grep -q "shard-0.csv is missing" broken-slurm.csv.shards/merge.log ||
    fail "Slurm: the merge did not name the missing shard"
echo "Slurm, second cluster at the same time: failed shards, no table"

# A shard warned of its time limit while it runs: SIGUSR1 to its batch
# script alone, as Slurm's --signal=B:USR1 sends it. It stops, saves its
# checkpoints, is requeued and resumes; the table is the scan's bytes.
long=(--sweeps 20000 --every 1000 --L 256 --seed 1-2)
"$runner" "${long[@]}" --jobs 2 >long.csv 2>long.log || fail "local long scan"
SLURM_CONF=$conf_a timeout 900 "$tools/slurm-scan.sh" --runner "$runner" --wait --checkpoint-every 200 \
    2 requeued.csv -- "${long[@]}" >requeued.log 2>&1 &
requeued=$!
poll_for 300 compgen -G "requeued.csv.shards/shard-0.csv.checkpoint/job-*.state" >/dev/null ||
    fail "Slurm: shard 0 saved no checkpoint"
array=$(sed -n 's/^shards: job //p' requeued.log)
SLURM_CONF=$conf_a scancel --batch --signal=USR1 "${array}_0" || fail "Slurm: cannot signal shard 0"
wait "$requeued" || fail "Slurm: the requeued scan failed: $(cat requeued.log)"
cmp long.csv requeued.csv || fail "Slurm: the requeued scan gave other bytes"
grep -q "interrupted after" requeued.csv.shards/shard-0.log && grep -q "requeued" requeued.csv.shards/shard-0.log ||
    fail "Slurm: shard 0 was not stopped and requeued: $(cat requeued.csv.shards/shard-0.log)"
# Its second run made only the sweeps left: fewer updates than a whole job.
updates=$(sed -n 's/.* worker, \([0-9]*\) updates in .*/\1/p' requeued.csv.shards/shard-0.log | tail -n 1)
[ -n "$updates" ] && ((updates < 20000 * 256 * 256)) ||
    fail "Slurm: shard 0 did not continue from its checkpoint: $(cat requeued.csv.shards/shard-0.log)"
echo "Slurm, shard 0 warned of its time limit: checkpointed, requeued, resumed; identical"

# The daemons remove their pid files as they end; what they name must be gone.
pids=$(cat "$work"/*/*.pid)
[ "$(wc -w <<<"$pids")" = 6 ] || fail "not six daemons' pid files: $pids"
stop_daemons
for pid in $pids; do
    kill -0 "$pid" 2>/dev/null && fail "daemon $pid still runs"
done
echo "daemons stopped"

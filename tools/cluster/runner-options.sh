# Sourced by the scan scripts: the runner a script run from a checkout
# finds there, and the check of the runner options they pass on to every
# shard. The scripts give each shard its own --shard, --output and
# --jobs, so the scan's options must not carry them (the shards would all
# write one file, or each run the whole scan), nor --metadata (every shard
# would write the one record), nor --checkpoint-every and --resume (the
# scripts see to checkpoints), nor --help or --version, which run no scan
# at all.

# The runner's options that take a value, as "--name value" or "--name=value".
RunnerValueOptions=" --sweeps --every --image --frames --frame-every --output --jobs --shard --seed --K --T --S --engine --rule
  --L --init --until --metadata --checkpoint-every "

# RefuseSetOptions SCRIPT JOBS_HINT CHECKPOINTS_HINT OPTION...: at the
# first option that the script sets itself, prints one line and exits with 2.
RefuseSetOptions() {
    local script=$1 jobs_hint=$2 checkpoints_hint=$3 arg name why
    shift 3
    while (($#)); do
        arg=$1
        shift
        name=$arg
        [[ $arg == --*=* ]] && name=${arg%%=*}
        case $name in
        --output) why="the table goes to OUTPUT, and each shard writes its own part" ;;
        --shard) why="each shard gets its own slice of the scan" ;;
        --jobs) why=$jobs_hint ;;
        --metadata) why="every shard would write the one record; each shard's is kept beside its table" ;;
        --checkpoint-every | --resume) why=$checkpoints_hint ;;
        --help | -h | --version) why="it runs no scan" ;;
        *)
            # A value is skipped, whatever it looks like (--T -0.5).
            if [[ $arg != *=* && $RunnerValueOptions == *[[:space:]]"$name"[[:space:]]* ]] && (($#)); then
                shift
            fi
            continue
            ;;
        esac
        echo "$script: $name is not for RUNNER_OPTIONS: $why (see $script --help)" >&2
        exit 2
    done
}

# CheckoutRunner DIR: with DIR the folder of the scan scripts, prints the
# runner built in the checkout's build/ when DIR is tools/cluster of a
# checkout that has one; prints nothing otherwise (installed scripts lie in
# a folder of their own).
CheckoutRunner() {
    local root
    root=$(realpath -m -- "$1/../..")
    if [[ $1 == */tools/cluster && -f $root/CMakeLists.txt && -x $root/build/headless/coordgame-headless ]]; then
        echo "$root/build/headless/coordgame-headless"
    fi
}

# Sourced by tools/test.sh: runs the stages of the tests and sums them up.
#
# Stage runs one stage, a build and then ctest, and adds its counts to
# passed, failed and skipped (a test ctest skipped, such as one of a sweep
# path the processor lacks, is neither passed nor failed); a stage whose
# build fails or whose ctest gives no count adds to broken instead. Summary
# prints what each stage gave and the totals, and returns 0 only if no test
# failed and every stage ran.

results=()
passed=0
failed=0
skipped=0
broken=0  # stages that could not be built or gave no count

# CtestCounts LOG: prints "PASSED FAILED SKIPPED" from the output of one
# ctest run, or nothing when it holds no count. ctest counts a skipped test
# among those passed in its summary line and marks it "***Skipped" on its
# own line.
CtestCounts() {
    local summary bad total skips
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
    [[ -n $summary ]] || return 0
    read -r bad total < <(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$summary")
    skips=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped ' "$1" || true)
    echo "$((total - bad - skips)) $bad $skips"
}

# Stage NAME DIR BUILD_COMMAND... -- CTEST_ARGUMENT...: builds, runs ctest in
# DIR and notes how many tests passed, failed and were skipped.
Stage() {
    local name=$1 dir=$2 build=() tests=()
    shift 2
    while (($#)) && [[ $1 != -- ]]; do build+=("$1"); shift; done
    shift
    tests=("$@")
    echo "=== stage $name"
    if ! "${build[@]}"; then
        results+=("$name: build failed")
        broken=$((broken + 1))
        return
    fi
    local log counts good bad skips
    log=$(mktemp)
    (cd "$dir" && ctest --output-on-failure "${tests[@]}") 2>&1 | tee "$log"
    counts=$(CtestCounts "$log")
    rm -f "$log"
    if [[ -z $counts ]]; then
        results+=("$name: ctest gave no count")
        broken=$((broken + 1))
        return
    fi
    read -r good bad skips <<<"$counts"
    results+=("$name: $good passed, $bad failed, $skips skipped")
    passed=$((passed + good))
    failed=$((failed + bad))
    skipped=$((skipped + skips))
}

# Summary: the last two lines, and the status of the whole.
Summary() {
    local summary ran
    summary=$(IFS=';'; echo "${results[*]}")
    if ((broken == 0)); then
        ran="every stage built and ran"
    else
        ran="$broken of ${#results[@]} stages could not be built or counted"
    fi
    echo "test.sh: stages ${summary//;/; }; in all $passed passed, $failed failed, $skipped skipped; $ran"
    echo "test.sh: $passed passed, $failed failed, $skipped skipped"
    ((failed == 0 && broken == 0))
}

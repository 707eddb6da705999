#!/bin/bash
# tools/test-stages.sh, the sums of tools/test.sh, on the output of real
# ctest runs: a throwaway project whose tests pass, fail and are skipped
# (by a skip return code, and by GoogleTest's "[  SKIPPED ]" as
# gtest_discover_tests marks it). A skipped test counts as skipped, neither
# passed nor failed; the status is 0 only if nothing failed and every stage
# ran.
#
# usage: test_stages.sh SOURCE_DIR
set -u
source_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir project
cat >project/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(Stages NONE)
enable_testing()
add_test(NAME pass.one COMMAND true)
add_test(NAME pass.two COMMAND true)
add_test(NAME broken COMMAND false)
add_test(NAME skip.code COMMAND sh -c "exit 77")
set_tests_properties(skip.code PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skip.gtest COMMAND sh -c "echo '[  SKIPPED ] lacks the path'")
set_tests_properties(skip.gtest PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
CMAKE
cmake -S project -B project/build >/dev/null || fail "the throwaway project does not configure"

# case | stages, each "NAME BUILD CTEST_ARGUMENTS" (; between them) | the first
# summary line (a regex) | the last line | status
cases=(
    "pass, fail and skips|mixed true|stages mixed: 2 passed, 1 failed, 2 skipped; in all 2 passed, 1 failed, 2 skipped; every stage built and ran\$|test.sh: 2 passed, 1 failed, 2 skipped|1"
    "skips and passes|some true -R pass|stages some: 2 passed, 0 failed, 0 skipped; in all|test.sh: 2 passed, 0 failed, 0 skipped|0"
    "two stages with skips|a true -R pass;b true -R skip|stages a: 2 passed, 0 failed, 0 skipped; b: 0 passed, 0 failed, 2 skipped; in all 2 passed, 0 failed, 2 skipped; every stage built and ran\$|test.sh: 2 passed, 0 failed, 2 skipped|0"
    "a build that fails|a true -R pass;b false|stages a: 2 passed, 0 failed, 0 skipped; b: build failed; in all 2 passed, 0 failed, 0 skipped; 1 of 2 stages could not be built or counted\$|test.sh: 2 passed, 0 failed, 0 skipped|1"
    "no count|a true -R no-such-test|stages a: ctest gave no count; .*1 of 1 stages could not be built or counted\$|test.sh: 0 passed, 0 failed, 0 skipped|1"
)
bad=0
for c in "${cases[@]}"; do
    IFS='|' read -r name stages first last status <<<"$c"
    (
        source "$source_dir/tools/test-stages.sh"
        IFS=';' read -r -a list <<<"$stages"
        for stage in "${list[@]}"; do
            read -r -a words <<<"$stage"
            Stage "${words[0]}" project/build "${words[1]}" -- "${words[@]:2}" >/dev/null 2>&1
        done
        Summary
    ) >summary.out
    got=$?
    if [ "$got" != "$status" ] || ! tail -n 2 summary.out | head -n 1 | grep -Eq "$first" ||
        [ "$(tail -n 1 summary.out)" != "$last" ]; then
        echo "$name: status $got (not $status), said:" >&2
        sed 's/^/    /' summary.out >&2
        bad=$((bad + 1))
    else
        echo "ok   $name: $(tail -n 1 summary.out), status $got"
    fi
done
((bad == 0)) || fail "$bad of ${#cases[@]} cases"

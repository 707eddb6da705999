#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the core, the headless runner and their tests without Qt and with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them again; last,
# builds the window's offscreen tests with both sanitizers and runs them;
# then cross-builds the core, the runner and their tests for arm64 and runs
# them under qemu-user.
# Every stage runs, whatever the earlier ones gave; the last line says what
# each stage gave, and the exit status is 0 only if every stage passed.
source "$(dirname "$0")/setup.sh"
EnsureArchitecture arm64
EnsurePackages "${ProgramPackages[@]}" "${TestPackages[@]}" "${ArmPackages[@]}"
set +e

results=()
passed=0
failed=0
broken=0  # stages that could not be built or gave no count

# Stage NAME DIR BUILD_COMMAND... -- CTEST_ARGUMENT...: builds, runs ctest in
# DIR and notes how many tests passed and failed.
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
    local log
    log=$(mktemp)
    (cd "$dir" && ctest --output-on-failure "${tests[@]}") 2>&1 | tee "$log"
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    rm -f "$log"
    if [[ -z $summary ]]; then
        results+=("$name: ctest gave no count")
        broken=$((broken + 1))
        return
    fi
    local bad total
    read -r bad total < <(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$summary")
    results+=("$name: $((total - bad)) passed, $bad failed")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
}

BuildSanitized() {
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCOORDGAME_WITH_QT=OFF -DCOORDGAME_SANITIZE=ON &&
        cmake --build build-sanitize -j"$(nproc)"
}
BuildSanitizedWindow() {
    cmake -S . -B build-sanitize-window -DCMAKE_BUILD_TYPE=Debug -DCOORDGAME_SANITIZE=ON &&
        cmake --build build-sanitize-window -j"$(nproc)" --target test_window
}

BuildArm64() {
    cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
        -DCOORDGAME_WITH_QT=OFF -DCOORDGAME_NATIVE_RUNNER="$PWD/build/headless/coordgame-headless" &&
        cmake --build build-arm64 -j"$(nproc)"
}

Stage plain build Build --
Stage sanitized build-sanitize BuildSanitized --
Stage sanitized-window build-sanitize-window BuildSanitizedWindow -- -L window
Stage arm64 build-arm64 BuildArm64 --

summary=$(IFS=';'; echo "${results[*]}")
if ((broken == 0)); then
    ran="every stage built and ran"
else
    ran="$broken of ${#results[@]} stages could not be built or counted"
fi
echo "test.sh: stages ${summary//;/; }; in all $passed tests passed, $failed failed; $ran"
echo "test.sh: $passed passed, $failed failed"
((failed == 0 && broken == 0))

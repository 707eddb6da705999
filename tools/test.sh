#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the core, the headless runner and their tests without Qt and with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them again; last,
# builds the window's offscreen tests with both sanitizers and runs them;
# then cross-builds the core, the runner and their tests for arm64 and runs
# them under qemu-user.
# Every stage runs, whatever the earlier ones gave; the last lines say what
# each stage gave (tests passed, failed and skipped), and the exit status is
# 0 only if no test failed and every stage ran.
source "$(dirname "$0")/setup.sh"
source tools/test-stages.sh
EnsureArchitecture arm64
EnsurePackages "${ProgramPackages[@]}" "${TestPackages[@]}" "${ArmPackages[@]}"
set +e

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

Summary

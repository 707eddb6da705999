#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the core, the headless runner and their tests without Qt and with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them again; last,
# builds the window's offscreen tests with both sanitizers and runs them.
source "$(dirname "$0")/setup.sh"
Build
(cd build && ctest --output-on-failure)

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCOORDGAME_WITH_QT=OFF -DCOORDGAME_SANITIZE=ON
cmake --build build-sanitize -j"$(nproc)"
(cd build-sanitize && ctest --output-on-failure)

cmake -S . -B build-sanitize-window -DCMAKE_BUILD_TYPE=Debug -DCOORDGAME_SANITIZE=ON
cmake --build build-sanitize-window -j"$(nproc)" --target test_window
(cd build-sanitize-window && ctest --output-on-failure -L window)

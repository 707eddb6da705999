#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the core, the headless runner and their tests without Qt and with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them again.
source "$(dirname "$0")/setup.sh"
Build
(cd build && ctest --output-on-failure)

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCOORDGAME_WITH_QT=OFF -DCOORDGAME_SANITIZE=ON
cmake --build build-sanitize -j"$(nproc)"
(cd build-sanitize && ctest --output-on-failure)

#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: the normal build
# (assertions on) with every test (the desktop tests, label gui, start their own virtual X display
# with xvfb-run), and an AddressSanitizer + UndefinedBehaviorSanitizer build of the unit, differential and
# fuzz tests. The normal build compiles file by file, so every source, test and benchmark file is
# compiled on its own at least once: a file that builds only because a unity chunk puts a neighbour's
# declarations before it fails here. The sanitizer build keeps the chunks (it costs the most to compile).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test
source scripts/build-env.sh

echo "== normal build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTD_UNITY=OFF "${launcher[@]}" >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error

echo "== sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTD_SANITIZE=ON -DTD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error -L 'unit|fuzz|differential'

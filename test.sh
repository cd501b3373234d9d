#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: the normal build
# (assertions on) with every test (the desktop tests, label gui, start their own virtual X display
# with xvfb-run), and an AddressSanitizer + UndefinedBehaviorSanitizer build of the unit, differential and
# fuzz tests.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test
source scripts/build-env.sh

echo "== normal build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error

echo "== sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTD_SANITIZE=ON -DTD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error -L 'unit|fuzz|differential'

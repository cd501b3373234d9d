#!/usr/bin/env bash
# Installs what is missing, builds the Release program (and asset_index beside it) and starts it with the
# given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh run
source scripts/build-env.sh
# File by file, also in a folder configured before Release left unity chunks (the setting is cached).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTD_UNITY=OFF -DTD_TESTS=OFF -DTD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/release --target game asset_index
exec build/release/game "$@"

#!/usr/bin/env bash
# Builds the given example targets in build/ with only what the examples need (no GoogleTest, no
# Google Benchmark). Two scripts at once share build/: one builds while the other waits for it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
. scripts/build-log.sh
mkdir -p build
exec 9>build/.lock
flock 9
log=build/examples-build.log
: >"$log"
if [ -f build/CMakeCache.txt ]; then
  # A tree configured before keeps its options (the test command's, say).
  run_logged "$log" cmake -S . -B build
else
  run_logged "$log" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF
fi
run_logged "$log" cmake --build build -j"$(nproc)" --target "$@"

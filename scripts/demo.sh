#!/usr/bin/env bash
# Builds the SDK and runs the first example against a simulated camera: no hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target first_camera
# The camera link reads and writes Corvane.ini in the current directory: run in a folder of its own.
mkdir -p build/demo
cd build/demo
CORVANE_SIM="${CORVANE_SIM:-4711}" ../bin/first_camera

#!/usr/bin/env bash
# Builds the SDK and runs the first example against a simulated camera: no hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target first_camera
CORVANE_SIM="${CORVANE_SIM:-4711}" ./build/bin/first_camera

#!/usr/bin/env bash
# Builds the SDK and runs the replay example: it writes a small thermogram sequence and plays it
# through the grabber library's simulation grabber. No hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-examples.sh replay_sequence
# The example writes its thermograms and ini files into the current directory: a folder of its own.
mkdir -p build/replay
cd build/replay
../bin/replay_sequence

#!/usr/bin/env bash
# Builds the SDK and runs the main example against a simulated camera, no hardware needed: the
# grabber library opens a Corvane grabber, takes temperatures and writes a false-colour picture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-examples.sh grab_temperatures first_camera
# The camera link reads and writes Corvane.ini in the current directory: run in a folder of its own.
mkdir -p build/demo
cd build/demo
echo "== through the grabber library (examples/grab_temperatures.c)"
CORVANE_SIM="${CORVANE_SIM:-4711}" ../bin/grab_temperatures
echo "== through the camera link (examples/first_camera.c)"
# The same camera through the camera link's own exports: find, connect, version, first message,
# frames with their headers.
CORVANE_SIM="${CORVANE_SIM:-4711}" ../bin/first_camera

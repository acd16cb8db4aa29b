#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for one purpose:
#   demo  build and run the examples: a compiler, CMake, Ninja and libpng;
#   test  the demo's packages and what the test command adds: GoogleTest, clang (the fuzz
#         target) and clang-format, Google Benchmark and OpenCV (the benchmarks' reference).
# Without root and without sudo it names the missing packages and fails.
set -euo pipefail
demo=(cmake ninja-build g++ libpng-dev)
tests=(clang clang-format libclang-rt-dev libgtest-dev libbenchmark-dev libopencv-imgproc-dev)
case "${1:-test}" in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac
if ! command -v dpkg >/dev/null 2>&1; then
  echo "not a Debian system: make sure these packages (or your system's equivalents) are installed: ${packages[*]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them as root, then run this again: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"

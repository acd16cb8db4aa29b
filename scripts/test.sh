#!/usr/bin/env bash
# Checks the formatting and that a configure without the test and benchmark packages succeeds,
# then builds the SDK three times (normal; address + undefined-behaviour sanitizers; thread
# sanitizer) and runs the tests of each build through CTest; the normal build's tests install the
# SDK into a temporary prefix and build against it (tests/install).
# With a git revision as argument the format check covers only the files changed since then.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
. scripts/build-log.sh
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

bash scripts/check-format.sh "$@"
rm -f build/build.log build-asan/build.log build-tsan/build.log build-minimal/build.log

# Without the test suites and the benchmarks only a compiler and CMake are needed: the packages
# of GoogleTest, Google Benchmark, OpenCV and libpng are kept out of reach of this configure.
run_logged build-minimal/build.log cmake -S . -B build-minimal -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON

run_logged build/build.log cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=ON -DBUILD_BENCH=ON -DWERROR=$werror
run_logged build/build.log cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

run_logged build-asan/build.log cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANITIZE=ON -DBUILD_TESTING=ON -DBUILD_BENCH=OFF -DWERROR=$werror
run_logged build-asan/build.log cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900

# The fuzz target is its own clang build with the address sanitizer; every other suite runs here.
run_logged build-tsan/build.log cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=thread -DBUILD_TESTING=ON -DBUILD_BENCH=OFF -DWERROR=$werror
run_logged build-tsan/build.log cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 -E '^ulx_file_fuzz$'

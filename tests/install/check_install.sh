#!/usr/bin/env bash
# The SDK as a user installs it and builds against it: `cmake --install` into a temporary
# prefix, then, against that prefix only (the build tree on no search path), the installed
# example grab_temperatures.c built with pkg-config and a small CMake project with
# find_package(ulxgrab) / find_package(Corvane), both run on the simulated camera. Also: the
# versioned SONAMEs, the exports under their version node and nothing else, each public header
# compiling alone as C11 and C++20, and a runtime-only install that lacks the libName.so links.
#   check_install.sh BUILD_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build=$(cd "$1" && pwd)
cc=$2
cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
lib=$(dirname "$(find "$prefix" -name 'libCorvane.so.1*' -type f)")
doc=$prefix/share/doc/ThermalSdk/examples
# Nothing of the stand-ins or the tests.
stray=$(find "$prefix" | grep -Ei 'qel|vendor|test|gtest|\.a$' || true)
[ -z "$stray" ] || fail "installed what is no part of the SDK: $stray"

# Versioned libraries, exports under their version node only.
for pair in Corvane:CORVANE ulxgrab:ULXGRAB; do
  name=${pair%%:*} node=${pair##*:}
  file=$(find "$lib" -name "lib$name.so.*.*.*" -type f)
  # Read whole before matching: grep -q would end the pipe early (and pipefail would see it).
  dynamic=$(readelf -d "$file")
  [[ $dynamic == *"Library soname: [lib$name.so.1]"* ]] || fail "$file: no SONAME lib$name.so.1"
  symbols=$(objdump -T "$file")
  others=$(grep -E '^[0-9a-f]+ ' <<<"$symbols" | grep -v '\*UND\*' | awk '$(NF-1) != "'"${node}_1"'"' || true)
  [ -z "$others" ] || fail "$file exports more than its ${node}_1 names: $others"
  [[ $symbols == *" ${node}_1 "* ]] || fail "$file: no ${node}_1 version node"
done

# Each public header alone, as C11 and as C++20.
for header in corvane.h ulxgrab.h; do
  echo "#include <$header>" | "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c - ||
    fail "$header alone as C11"
  echo "#include <$header>" | "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "$header alone as C++20"
done

# From here on only the prefix is looked at.
unset LD_LIBRARY_PATH ULX_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH
export PKG_CONFIG_PATH=$lib/pkgconfig

# pkg-config: the installed example, as its header comment says to build it.
"$cc" -o "$work/grab_temperatures" "$doc/grab_temperatures.c" "$doc/example_util.c" \
  $(pkg-config --cflags --libs ulxgrab libpng) || fail "grab_temperatures with pkg-config"

# CMake: find_package, add_executable, target_link_libraries.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.24)
project(UsesTheSdk C)
find_package(Corvane 1.0 REQUIRED)
find_package(ulxgrab 1.0 REQUIRED)
add_executable(first_camera $doc/first_camera.c $doc/camera_choice.c $doc/example_util.c)
target_link_libraries(first_camera Corvane::corvane)
add_executable(visible_image $doc/visible_image.c $doc/camera_choice.c $doc/example_util.c)
target_link_libraries(visible_image Corvane::corvane)
add_executable(replay_sequence $doc/replay_sequence.c $doc/example_util.c)
target_link_libraries(replay_sequence ulxgrab::ulxgrab)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc" >"$work/project.log" 2>&1 ||
  fail "the CMake project: $(cat "$work/project.log")"
cmake --build "$work/project/build" >>"$work/project.log" 2>&1 || fail "building the CMake project: $(cat "$work/project.log")"
for program in "$work/grab_temperatures" "$work/project/build/first_camera" "$work/project/build/replay_sequence" \
  "$work/project/build/visible_image"; do
  [[ $(readelf -d "$program") != *"$build"* ]] || fail "$program looks into the build tree"
done

# A runtime-only install: the versioned files without the libName.so links.
runtime=$work/runtime
cmake --install "$build" --prefix "$runtime" --component Runtime >/dev/null
links=$(find "$runtime" -name '*.so')
[ -z "$links" ] || fail "the runtime component holds the development links: $links"
runtime_lib=$(dirname "$(find "$runtime" -name 'libulxgrab.so.1' )")

mkdir -p "$work/run"
cd "$work/run"
printf '[Version]\nProgAffinity=0\n' >Corvane.ini
export CORVANE_SIM=4711
LD_LIBRARY_PATH=$lib "$work/grab_temperatures" -o pkg-config.png >out.txt 2>&1 || fail "grab_temperatures: $(cat out.txt)"
"$work/project/build/first_camera" -n 2 >out.txt 2>&1 || fail "first_camera: $(cat out.txt)"
"$work/project/build/replay_sequence" -n 3 >out.txt 2>&1 || fail "replay_sequence: $(cat out.txt)"
"$work/project/build/visible_image" >out.txt 2>&1 || fail "visible_image: $(cat out.txt)"
# The grabber library finds the camera link as libCorvane.so.1 beside itself.
LD_LIBRARY_PATH=$runtime_lib "$work/grab_temperatures" -o runtime.png >out.txt 2>&1 ||
  fail "grab_temperatures on the runtime-only install: $(cat out.txt)"
echo "installed, built against with pkg-config and CMake, and run: all exit 0"

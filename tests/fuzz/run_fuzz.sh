#!/usr/bin/env bash
# Builds the thermogram reader's fuzz target with clang's libFuzzer (address and undefined-
# behaviour sanitizers) straight from the sources it needs, then fuzzes for a bounded time.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]. Exits 77 (skipped) without clang++.
set -euo pipefail
src=$1
work=$2
seconds=${3:-30}
cxx=${CLANGXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found, skipped"
  exit 77
fi

# The reader and the radiometry get coverage feedback; the platform layer and the helpers they
# call are only sanitized.
fuzzed=(grabber/files/o_ulx_acs.cpp grabber/files/o_ulx_base.cpp
        grabber/radiometry/o_temp_alg.cpp grabber/radiometry/pixel_to_temp.cpp
        tests/fuzz/fuzz_ulx_file.cpp)
helpers=(grabber/util/xhlp_div.cpp grabber/util/sys_utils.cpp protocol/ulx_header.cpp
         tests/support/thermogram_writer.cpp)
for f in "$src"/platform/*.cpp; do helpers+=("platform/$(basename "$f")"); done

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$src" -I"$src/include")
mkdir -p "$work/obj" "$work/corpus" "$work/seeds"

pids=()
objs=()
# Compiles in the background, at most six at once; a failed compile fails the script.
compile() {
  local source=$1
  shift
  local object="$work/obj/${source//\//_}.o"
  objs+=("$object")
  "$cxx" "${flags[@]}" "$@" -c "$src/$source" -o "$object" &
  pids+=($!)
  if [ ${#pids[@]} -ge 6 ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
}
for f in "${fuzzed[@]}"; do compile "$f" -fsanitize=fuzzer-no-link; done
for f in "${helpers[@]}"; do compile "$f"; done
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "${objs[@]}" -o "$work/ulx_file_fuzz" -lpthread -ldl

# The target writes its seeds before it reads the corpus folders; new finds go to corpus/.
cd "$work"
ASAN_OPTIONS=detect_leaks=1 ULX_FUZZ_SEEDS="$work/seeds" \
  "$work/ulx_file_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus" "$work/seeds"

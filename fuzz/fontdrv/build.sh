#!/bin/sh
# Builds the font driver's fuzz target with clang's libFuzzer, address and
# undefined-behaviour sanitizers, without CMake:
#   fuzz/fontdrv/build.sh [output]        (default: build-fuzz/fuzz_fontdrv)
# Run it over the seed corpus, e.g. for five minutes:
#   mkdir -p /tmp/fontdrv-corpus
#   build-fuzz/fuzz_fontdrv -max_total_time=300 /tmp/fontdrv-corpus fuzz/fontdrv/corpus
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz/fuzz_fontdrv}
mkdir -p "$(dirname "$out")"
${CXX:-clang++} -std=c++20 -O1 -g -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined \
  -I"$root/fontdrv" -I"$root/app/base" \
  "$root"/fuzz/fontdrv/fuzz_fontdrv.cpp "$root"/fontdrv/*.cpp \
  "$root"/app/base/streams.cpp "$root"/app/base/text.cpp "$root"/app/base/state.cpp \
  "$root"/app/base/console.cpp "$root"/app/base/fatal.cpp \
  -o "$out"
echo "$out"

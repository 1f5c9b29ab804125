#!/bin/sh
# Builds the font driver's fuzz targets with clang's libFuzzer, address and
# undefined-behaviour sanitizers, without CMake:
#   fuzz/fontdrv/build.sh [output directory]     (default: build-fuzz)
# giving fuzz_fontdrv (font files) and fuzz_face_table (face table text).
# Run them over their seeds, e.g. for five minutes each:
#   mkdir -p /tmp/fontdrv-corpus /tmp/face-table-corpus
#   build-fuzz/fuzz_fontdrv -max_total_time=300 /tmp/fontdrv-corpus fuzz/fontdrv/corpus
#   build-fuzz/fuzz_face_table -max_total_time=300 /tmp/face-table-corpus fuzz/fontdrv/face_table_corpus
# (fuzz/fontdrv/make_corpus.py writes the font seeds.)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
for target in fuzz_fontdrv fuzz_face_table; do
  ${CXX:-clang++} -std=c++20 -O1 -g -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined \
    -I"$root/fontdrv" -I"$root/app/base" \
    "$root/fuzz/fontdrv/$target.cpp" "$root"/fontdrv/*.cpp \
    "$root"/app/base/streams.cpp "$root"/app/base/text.cpp "$root"/app/base/state.cpp \
    "$root"/app/base/console.cpp "$root"/app/base/fatal.cpp \
    -o "$out/$target"
  echo "$out/$target"
done

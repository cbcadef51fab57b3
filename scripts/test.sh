#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one under AddressSanitizer
# and UndefinedBehaviorSanitizer with leak detection on. A clang build in between
# checks that everything compiles without warnings there too.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYMAP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The same sources must build warnings-clean with clang as well.
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYMAP_BUILD_BENCHMARKS=ON \
  -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-clang -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYMAP_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
# The fuzz targets (clang, libFuzzer): each for a bounded time, failing on any finding.
FUZZ_JOBS="$jobs" scripts/fuzz.sh 10

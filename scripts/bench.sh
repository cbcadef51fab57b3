#!/usr/bin/env bash
# Builds the benchmarks (Release), runs the library alone (null framework) and
# through the stand-in, and prints the tables of docs/performance.md.
# Extra arguments go to both benchmark programs (e.g. --benchmark_filter=Native).
# YFW_NULL_LIBYMAP and YFW_SIM_LIBYMAP point them at another build of the mapping library.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_BENCHMARKS=ON -DYMAP_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 --target bench_library bench_stand_in
out=build-bench/bench-results
mkdir -p "$out"
# The machine is shared: each benchmark runs five times (median and fastest reported).
for b in bench_library bench_stand_in; do
  build-bench/bench/$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json "$@"
done
bench/perf_table.py "Library alone (null framework)=$out/bench_library.json" \
  "Through the stand-in=$out/bench_stand_in.json"

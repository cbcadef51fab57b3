// Counters every translation benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_count.hpp"
#include "bench_trees.hpp"

namespace bench {

// Sizes measured: list entries in the input tree.
inline constexpr int kEntries[] = {100, 1000, 10000, 100000};

// per_node: seconds per input node (printed with its SI prefix, e.g. 54n = 54 ns);
// allocs and bytes: heap use per request; out_nodes and bytes_per_out_node where known.
inline void report(benchmark::State &state, uint64_t nodes, HeapUse before, HeapUse after, uint64_t out_nodes = 0) {
    using C = benchmark::Counter;
    const double allocs = static_cast<double>(after.allocations - before.allocations);
    const double bytes = static_cast<double>(after.bytes - before.bytes);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["per_node"] = C(static_cast<double>(nodes), C::kIsIterationInvariantRate | C::kInvert);
    state.counters["allocs"] = C(allocs, C::kAvgIterations);
    state.counters["bytes"] = C(bytes, C::kAvgIterations);
    if (out_nodes) {
        state.counters["out_nodes"] = static_cast<double>(out_nodes);
        state.counters["bytes_per_out_node"] = C(bytes / static_cast<double>(out_nodes), C::kAvgIterations);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}

// With repetitions: the fastest run, the figure least disturbed by other load on the machine.
inline double fastest(const std::vector<double> &v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

using TranslationFn = void (*)(benchmark::State &, Kind, int, bool lstrace);

// Registers every translation at every size, and the edit with the lightweight trace on, then runs them.
inline int run_translations(int argc, char **argv, TranslationFn translate) {
    for (Kind k : kKinds)
        for (int n : kEntries)
            benchmark::RegisterBenchmark((std::string(info(k).name) + "/entries:" + std::to_string(n)).c_str(),
                                         translate, k, n, false)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("min", fastest);
    // The cost of the lightweight trace: the same edit with it switched on.
    benchmark::RegisterBenchmark("OpenConfigEdit/lstrace/entries:1000", translate, Kind::OcEdit, 1000, true)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

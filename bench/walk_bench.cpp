// Cost of whole translations through the stand-in, as the request grows.
// Each iteration builds nothing: the input tree is made once, a fresh request runs it.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>

#include "yfw_sim.hpp"

namespace {

using yfwsim::leaf;
using yfwsim::node;

std::string numbered(const char *fmt, int n) {
    char buf[96];
    snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

// An OpenConfig edit with n sensor groups of four sensor paths each.
yfwsim::Node oc_sensor_groups(int n) {
    std::vector<yfwsim::Node> groups;
    for (int g = 0; g < n; ++g) {
        std::string id = numbered("G%d", g);
        std::vector<yfwsim::Node> paths;
        for (int p = 0; p < 4; ++p) {
            std::string path = numbered("openconfig-interfaces:interfaces/interface[name=eth%d]/state", p);
            paths.push_back(node("sensor-path", {leaf("path", path), node("config", {leaf("path", path)})}));
        }
        groups.push_back(node("sensor-group", {leaf("sensor-group-id", id), node("config", {leaf("sensor-group-id", id)}),
                                               node("sensor-paths", paths)}));
    }
    return node("telemetry-system", {node("sensor-groups", groups)});
}

// The native configuration with n sensor groups of four sensor paths each.
yfwsim::Node native_sensor_groups(int n) {
    std::vector<yfwsim::Node> groups;
    for (int g = 0; g < n; ++g) {
        std::vector<yfwsim::Node> paths;
        for (int p = 0; p < 4; ++p)
            paths.push_back(node("sensor-path", {leaf("telemetry-sensor-path", numbered("path/%d", p))}));
        groups.push_back(node("sensor-group", {leaf("sensor-group-identifier", numbered("G%d", g)),
                                               node("sensor-paths", paths)}));
    }
    return node("telemetry-model-driven", {node("sensor-groups", groups)});
}

void run(benchmark::State &state, yfwsim::Model model, const yfwsim::Node &root, uint32_t type, int nodes) {
    yfwsim::Tree in = yfwsim::build(model, root);
    for (auto _ : state) {
        yfwsim::Request r(type);
        r.journal(false);
        ymap_status st = r.run(in);
        if (st != 0) state.SkipWithError(("translation failed: " + std::to_string(st)).c_str());
        benchmark::DoNotOptimize(r.output().root());
    }
    state.SetItemsProcessed(state.iterations() * nodes);
    state.SetComplexityN(nodes);
}

void BM_OpenConfigEdit(benchmark::State &state) {
    int n = (int)state.range(0);
    run(state, yfwsim::Model::OpenConfig, oc_sensor_groups(n), 1, n * 22);
}
BENCHMARK(BM_OpenConfigEdit)->RangeMultiplier(4)->Range(4, 1024)->Complexity();

void BM_NativeConfigRead(benchmark::State &state) {
    int n = (int)state.range(0);
    run(state, yfwsim::Model::NativeCfg, native_sensor_groups(n), 10, n * 11);
}
BENCHMARK(BM_NativeConfigRead)->RangeMultiplier(4)->Range(4, 1024)->Complexity();

// The walk with both trace sinks off against the lightweight trace on.
void BM_TraceCost(benchmark::State &state) {
    yfwsim::Tree in = yfwsim::build(yfwsim::Model::OpenConfig, oc_sensor_groups(16));
    for (auto _ : state) {
        yfwsim::Request r(1);
        r.journal(false).lstrace(state.range(0) != 0);
        benchmark::DoNotOptimize(r.run(in));
    }
}
BENCHMARK(BM_TraceCost)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();

// The simulated interfaces' cost, in-process, beside reads of the datastore:
//
//   InterfaceSample/N        one interface's state and counters at a time (the stream code's
//                            read), N interfaces on the device
//   DatastoreLeaf            a lookup of one leaf in the running configuration's tree
//   InterfaceTree            one interface's counters built as a libyang tree (21 nodes)
//   CoreReadDatastoreLeaf    the core's filtered read of that leaf (what a NETCONF get or a
//                            gNMI Get of it costs in the core, without the front end)
//   CoreReadCounters/N       the core's filtered read of one interface's counters container
//   CoreReadAllCounters/N    the core's read of every interface's counters
//
//   bench_interfaces [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <libyang/libyang.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "bench_process.hpp"
#include "core/dev_context.hpp"
#include "core/dev_device.hpp"

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One device with a small configuration and the given number of interfaces.
struct Fixture {
    ly_ctx *ctx = nullptr;
    std::string dir;
    std::unique_ptr<octdev::Device> dev;
    bool ok = false;

    explicit Fixture(uint32_t interfaces) {
        std::string err;
        ly_log_options(LY_LOSTORE_LAST); // the published modules' known warning, once per context
        ctx = octdev::context_new(octdev::context_search_dirs({}), &err);
        if (!ctx) return;
        dir = bench::temp_dir("octdev-benchif");
        dev = std::make_unique<octdev::Device>(ctx, dir, nullptr);
        if (!dev->load(&err)) return;
        dev->set_interfaces(std::make_unique<octdev::Interfaces>(now_ns(), interfaces));
        lyd_node *cfg = parse(
            "<telemetry-model-driven xmlns='http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg'>"
            "<sensor-groups><sensor-group><sensor-group-identifier>G1</sensor-group-identifier><sensor-paths>"
            "<sensor-path><telemetry-sensor-path>/interfaces/interface/state/counters</telemetry-sensor-path>"
            "</sensor-path></sensor-paths></sensor-group></sensor-groups></telemetry-model-driven>");
        ok = cfg && !dev->edit(1, cfg, octdev::EditOptions{});
        lyd_free_all(cfg);
    }
    ~Fixture() {
        dev.reset();
        if (ctx) ly_ctx_destroy(ctx);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    lyd_node *parse(const char *xml) const {
        lyd_node *t = nullptr;
        if (lyd_parse_data_mem(ctx, xml, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &t) != LY_SUCCESS) return nullptr;
        return t;
    }
};

Fixture &fixture(uint32_t n) {
    static std::map<uint32_t, std::unique_ptr<Fixture>> all;
    auto &f = all[n];
    if (!f) f = std::make_unique<Fixture>(n);
    return *f;
}

void BM_InterfaceSample(benchmark::State &state) {
    Fixture &f = fixture(uint32_t(state.range(0)));
    if (!f.ok) return state.SkipWithError("cannot make the device");
    const octdev::Interfaces &ifs = f.dev->interfaces();
    size_t i = 0;
    for (auto _ : state) {
        octdev::IfSample s = ifs.sample(i, now_ns());
        benchmark::DoNotOptimize(s);
        if (++i == ifs.size()) i = 0;
    }
}

void BM_DatastoreLeaf(benchmark::State &state) {
    Fixture &f = fixture(4);
    if (!f.ok) return state.SkipWithError("cannot make the device");
    lyd_node *tree = nullptr;
    f.dev->read(false, nullptr, false, &tree);
    const char *path = "/Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven/sensor-groups/"
                       "sensor-group[sensor-group-identifier='G1']/sensor-paths/sensor-path"
                       "[telemetry-sensor-path='/interfaces/interface/state/counters']/telemetry-sensor-path";
    for (auto _ : state) {
        lyd_node *n = nullptr;
        lyd_find_path(tree, path, 0, &n);
        benchmark::DoNotOptimize(n);
    }
    if (!tree) state.SkipWithError("no configuration");
    lyd_free_all(tree);
}

// The core's read of what the filter selects, as the front ends call it.
void core_read(benchmark::State &state, Fixture &f, const char *filter_xml) {
    if (!f.ok) return state.SkipWithError("cannot make the device");
    lyd_node *filter = f.parse(filter_xml);
    if (!filter) return state.SkipWithError("bad filter");
    size_t nodes = 0;
    for (auto _ : state) {
        lyd_node *out = nullptr;
        if (f.dev->read(true, filter, true, &out)) state.SkipWithError("read failed");
        const lyd_node *n;
        nodes = 0;
        for (lyd_node *top = out; top; top = top->next) LYD_TREE_DFS_BEGIN(top, n) {
                ++nodes;
                LYD_TREE_DFS_END(top, n);
            }
        lyd_free_all(out);
    }
    lyd_free_all(filter);
    state.counters["nodes"] = double(nodes);
    if (!nodes) state.SkipWithError("nothing read");
}

// One interface's counters as a libyang tree alone: the part of the core's read that
// building the nodes costs.
void BM_InterfaceTree(benchmark::State &state) {
    Fixture &f = fixture(4);
    if (!f.ok) return state.SkipWithError("cannot make the device");
    std::vector<std::string> names{"eth3"};
    octdev::IfParts parts{false, true, true};
    for (auto _ : state) {
        lyd_node *t = f.dev->interfaces().tree(f.ctx, now_ns(), &names, true, parts);
        benchmark::DoNotOptimize(t);
        lyd_free_all(t);
    }
}

void BM_CoreReadDatastoreLeaf(benchmark::State &state) {
    core_read(state, fixture(4),
              "<telemetry-model-driven xmlns='http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg'>"
              "<sensor-groups><sensor-group><sensor-group-identifier>G1</sensor-group-identifier><sensor-paths>"
              "<sensor-path><telemetry-sensor-path>/interfaces/interface/state/counters</telemetry-sensor-path>"
              "</sensor-path></sensor-paths></sensor-group></sensor-groups></telemetry-model-driven>");
}

void BM_CoreReadCounters(benchmark::State &state) {
    core_read(state, fixture(uint32_t(state.range(0))),
              "<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><name>eth3</name>"
              "<state><counters/></state></interface></interfaces>");
}

void BM_CoreReadAllCounters(benchmark::State &state) {
    core_read(state, fixture(uint32_t(state.range(0))),
              "<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><state><counters/></state>"
              "</interface></interfaces>");
}

} // namespace

BENCHMARK(BM_InterfaceSample)->Arg(4)->Arg(10000);
BENCHMARK(BM_DatastoreLeaf);
BENCHMARK(BM_InterfaceTree);
BENCHMARK(BM_CoreReadDatastoreLeaf);
BENCHMARK(BM_CoreReadCounters)->Arg(4)->Arg(10000);
BENCHMARK(BM_CoreReadAllCounters)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

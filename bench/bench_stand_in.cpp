// Whole translations through the framework stand-in: a fresh request per
// iteration (journal off), its run, the output layout and its teardown.
#include <string>

#include "bench_report.hpp"
#include "bench_trees.hpp"
#include "yfw_sim.hpp"

namespace {

using namespace bench;

// Converts depth first: the children are finished before their parent, because the node is made
// from the complete list.
yfwsim::Node to_sim(const Shape &s) {
    std::vector<yfwsim::Node> kids;
    kids.reserve(s.kids.size());
    for (const Shape &k : s.kids) kids.push_back(to_sim(k));
    yfwsim::Node n = yfwsim::node(s.tag, std::move(kids));
    if (s.value) n.value(*s.value);
    return n;
}

yfwsim::Model model_of(Kind k) {
    switch (k) {
    case Kind::OcEdit:
    case Kind::OcRead: return yfwsim::Model::OpenConfig;
    case Kind::NativeCfgRead: return yfwsim::Model::NativeCfg;
    case Kind::NativeOperRead: return yfwsim::Model::NativeOper;
    case Kind::PrivateOperRead: return yfwsim::Model::PrivateOper;
    }
    return yfwsim::Model::OpenConfig;
}

// Sums the nodes under each top-level output node. An empty output gives 0, for which report
// leaves out the per-output-node counters.
uint64_t output_nodes(yfwsim::Request &r) {
    const yfwsim::Tree &out = r.output();
    uint64_t n = 0;
    for (uint32_t i = 0; i < out.top_count(); ++i) n += count_nodes(&out.top()[i]);
    return n;
}

void translate(benchmark::State &state, Kind kind, int entries, bool lstrace) {
    const KindInfo &ki = info(kind);
    yfwsim::Tree tree = yfwsim::build(model_of(kind), to_sim(make_shape(kind, entries)));
    uint64_t out_nodes = 0;
    {
        // An untimed run that checks the translation works and measures its output size. Its scope
        // closes before the snapshots below, so neither its heap use nor its reuse enters the
        // differences.
        yfwsim::Request probe(ki.type);
        probe.journal(false);
        if (probe.run(ki.root_fn, tree) != 0) {
            state.SkipWithError(("translation failed: " + probe.journal_text()).c_str());
            return;
        }
        out_nodes = output_nodes(probe);
    }
    const HeapUse before = heap_use();
    const uint64_t reused_before = yfwsim::reused_bytes();
    for (auto _ : state) {
        // Declared before the request and so destroyed after it: allocations made during the
        // request's teardown are counted too.
        Counting counting;
        yfwsim::Request r(ki.type);
        r.journal(false).lstrace(lstrace);
        const ymap_status st = r.run(ki.root_fn, tree);
        if (st != 0) {
            state.SkipWithError(("translation failed: " + std::to_string(st)).c_str());
            break;
        }
        // Keeps the compiler from dropping work whose result is otherwise unread.
        benchmark::DoNotOptimize(r.output().root());
    }
    const HeapUse after = heap_use();
    report(state, count_nodes(tree.root()), before, after, out_nodes);
    // Everything a request holds: the heap it takes afresh and the memory it reuses from the
    // requests before it on this thread.
    const double held = static_cast<double>(after.bytes - before.bytes + (yfwsim::reused_bytes() - reused_before));
    // Divides by output nodes here and by iterations in the counter: 5000 bytes over 10 iterations
    // with 50 output nodes shows as 10. The fallback to 1 avoids a division by zero.
    state.counters["held_per_out_node"] =
        benchmark::Counter(held / static_cast<double>(out_nodes ? out_nodes : 1), benchmark::Counter::kAvgIterations);
}

} // namespace

int main(int argc, char **argv) { return bench::run_translations(argc, argv, translate); }

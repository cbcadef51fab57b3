// The mapping library alone: every translation run against the null framework,
// which answers each service with the least the walk needs.
#include <string>

#include "bench_report.hpp"
#include "bench_trees.hpp"
#include "yfw_null.hpp"

namespace {

using namespace bench;

void translate(benchmark::State &state, Kind kind, int entries, bool lstrace) {
    const KindInfo &ki = info(kind);
    RawTree tree(make_shape(kind, entries), ki.ns);
    const yfwnull::RootFn root = yfwnull::find_root(ki.root_fn);
    if (!root) {
        state.SkipWithError("root function not found");
        return;
    }
    auto req = std::make_unique<yfwnull::Request>(ki.type);
    req->ctx.lstrace_on = lstrace ? 1 : 0;
    const HeapUse before = heap_use();
    for (auto _ : state) {
        Counting counting;
        req->reset();
        const ymap_status st = root(&req->ctx, tree.root(), &req->out);
        if (st != 0) {
            state.SkipWithError(("translation failed: " + std::to_string(st)).c_str());
            break;
        }
    }
    report(state, count_nodes(tree.root()), before, heap_use());
}

} // namespace

int main(int argc, char **argv) { return bench::run_translations(argc, argv, translate); }

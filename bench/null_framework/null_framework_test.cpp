// The null framework carries every benchmark translation to its end: the library
// loads against it and each root walks a small tree of its kind with status 0.
// Key lookups answer the entered entries' own leaves.
#include <gtest/gtest.h>

#include "bench_trees.hpp"
#include "yfw_null.hpp"

namespace {

using namespace bench;

TEST(NullFramework, EveryTranslationRunsToCompletion) {
    for (Kind k : kKinds) {
        const KindInfo &ki = info(k);
        const yfwnull::RootFn root = yfwnull::find_root(ki.root_fn);
        ASSERT_NE(root, nullptr) << ki.name;
        RawTree tree(make_shape(k, 10), ki.ns);
        yfwnull::Request r(ki.type);
        for (int run = 0; run < 2; ++run) { // a reset request runs again
            EXPECT_EQ(root(&r.ctx, tree.root(), &r.out), 0u) << ki.name;
            EXPECT_EQ(r.hierarchy_depth, 0u) << ki.name;
            EXPECT_EQ(r.itree_depth, 0u) << ki.name;
            EXPECT_EQ(r.state.output_depth, 0u) << ki.name;
            EXPECT_EQ(r.state.error_tag, nullptr) << ki.name;
            r.reset();
        }
    }
}

TEST(NullFramework, LookupsAnswerTheInnermostEntryThatHasTheLeaf) {
    Shape s{"group", std::nullopt, {{"id", "G1", {}}, {"entry", std::nullopt, {{"id", "E1", {}}, {"name", "N", {}}}}}};
    RawTree tree(s, "urn:x");
    yfwnull::Request r(YFW_REQ_READ_ALL);
    const yfw_datatree *group = tree.root(), *entry = &group->subtrees[1];
    yfw_map_add_to_node_hierarchy(&r.ctx, group, 2);
    yfw_map_add_to_node_hierarchy(&r.ctx, entry, 2);
    const char *v = nullptr;
    EXPECT_EQ(yfw_map_get_node_info(&r.ctx, "/group/entry", "id", &v), 0u);
    EXPECT_STREQ(v, "E1");
    EXPECT_EQ(yfw_map_get_node_info(&r.ctx, "/group/entry", "name", &v), 0u);
    EXPECT_STREQ(v, "N");
    yfw_map_remove_from_node_hierarchy(&r.ctx, entry);
    EXPECT_EQ(yfw_map_get_node_info(&r.ctx, "/group", "id", &v), 0u);
    EXPECT_STREQ(v, "G1");
}

} // namespace

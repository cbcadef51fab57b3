// The request driver: functions found by exported name in the mapping library.
#include <gtest/gtest.h>

#include "yfw_sim.hpp"

using namespace yfwsim;

namespace {
const char *const HB = "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/heartbeat-interval";
}

TEST(Driver, RunsAnExportedFunctionOfTheLibrary) {
    // The heartbeat converter has the entry-point signature and adds one native leaf. Run on its
    // own, no sensor-profile entry is bound to the walk, so the stand-in refuses to guess one.
    Tree t = build(Model::OpenConfig, leaf("heartbeat-interval", "5"));
    Request r(1);
    r.lstrace(true).debug_level(3);
    ymap_status st = r.run("openconfig_telemetry_convert_hb_interval_to_low", t);
    ASSERT_NE(st, ERR_LOAD) << r.error_text();
    EXPECT_EQ(st, ERR_NO_ENTRY) << r.journal_text();
    EXPECT_EQ(r.output().top_count(), 0u);
    ASSERT_EQ(r.adds().size(), 1u);
    EXPECT_EQ(r.adds()[0].value, "5000");
    EXPECT_EQ(*r.status(), st);
    ASSERT_FALSE(r.lstrace_texts().empty());
    EXPECT_NE(r.lstrace_texts()[0].find("openconfig_telemetry_convert_hb_interval_to_low"), std::string::npos);
    EXPECT_EQ(r.filter_formats().front(), "TRC: YFW: ctx=%p,Start");
}

TEST(Driver, FoundFunctionWritesIntoTheBoundEntry) {
    std::string err;
    RootFn fn = find_root("openconfig_telemetry_convert_hb_interval_to_low", &err);
    ASSERT_NE(fn, nullptr) << err;
    Tree t = build(Model::OpenConfig, node("sensor-profile", {leaf("heartbeat-interval", "5")}));
    Request r(1);
    ASSERT_EQ(yfw_map_add_to_node_hierarchy(r.ctx(), t.root(), 2), 0u);
    for (const char *l : {"/telemetry-model-driven/subscriptions/subscription",
                          "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile"})
        ASSERT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), l, model_ns(Model::NativeCfg), nullptr, nullptr,
                                                    nullptr, 1, 0),
                  0u);
    EXPECT_EQ(fn(r.ctx(), &t.root()->subtrees[0], r.out()), 0u) << r.journal_text();
    yfw_map_remove_from_node_hierarchy(r.ctx(), t.root());
    const yfw_datatree *hb = r.output().find(HB);
    ASSERT_NE(hb, nullptr) << r.output_text();
    EXPECT_STREQ(hb->value, "5000");
    EXPECT_EQ(hb->operation, uint32_t(YFW_OP_MERGE)); // no operation on the request leaf: none copied
}

TEST(Driver, MissingFunctionIsReported) {
    Tree t = build(Model::OpenConfig, node("telemetry-system"));
    Request r(1);
    EXPECT_EQ(r.run("no_such_function_anywhere", t), ERR_LOAD);
    EXPECT_NE(r.error_text().find("does not export no_such_function_anywhere"), std::string::npos) << r.error_text();
}

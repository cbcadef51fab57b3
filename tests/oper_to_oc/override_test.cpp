// A strong definition beside the library takes the place of a weak handler:
// this executable defines the operational sample-interval handler itself, and
// the library's walk calls it instead of its own.
#include "walk_fixture.h"

using namespace opertest;

namespace {
unsigned g_calls = 0;
}

extern "C" ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_leaf_lvla_telemetrymodeldriven_sensorprofile_sampleinterval(
    yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    ++g_calls;
    const std::string value = std::string("replaced:") + (in->value ? in->value : "");
    return yfw_map_datatree_add_path_flagged(ctx, out, (kDs + "/state/sample-interval").c_str(), YMAP_NS_OPENCONFIG,
                                             value.c_str(), nullptr, nullptr, 0, 0);
}

namespace {

TEST(WeakHandlers, StrongDefinitionTakesTheirPlace) {
    yfwsim::Tree in = yfwsim::build(
        yfwsim::Model::NativeOper,
        oper_root({subscription("S1", {node("sensor-profile", {leaf("sample-interval", "1000"),
                                                               leaf("heartbeat-interval", "2000")})})}));
    yfwsim::Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(g_calls, 1u);
    const std::string s1 = kDs + "[id='S1']";
    // The replaced handler's value; the neighbouring weak handler is still the library's.
    check_output(r, {{s1 + "/state/sample-interval", "replaced:1000"}, {s1 + "/state/heartbeat-interval", "2"}});
}

} // namespace

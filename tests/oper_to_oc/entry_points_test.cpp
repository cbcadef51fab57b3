// The entry contract of the exported functions of both walks, called by name
// as the framework calls them.
#include "walk_fixture.h"

using namespace opertest;
using yfwsim::Request;

namespace {

using ContFn = ymap_status (*)(yfw_map_ctx, const yfw_datatree *, unsigned int, yfw_datatree *);

enum class Sig { Node, Container };
enum class Contract {
    Checked,   // "Start", then "Invalid arguments passed!" and YMAP_ERR_INVALID
    EndOnly,   // no argument check: "End" and 0
    Silent,    // no argument check, no record: 0
};

TEST(EntryPoints, NullArguments) {
    struct Case {
        std::string name;
        Sig sig;
        Contract contract;
    } cases[] = {
        {kOperRoot, Sig::Node, Contract::Checked},
        {std::string(kOperRoot) + "_destination_encoding", Sig::Node, Contract::Checked},
        {std::string(kOperRoot) + "_destination_transport", Sig::Node, Contract::Checked},
        {std::string(kOperRoot) + "_destinationgrp_destination_parse_augments", Sig::Node, Contract::Checked},
        {std::string(kOperPrefix) + "cont_lvla_telemetrymodeldriven", Sig::Container, Contract::Checked},
        {std::string(kOperPrefix) + "cont_lvla_telemetrymodeldriven_sensorprofile_sensorgroup", Sig::Container, Contract::Checked},
        {std::string(kOperPrefix) + "list_lvla_telemetrymodeldriven_subscriptions_subscription", Sig::Node, Contract::EndOnly},
        {std::string(kOperPrefix) + "list_lvla_telemetrymodeldriven_destinationgrp_destination", Sig::Node, Contract::EndOnly},
        {std::string(kOperPrefix) + "list_lvla_telemetrymodeldriven_sensorgroup_sensorpath", Sig::Node, Contract::Checked},
        {std::string(kOperPrefix) + "leaf_lvla_telemetrymodeldriven_sensorpath_path", Sig::Node, Contract::Checked},
        {std::string(kOperPrefix) + "leaf_lvla_telemetrymodeldriven_sensorprofile_heartbeatinterval", Sig::Node, Contract::Checked},
        {std::string(kOperPrefix) + "leaf_lvla_telemetrymodeldriven_destination_transport", Sig::Node, Contract::Checked},
        {std::string(kOperPrefix) + "duck_map_container", Sig::Container, Contract::Checked},
        {std::string(kOperPrefix) + "duck_map_list", Sig::Node, Contract::EndOnly},
        {std::string(kOperPrefix) + "duck_map_leaf", Sig::Node, Contract::EndOnly},
        {kPrivRoot, Sig::Node, Contract::Checked},
        {std::string(kPrivRoot) + "_dynamicsubscription_id", Sig::Node, Contract::Checked},
        {std::string(kPrivRoot) + "_dynamicsubscriptionssensorpaths_dynamicsubscriptionssensorpath", Sig::Node, Contract::Checked},
        {std::string(kPrivRoot) + "_parse_augments", Sig::Node, Contract::Silent},
        {std::string(kPrivRoot) + "_dynamicsubscription_dynamicsubscriptionsstate_parse_augments", Sig::Node, Contract::Silent},
        {std::string(kPrivPrefix) + "cont_lvla_octelemetry", Sig::Container, Contract::Checked},
        {std::string(kPrivPrefix) + "cont_lvla_octelemetry_dynamicsubscription_dynamicsubscriptionssensorpaths", Sig::Container,
         Contract::Checked},
        {std::string(kPrivPrefix) + "list_lvla_octelemetry_dynamicsubscriptions_dynamicsubscription", Sig::Node, Contract::Checked},
        {std::string(kPrivPrefix) + "list_lvla_octelemetry_dynamicsubscriptionssensorpaths_dynamicsubscriptionssensorpath",
         Sig::Node, Contract::Checked},
        {std::string(kPrivPrefix) + "leaf_lvla_octelemetry_dynamicsubscriptionsstate_encoding", Sig::Node, Contract::Checked},
        {"openconfig_telemetry_filter_configured_subscriptions_high", Sig::Node, Contract::Checked},
    };
    yfwsim::Tree any = yfwsim::build(yfwsim::Model::NativeOper, leaf("encoding", "gnmi-proto"));
    for (const Case &c : cases) {
        std::string error;
        const yfwsim::RootFn fn = yfwsim::find_root(c.name.c_str(), &error);
        ASSERT_NE(fn, nullptr) << c.name << ": " << error;
        for (int null_out = 0; null_out < 2; ++null_out) {
            SCOPED_TRACE(c.name + (null_out ? " (null output)" : " (null input)"));
            Request r(YFW_REQ_READ_ALL);
            r.lstrace(true);
            const yfw_datatree *in = null_out ? any.root() : nullptr;
            yfw_datatree *out = null_out ? nullptr : r.out();
            const ymap_status st = c.sig == Sig::Container ? reinterpret_cast<ContFn>(reinterpret_cast<void (*)()>(fn))(r.ctx(), in, 0, out)
                                                           : fn(r.ctx(), in, out);
            std::string shown = c.name;
            if (shown.rfind(kOperPrefix, 0) == 0) shown = "oper:" + shown.substr(strlen(kOperPrefix));
            if (shown.rfind(kPrivPrefix, 0) == 0) shown = "priv:" + shown.substr(strlen(kPrivPrefix));
            switch (c.contract) {
            case Contract::Checked:
                EXPECT_EQ(st, YMAP_ERR_INVALID);
                EXPECT_EQ(trace_lines(r),
                          (std::vector<std::string>{shown + ": Start", shown + ": Invalid arguments passed!"}));
                EXPECT_EQ(r.error_positions().size(), 1u);
                break;
            case Contract::EndOnly:
                EXPECT_EQ(st, 0u);
                EXPECT_EQ(trace_lines(r), (std::vector<std::string>{shown + ": End"}));
                EXPECT_TRUE(r.error_positions().empty());
                break;
            case Contract::Silent:
                EXPECT_EQ(st, 0u);
                EXPECT_TRUE(trace_lines(r).empty());
                EXPECT_TRUE(r.error_positions().empty());
                break;
            }
            EXPECT_TRUE(r.adds().empty());
        }
    }
}

// Only the root and the encoding and transport leaf parsers of the operational
// walk are reachable by name; its other parsers are internal.
TEST(EntryPoints, InternalOperationalParsersAreNotExported) {
    for (const char *suffix : {"_subscriptions", "_subscriptions_subscription", "_sensorprofile_heartbeatinterval",
                               "_destination_destipaddress"}) {
        std::string error;
        EXPECT_EQ(yfwsim::find_root((std::string(kOperRoot) + suffix).c_str(), &error), nullptr) << suffix;
    }
}

} // namespace

// The entry contract of the exported functions of both walks, called by name
// as the framework calls them.
#include "walk_fixture.h"

using namespace opertest;
using yfwsim::Request;

namespace {

using ContFn = ymap_status (*)(yfw_map_ctx, const yfw_datatree *, unsigned int, yfw_datatree *);

// Selects how the looked-up pointer is called. Node passes context, input and output; Container
// has a subtree count between input and output. The lookup returns the same pointer type for both,
// so nothing but this table value tells them apart, and a wrong one would call the function
// through a type it doesn't have.
enum class Sig { Node, Container };
// The expected reaction when either the input or the output is null. Besides status and trace it
// fixes the number of recorded error positions: one for Checked, none for the other two.
enum class Contract {
    Checked,   // "Start", then "Invalid arguments passed!" and YMAP_ERR_INVALID
    EndOnly,   // no argument check: "End" and 0
    Silent,    // no argument check, no record: 0
};

// Calls each listed function twice, first with a null input and a real output, then with a real
// input and a null output. Both calls must show the same contract; the two pointers are never null
// together.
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
    // The non-null input of the null-output calls, shared by all cases, those of the private walk
    // included. The null-input calls don't use it.
    yfwsim::Tree any = yfwsim::build(yfwsim::Model::NativeOper, leaf("encoding", "gnmi-proto"));
    for (const Case &c : cases) {
        std::string error;
        // The lookup must succeed before the pointer is called below. A failed ASSERT leaves the
        // whole test, so the remaining cases don't run either; the message carries the name and
        // the lookup's own error text.
        const yfwsim::RootFn fn = yfwsim::find_root(c.name.c_str(), &error);
        ASSERT_NE(fn, nullptr) << c.name << ": " << error;
        for (int null_out = 0; null_out < 2; ++null_out) {
            SCOPED_TRACE(c.name + (null_out ? " (null output)" : " (null input)"));
            // A new request for each call keeps records, error positions and adds of one call out
            // of the next one's exact comparisons. Tracing is switched on before the call whose
            // records are read.
            Request r(YFW_REQ_READ_ALL);
            r.lstrace(true);
            const yfw_datatree *in = null_out ? any.root() : nullptr;
            yfw_datatree *out = null_out ? nullptr : r.out();
            // A function pointer may be converted to another function pointer type and back, but
            // it has to be called through its real type. Going through void (*)() marks the
            // conversion as deliberate to compilers that warn about casts between unlike function
            // types. The count passed here is 0.
            const ymap_status st = c.sig == Sig::Container ? reinterpret_cast<ContFn>(reinterpret_cast<void (*)()>(fn))(r.ctx(), in, 0, out)
                                                           : fn(r.ctx(), in, out);
            // Expected records carry the short form of a name: the model prefix becomes "oper:" or
            // "priv:", so kOperPrefix followed by "duck_map_leaf" turns into "oper:duck_map_leaf".
            // A name with neither prefix, like the last case, stays whole. rfind with position 0
            // matches at the start of the string or not at all.
            std::string shown = c.name;
            if (shown.rfind(kOperPrefix, 0) == 0) shown = "oper:" + shown.substr(strlen(kOperPrefix));
            if (shown.rfind(kPrivPrefix, 0) == 0) shown = "priv:" + shown.substr(strlen(kPrivPrefix));
            switch (c.contract) {
            case Contract::Checked:
                EXPECT_EQ(st, YMAP_ERR_INVALID);
                // The full list is compared, so an "End" record after the rejection would fail the
                // case as well.
                EXPECT_EQ(trace_lines(r),
                          (std::vector<std::string>{shown + ": Start", shown + ": Invalid arguments passed!"}));
                EXPECT_EQ(r.error_positions().size(), 1u);
                break;
            // These list and duck handlers answer 0 even for a null argument, so a caller can't
            // learn from the status that nothing was mapped.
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
            // Holds for all three contracts: a call that returns 0 on a null argument must not
            // have tried an add either.
            EXPECT_TRUE(r.adds().empty());
        }
    }
}

// Only the root and the encoding and transport leaf parsers of the operational
// walk are reachable by name; its other parsers are internal.
TEST(EntryPoints, InternalOperationalParsersAreNotExported) {
    // Each suffix is appended to kOperRoot. The first two of these parsers do run and leave
    // records in a walk from the root, so a null result here is about lookup by name, not about
    // the function being absent.
    for (const char *suffix : {"_subscriptions", "_subscriptions_subscription", "_sensorprofile_heartbeatinterval",
                               "_destination_destipaddress"}) {
        std::string error;
        EXPECT_EQ(yfwsim::find_root((std::string(kOperRoot) + suffix).c_str(), &error), nullptr) << suffix;
    }
}

} // namespace

namespace {

// The records a node handler emits under its own name and the output paths it
// adds, per template, for valid arguments: which templates trace "Start" and
// "End" differs between the two walks and within the operational one.
TEST(EntryPoints, HandlerRecordsAndAdds) {
    // One direct call of a handler with a valid input and output. The tag at the front of the name
    // picks both the symbol prefix and the model of the input tree.
    struct Case {
        std::string name; // after the model prefix
        Sig sig;
        unsigned count;   // container handlers' subtree count
        // Texts that follow the handler's own name and ": ", in order. Records of functions it
        // calls are filtered out before the comparison.
        std::vector<std::string> records;
        // Paths of the adds in the order they are made; values are not compared here.
        std::vector<std::string> adds;
    } cases[] = {
        {"oper:cont_lvla_telemetrymodeldriven", Sig::Container, 1, {"Start", "End"}, {}},
        {"oper:list_lvla_telemetrymodeldriven_subscription_sensorprofile", Sig::Node, 0, {"End"}, {}},
        {"oper:leaf_lvla_telemetrymodeldriven_sensorprofile_sampleinterval", Sig::Node, 0, {"Start", "End"},
         {kDs + "/state/sample-interval"}},
        {"oper:leaf_lvla_telemetrymodeldriven_sensorpath_path", Sig::Node, 0, {"Start", "End"},
         {kDs + "/sensor-paths/sensor-path/path", kDs + "/sensor-paths/sensor-path/state/path"}},
        {"oper:leaf_lvla_telemetrymodeldriven_destipaddress_ipv6address", Sig::Node, 0, {"Start", "End"},
         {kDs + "/state/destination-address"}},
        {"oper:leaf_lvla_telemetrymodeldriven_subscription_sourceqosmarking", Sig::Node, 0, {"Start", "End"},
         {kDs + "/state/originated-qos-marking"}},
        {"oper:leaf_lvla_telemetrymodeldriven_destination_encoding", Sig::Node, 0, {"Start"}, {kDs + "/state/encoding"}},
        {"oper:leaf_lvla_telemetrymodeldriven_destination_transport", Sig::Node, 0, {"Start"}, {kDs + "/state/protocol"}},
        {"oper:cont_lvla_telemetrymodeldriven_sensorprofile_sensorgroup", Sig::Container, 0, {"Start", "No subtrees", "End"},
         {kDs + "/sensor-paths"}},
        {"oper:cont_lvla_telemetrymodeldriven_sensorprofile_sensorgroup", Sig::Container, 2,
         {"Start", "No mapping done for this node", "End"}, {}},
        {"oper:list_lvla_telemetrymodeldriven_sensorgroup_sensorpath", Sig::Node, 0, {"Start", "End"},
         {kDs + "/sensor-paths/sensor-path"}},
        {"oper:lvla_telemetrymodeldriven_subscription_sensorprofile_parse_augments", Sig::Node, 0, {"Start", "End"}, {}},
        {"oper:duck_map_container", Sig::Container, 0, {"Start", "End"}, {}},
        {"oper:duck_map_leaf", Sig::Node, 0, {"End"}, {}},
        {"priv:cont_lvla_octelemetry_dynamicsubscription_dynamicsubscriptionsstate", Sig::Container, 1, {"Start"}, {}},
        {"priv:cont_lvla_octelemetry_dynamicsubscription_dynamicsubscriptionssensorpaths", Sig::Container, 0,
         {"Start", "No subtrees"}, {kDs + "/sensor-paths"}},
        {"priv:cont_lvla_octelemetry_dynamicsubscription_dynamicsubscriptionssensorpaths", Sig::Container, 1,
         {"Start", "No mapping done for this node"}, {}},
        {"priv:list_lvla_octelemetry_dynamicsubscriptions_dynamicsubscription", Sig::Node, 0, {"Start"}, {kDs}},
        {"priv:list_lvla_octelemetry_dynamicsubscriptionssensorpaths_dynamicsubscriptionssensorpath", Sig::Node, 0,
         {"Start"}, {}},
        {"priv:leaf_lvla_octelemetry_dynamicsubscription_id", Sig::Node, 0, {"Start"}, {kDs + "/id"}},
        {"priv:leaf_lvla_octelemetry_state_path", Sig::Node, 0, {"Start"}, {kDs + "/sensor-paths/sensor-path/state/path"}},
        {"priv:leaf_lvla_octelemetry_dynamicsubscriptionsstate_heartbeatinterval", Sig::Node, 0, {"Start"},
         {kDs + "/state/heartbeat-interval"}},
        {"priv:leaf_lvla_octelemetry_dynamicsubscriptionsstate_protocol", Sig::Node, 0, {"Start"}, {kDs + "/state/protocol"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " count " + std::to_string(c.count));
        const bool oper = c.name.rfind("oper:", 0) == 0;
        // Both tags are five characters long, so substr(5) strips either one: "priv:duck" would
        // leave "duck". A name that doesn't start with "oper:" is taken as private.
        const std::string full = std::string(oper ? kOperPrefix : kPrivPrefix) + c.name.substr(5);
        std::string error;
        const yfwsim::RootFn fn = yfwsim::find_root(full.c_str(), &error);
        ASSERT_NE(fn, nullptr) << error;
        // The same leaf "x" goes to every handler, although the expected paths end in names such
        // as sample-interval. The output path therefore comes from the handler, not from the tag
        // of the input node.
        yfwsim::Tree in = yfwsim::build(oper ? yfwsim::Model::NativeOper : yfwsim::Model::PrivateOper, leaf("x", "2000"));
        Request r(YFW_REQ_READ_ALL);
        r.lstrace(true);
        // A container handler gets the count from the table, not from the input, which is a leaf
        // without children. That is how one input reaches both branches of the sensor-group
        // handler: 0 gives "No subtrees" and an add, 2 gives "No mapping done for this node" and
        // none.
        const ymap_status st = c.sig == Sig::Container
                                   ? reinterpret_cast<ContFn>(reinterpret_cast<void (*)()>(fn))(r.ctx(), in.root(), c.count, r.out())
                                   : fn(r.ctx(), in.root(), r.out());
        std::vector<std::string> own, paths;
        // Matching on the name plus ": " keeps longer names out:
        // "oper:cont_lvla_telemetrymodeldriven" is also the beginning of its child handlers'
        // names. The 2 in the substr skips the colon and the blank.
        for (const std::string &l : trace_lines(r))
            if (l.rfind(c.name + ": ", 0) == 0) own.push_back(l.substr(c.name.size() + 2));
        for (const auto &a : r.adds()) paths.push_back(a.path);
        EXPECT_EQ(own, c.records);
        EXPECT_EQ(paths, c.adds);
        // The status is that of the last add (or of the stitch), 0 without either.
        const auto stitches = r.calls("yfw_map_auto_stitch_list_to_list");
        // Matches a single case, the private sensor-path list handler. It makes no add of its own
        // but one stitch call, whose status it must return. The container case ending in
        // "sensorpaths" lacks the second half of this text and takes the other branch.
        if (c.name.find("sensorpaths_dynamicsubscriptionssensorpath") != std::string::npos) {
            ASSERT_EQ(stitches.size(), 1u);
            EXPECT_EQ(st, stitches[0]->status);
        } else {
            EXPECT_TRUE(stitches.empty());
            // The emptiness test has to come first, because back() on an empty vector is
            // undefined.
            EXPECT_EQ(st, r.adds().empty() ? 0u : r.adds().back().status);
        }
    }
}

} // namespace

// The native operational walk through its root, against the framework
// stand-in, checked on the OpenConfig output it builds.
#include "walk_fixture.h"

using namespace opertest;
using yfwsim::Model;
using yfwsim::Request;

namespace {

// Ends in a slash so that tests can append "config/heartbeat-interval" or
// "state/heartbeat-interval".
const std::string kPersistentHb =
    "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile/";

// Path of one output entry by its key: entry("S1") is kDs followed by [id='S1']. The id is put
// between single quotes as it is, so it must not contain one.
std::string entry(const char *id) { return kDs + "[id='" + id + "']"; }

// The two subscriptions differ in every value, so a value that ends up under the wrong output
// entry shows as a mismatch. In sensor_profile the sensor paths come first, then the sample
// interval, then the heartbeat interval in milliseconds.
Node two_subscriptions() {
    return oper_root({
        subscription("S1", {leaf("source-qos-marking", "af11"), sensor_profile({"P1", "P2"}, "1000", "1500"),
                            destination_grp({destination("ipv4-address", "192.0.2.1", "gnmi-proto", "dialin")})}),
        subscription("S2", {leaf("source-qos-marking", "ef"), sensor_profile({"Q1"}, "2000", "30000"),
                            destination_grp({destination("ipv6-address", "2001:db8::1", "gnmi-json", "dialout")})}),
    });
}

// Checks that each native subscription gets its own entry keyed by its id, with its leaves
// flattened from several native levels into one state container. Marking words become DSCP numbers
// (af11 is 10, ef is 46), while heartbeats go from milliseconds to seconds: 1500 gives 1 and 30000
// gives 30.
TEST(OperWalk, TwoSubscriptionsBecomeTwoDynamicSubscriptions) {
    yfwsim::Tree in = yfwsim::build(Model::NativeOper, two_subscriptions());
    Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    const std::string s1 = entry("S1"), s2 = entry("S2");
    check_output(r, {
                        {s1 + "/state/originated-qos-marking", "10"},
                        {s1 + "/sensor-paths/sensor-path[path='P1']/path", "P1"},
                        {s1 + "/sensor-paths/sensor-path[path='P1']/state/path", "P1"},
                        {s1 + "/sensor-paths/sensor-path[path='P2']/path", "P2"},
                        {s1 + "/sensor-paths/sensor-path[path='P2']/state/path", "P2"},
                        {s1 + "/sensor-paths/sensor-path[path='Q1']", std::nullopt},
                        {s1 + "/state/sample-interval", "1000"},
                        {s1 + "/state/heartbeat-interval", "1"},
                        {s1 + "/state/destination-address", "192.0.2.1"},
                        {s1 + "/state/encoding", "ENC_PROTO3"},
                        {s1 + "/state/protocol", "STREAM_GRPC"},
                        {s2 + "/state/originated-qos-marking", "46"},
                        {s2 + "/sensor-paths/sensor-path[path='Q1']/state/path", "Q1"},
                        {s2 + "/sensor-paths/sensor-path[path='P1']", std::nullopt},
                        {s2 + "/state/sample-interval", "2000"},
                        {s2 + "/state/heartbeat-interval", "30"},
                        {s2 + "/state/destination-address", "2001:db8::1"},
                        {s2 + "/state/encoding", "ENC_JSON_IETF"},
                        {s2 + "/state/protocol", "<none>"},
                        {kDs + "[3]", std::nullopt},
                    });
    // The heartbeat converter writes the persistent sensor-profile leaves as well.
    EXPECT_EQ(add_values(r, kPersistentHb + "state/heartbeat-interval"), (std::vector<std::string>{"1", "30"}));
    // Looked at apart from the status, since a walk can return 0 and still have left a fault in
    // the journal.
    EXPECT_TRUE(r.faults().empty()) << r.journal_text();
}

// Encoding and transport words of a destination, and what OpenConfig shows.
TEST(OperWalk, EncodingAndTransportWords) {
    // Words are matched with their case: "gnmi-proto" gives ENC_PROTO3, but "GNMI-PROTO" gives no
    // value. A word without a counterpart is not an error; the walk returns 0 and the output leaf
    // is there without a value.
    struct Case {
        const char *encoding, *transport, *encoding_out, *protocol_out;
    } cases[] = {
        {"gnmi-proto", "dialin", "ENC_PROTO3", "STREAM_GRPC"},
        {"gnmi-json", "dialout", "ENC_JSON_IETF", "<none>"},
        {"GNMI-PROTO", "Dialin", "<none>", "<none>"},
        {"", "", "<none>", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " / " + c.transport);
        yfwsim::Tree in = yfwsim::build(
            Model::NativeOper,
            oper_root({subscription("S1", {destination_grp({destination("ipv4-address", "192.0.2.1", c.encoding,
                                                                        c.transport)})})}));
        Request r(YFW_REQ_READ_ALL);
        ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
        check_output(r, {{entry("S1") + "/state/encoding", c.encoding_out},
                         {entry("S1") + "/state/protocol", c.protocol_out}});
    }
}

// Outside a read of all data the root's handler runs and every child is ignored.
TEST(OperWalk, OtherRequestTypesMapNothing) {
    // With these types the trace shows the root calling its container handler, then recording the
    // subscriptions child as unsupported, although the same child is walked in a read of all data.
    for (uint32_t type : {0u, 1u, 2u, 8u}) {
        SCOPED_TRACE(type);
        Node tree = two_subscriptions();
        // Appended to the root, after the subscriptions child. The foreign namespace sends it to
        // the augment handler, so both ways of ignoring a child appear in the one trace.
        tree.kids_.push_back(leaf("alien", "x").ns(kForeignNs));
        yfwsim::Tree in = yfwsim::build(Model::NativeOper, tree);
        Request r(type);
        r.lstrace(true);
        EXPECT_EQ(r.run(kOperRoot, in), 0u);
        // Checked on the log of adds and again on the built tree, so neither an attempted add nor
        // a node created some other way goes unnoticed.
        EXPECT_TRUE(r.adds().empty()) << r.output_text();
        EXPECT_EQ(r.output().find("/telemetry-system"), nullptr) << r.output_text();
        // The exact list also proves that no parser below the root was started, as its "Start"
        // record would be an extra line.
        EXPECT_EQ(trace_lines(r), (std::vector<std::string>{
                                      "oper:lvla_telemetrymodeldriven: Start",
                                      "oper:cont_lvla_telemetrymodeldriven: Start",
                                      "oper:cont_lvla_telemetrymodeldriven: End",
                                      "oper:lvla_telemetrymodeldriven: Unsupported tag. Ignoring.",
                                      "oper:lvla_telemetrymodeldriven_parse_augments: Start",
                                      "oper:lvla_telemetrymodeldriven_parse_augments: End",
                                      "oper:lvla_telemetrymodeldriven: End",
                                  }));
    }
}

// Every record of one destination's walk, in order, under the name of the
// function that emits it (internal parsers included).
TEST(OperWalk, RecordsOfOneDestination) {
    // The destination holds nothing but its encoding, which keeps the trace to a single path from
    // the root to one leaf.
    yfwsim::Tree in = yfwsim::build(
        Model::NativeOper,
        oper_root({subscription("S1", {destination_grp({node("destination", {leaf("encoding", "gnmi-proto")})})})}));
    Request r(YFW_REQ_READ_ALL);
    r.lstrace(true);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    // In each parser the node's handler runs before the children, so output parents are dealt with
    // before what lies below them. The list handlers leave an "End" without a "Start", and the
    // encoding leaf handler a "Start" without an "End". The subscription-id child is recorded as
    // unsupported by the parser even though it is the list key.
    EXPECT_EQ(trace_lines(r), (std::vector<std::string>{
                                  "oper:lvla_telemetrymodeldriven: Start",
                                  "oper:cont_lvla_telemetrymodeldriven: Start",
                                  "oper:cont_lvla_telemetrymodeldriven: End",
                                  "oper:lvla_telemetrymodeldriven_subscriptions: Start",
                                  "oper:cont_lvla_telemetrymodeldriven_subscriptions: Start",
                                  "oper:cont_lvla_telemetrymodeldriven_subscriptions: End",
                                  "oper:lvla_telemetrymodeldriven_subscriptions_subscription: Start",
                                  "oper:list_lvla_telemetrymodeldriven_subscriptions_subscription: End",
                                  "oper:lvla_telemetrymodeldriven_subscriptions_subscription: Unsupported tag "
                                  "<subscription-id>. Ignoring.",
                                  "oper:lvla_telemetrymodeldriven_subscription_subscription: Start",
                                  "oper:cont_lvla_telemetrymodeldriven_subscription_subscription: Start",
                                  "oper:cont_lvla_telemetrymodeldriven_subscription_subscription: End",
                                  "oper:lvla_telemetrymodeldriven_subscription_destinationgrp: Start",
                                  "oper:list_lvla_telemetrymodeldriven_subscription_destinationgrp: End",
                                  "oper:lvla_telemetrymodeldriven_destinationgrp_destination: Start",
                                  "oper:list_lvla_telemetrymodeldriven_destinationgrp_destination: End",
                                  "oper:lvla_telemetrymodeldriven_destination_encoding: Start",
                                  "oper:leaf_lvla_telemetrymodeldriven_destination_encoding: Start",
                                  "openconfig_telemetry_convert_encoding_to_high: Start",
                                  "openconfig_telemetry_convert_encoding_to_high: encoding: gnmi-proto",
                                  "oper:lvla_telemetrymodeldriven_destination_encoding: End",
                                  "oper:lvla_telemetrymodeldriven_destinationgrp_destination: End",
                                  "oper:lvla_telemetrymodeldriven_subscription_destinationgrp: End",
                                  "oper:lvla_telemetrymodeldriven_subscription_subscription: End",
                                  "oper:lvla_telemetrymodeldriven_subscriptions_subscription: End",
                                  "oper:lvla_telemetrymodeldriven_subscriptions: End",
                                  "oper:lvla_telemetrymodeldriven: End",
                              }));
}

// The subscription's key is marked on the input; a sensor-path entry being
// deleted goes with its add as operation node.
TEST(OperWalk, KeyMarkAndDeletedSensorPath) {
    Node tree = oper_root({subscription("S1", {sensor_profile({"P1", "P2"}, "1000", "1000")})});
    // The indices lead through subscriptions, the list entry, its second child (the inner
    // subscription after subscription-id), sensor-profile and sensor-group to the second
    // sensor-path. They depend on the order in which the fixture builds children, so a change
    // there can put the delete on another node.
    tree.kids_[0].kids_[0].kids_[1].kids_[0].kids_[0].kids_[1].op(YFW_OP_DELETE); // the P2 entry
    yfwsim::Tree in = yfwsim::build(Model::NativeOper, tree);
    Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    // The mark is looked for in the input tree, which the walk therefore changes; the tree can't
    // be treated as read-only while a request runs.
    const yfw_datatree *id = in.find("/telemetry-model-driven/subscriptions/subscription/subscription-id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->is_key, 1);
    EXPECT_TRUE(id->flags & YFW_NODE_KEY_USED);
    // Collects adds whose path is exactly the list entry. The adds of the path leaves below it
    // have longer paths and stay out.
    std::vector<const yfw_datatree *> op_nodes;
    for (const auto &a : r.adds())
        if (a.path == kDs + "/sensor-paths/sensor-path") {
            EXPECT_EQ(a.list_flag, 1u);
            op_nodes.push_back(a.op_node);
        }
    const yfw_datatree *p2 = in.find("/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile/"
                                     "sensor-group/sensor-path[2]");
    // Compares pointers: P1 is not being deleted and goes without an operation node, while P2's
    // add must carry the very input node, not a copy. The [2] in the path counts from one.
    EXPECT_EQ(op_nodes, (std::vector<const yfw_datatree *>{nullptr, p2}));
}

// With no sensor-path to create the container on the way, it has to come from the sensor-group
// handler, which adds sensor-paths itself when its subtree count is 0. The output must then have
// the container and no list entry in it.
TEST(OperWalk, SensorGroupWithoutPathsGivesEmptySensorPaths) {
    yfwsim::Tree in = yfwsim::build(
        Model::NativeOper, oper_root({subscription("S1", {node("sensor-profile", {node("sensor-group")})})}));
    Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    check_output(r, {{entry("S1") + "/sensor-paths", "<none>"}, {entry("S1") + "/sensor-paths/sensor-path", std::nullopt}});
}

// The heartbeat converter writes its persistent leaves first; the dynamic
// subscription shows the interval in seconds too. A refused value or a failed
// persistent add ends the walk without the dynamic-subscription leaf; a skip
// of the persistent add does not.
TEST(OperWalk, HeartbeatIsConvertedToSeconds) {
    // Division drops the remainder: 1500 gives 1, 999 gives 0 and 60000 gives 60. "5s" is accepted
    // and ends as 0, whereas a negative number and one of twenty digits, too large for 64 bits,
    // are refused with YMAP_ERR_BAD_VALUE.
    struct Case {
        // std::nullopt stands for a leaf without a value, which is mapped to output leaves without
        // a value rather than refused.
        std::optional<std::string> native;
        std::string scripted_path; // this add answers scripted_status
        ymap_status scripted_status;
        // What the whole walk must return. It differs from scripted_status in the skip case, where
        // the add answers YMAP_STATUS_SKIP and the walk still ends with 0.
        ymap_status status;
        std::vector<std::string> ds, persistent_state;
    } cases[] = {
        {"1500", "", 0, 0, {"1"}, {"1"}},
        {"999", "", 0, 0, {"0"}, {"0"}},
        {"5s", "", 0, 0, {"0"}, {"0"}},
        {"60000", "", 0, 0, {"60"}, {"60"}},
        {std::nullopt, "", 0, 0, {"<none>"}, {"<none>"}},
        {"-5", "", 0, YMAP_ERR_BAD_VALUE, {}, {}},
        {"99999999999999999999", "", 0, YMAP_ERR_BAD_VALUE, {}, {}},
        {"2000", kPersistentHb + "state/heartbeat-interval", yfwsim::ERR_SCRIPTED, yfwsim::ERR_SCRIPTED, {}, {"2"}},
        {"2000", kPersistentHb + "state/heartbeat-interval", YMAP_STATUS_SKIP, 0, {"2"}, {"2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.native.value_or("(no value)") + " " + c.scripted_path);
        Node hb = c.native ? leaf("heartbeat-interval", *c.native) : leaf("heartbeat-interval");
        // The sample interval comes after the heartbeat in the same profile, so its add tells
        // whether the walk went on past the heartbeat.
        yfwsim::Tree in = yfwsim::build(
            Model::NativeOper,
            oper_root({subscription("S1", {node("sensor-profile", {hb, leaf("sample-interval", "10")})})}));
        Request r(YFW_REQ_READ_ALL);
        if (!c.scripted_path.empty()) r.answer_add(c.scripted_path, c.scripted_status, 1);
        EXPECT_EQ(r.run(kOperRoot, in), c.status) << r.journal_text();
        EXPECT_EQ(add_values(r, kDs + "/state/heartbeat-interval"), c.ds);
        // Compares the number of config adds with that of the state adds. In the failing case both
        // are 1: an add that answers an error is still listed, which is why persistent_state holds
        // "2" there.
        EXPECT_EQ(add_values(r, kPersistentHb + "config/heartbeat-interval").size(), c.persistent_state.size());
        EXPECT_EQ(add_values(r, kPersistentHb + "state/heartbeat-interval"), c.persistent_state);
        EXPECT_EQ(add_values(r, kDs + "/state/sample-interval").size(), c.status ? 0u : 1u);
        // A refused value must be reported under the tag of the native leaf. The scripted failure
        // is left out, as it is the add that fails there and not the value.
        if (c.status == YMAP_ERR_BAD_VALUE) {
            EXPECT_EQ(r.error_tag(), "heartbeat-interval");
        }
    }
}

// The output list context of an entry is popped only when its push raised the depth.
TEST(OperWalk, OutputListContextIsPoppedOnlyAfterAPush) {
    yfwsim::Tree in = yfwsim::build(Model::NativeOper,
                                    oper_root({subscription("S1", {sensor_profile({"P1", "P2"}, "1000", "1000")})}));
    Request r(YFW_REQ_READ_ALL);
    // Makes the first push for a sensor-path fail, which is the one for P1.
    r.answer("yfw_add_to_output_list_ctx", "sensor-path", yfwsim::ERR_SCRIPTED, 1);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    // Four pushes are tried and one fails, so three pops must follow. A pop for P1 as well would
    // take away the context of the enclosing sensor profile.
    EXPECT_EQ(r.calls("yfw_add_to_output_list_ctx").size(), 4u); // subscription, sensor-profile, P1, P2
    EXPECT_EQ(r.calls("yfw_remove_from_output_list_ctx").size(), 3u);
    // The failed push is not fatal: P1's own leaf is still added, and P2 after it.
    EXPECT_EQ(add_values(r, kDs + "/sensor-paths/sensor-path/path"), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_TRUE(r.faults().empty()) << r.journal_text();
}

// A scripted skip drops the list entry it ends in; a skipped destination ends
// its destination group.
TEST(OperWalk, SkipRule) {
    // Built so that something follows every skipped node at its own level and above it: a second
    // sensor path, a second profile, a second destination, a second destination group and a second
    // subscription.
    const Node tree = oper_root({
        subscription("S1", {sensor_profile({"P1", "P2"}, "1000", "1500"), sensor_profile({"P3"}, "2000", "3000"),
                            destination_grp({destination("ipv4-address", "192.0.2.1", "gnmi-proto", "dialin"),
                                             destination("ipv4-address", "192.0.2.2", "gnmi-proto", "dialin")}),
                            destination_grp({destination("ipv4-address", "192.0.2.3", "gnmi-proto", "dialin")})}),
        subscription("S2", {sensor_profile({"Q1"}, "4000", "5000")}),
    });
    // The add that is skipped and the path that is checked are mostly different, because the point
    // is what the skip does to neighbouring nodes. nth counts from one among the adds at
    // skipped_path, and values lists what is placed at checked_path over the whole walk.
    struct Case {
        const char *name;
        std::string skipped_path;
        unsigned nth;
        std::string checked_path;
        std::vector<std::string> values;
    } cases[] = {
        // The list handler's add of the first sensor path: P1 is dropped, P2 is walked.
        {"sensor-path entry", kDs + "/sensor-paths/sensor-path", 1, kDs + "/sensor-paths/sensor-path/path", {"P2", "P3", "Q1"}},
        // A leaf ends its sensor profile: its heartbeat is not walked, the next profile is.
        {"leaf in a sensor profile", kDs + "/state/sample-interval", 1, kDs + "/state/heartbeat-interval", {"3", "5"}},
        // The first destination's encoding: the rest of that destination group is not
        // walked (no protocol of 192.0.2.1, nothing of 192.0.2.2), the next group is.
        {"destination", kDs + "/state/encoding", 1, kDs + "/state/destination-address", {"192.0.2.1", "192.0.2.3"}},
        {"destination's protocol", kDs + "/state/encoding", 1, kDs + "/state/protocol", {"STREAM_GRPC"}},
        {"a later subscription", kDs + "/state/encoding", 1, kDs + "/state/sample-interval", {"1000", "2000", "4000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        yfwsim::Tree in = yfwsim::build(Model::NativeOper, tree);
        Request r(YFW_REQ_READ_ALL);
        r.answer_add(c.skipped_path, YMAP_STATUS_SKIP, c.nth);
        // A skip is used up inside the walk; the caller of the root sees success.
        EXPECT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
        std::vector<std::string> placed;
        // Only adds that succeeded count here. add_values also returns adds that were answered
        // with an error or a skip, so it would list the skipped ones too.
        for (const auto &a : r.adds())
            if (a.path == c.checked_path && a.status == 0) placed.push_back(a.value ? *a.value : "<none>");
        EXPECT_EQ(placed, c.values) << r.journal_text();
        EXPECT_TRUE(r.faults().empty()) << r.journal_text();
        // Both depths must be back at zero, since an entry cut short by a skip has to undo its own
        // pushes just like one walked to its end.
        EXPECT_EQ(r.hierarchy_depth(), 0u);
        EXPECT_EQ(r.output_ctx_depth(), 0u);
    }
}

// A failure that is not a skip travels to the root and ends every walk above it.
TEST(OperWalk, FailureEndsTheWalk) {
    yfwsim::Tree in = yfwsim::build(Model::NativeOper, two_subscriptions());
    Request r(YFW_REQ_READ_ALL);
    // The first marking add belongs to S1, whose marking comes ahead of its sensor profile and
    // destination group.
    r.answer_add(kDs + "/state/originated-qos-marking", yfwsim::ERR_SCRIPTED, 1);
    EXPECT_EQ(r.run(kOperRoot, in), yfwsim::ERR_SCRIPTED);
    EXPECT_TRUE(add_values(r, kDs + "/state/sample-interval").empty());
    // The failed add is itself listed, hence the "10". The missing "46" shows that S2 was not
    // walked after the failure, and the empty sample-interval list above shows the same for the
    // rest of S1.
    EXPECT_EQ(add_values(r, kDs + "/state/originated-qos-marking"), (std::vector<std::string>{"10"}));
    EXPECT_TRUE(r.faults().empty()) << r.journal_text();
}

// A child without a tag is treated as a broken tree and not as an unsupported node: the walk fails
// with YMAP_ERR_NO_SUBTREE instead of ignoring it.
TEST(OperWalk, NullTagEndsTheWalk) {
    Node tree = oper_root({subscription("S1", {sensor_profile({"P1", "P2"}, "1000", "1500")}), subscription("S2", {})});
    // A reference to the first subscription's sensor group inside the tree, so the children pushed
    // below become part of the input that is built afterwards.
    auto &group = tree.kids_[0].kids_[0].kids_[1].kids_[0].kids_[0];
    group.kids_.push_back(yfwsim::null_tag_node()); // third child of the sensor group
    group.kids_.push_back(node("sensor-path", {leaf("path", "P4")}));
    yfwsim::Tree in = yfwsim::build(Model::NativeOper, tree);
    Request r(YFW_REQ_READ_ALL);
    r.lstrace(true);
    EXPECT_EQ(r.run(kOperRoot, in), YMAP_ERR_NO_SUBTREE);
    EXPECT_TRUE(has_line(trace_lines(r), "oper:lvla_telemetrymodeldriven_sensorprofile_sensorgroup: Tag name is not available!"));
    // What was added before the bad child stays in place, and P4 behind it is never reached. The
    // profile's sample interval comes after the group and is missing as well.
    EXPECT_EQ(add_values(r, kDs + "/sensor-paths/sensor-path/path"), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_TRUE(add_values(r, kDs + "/state/sample-interval").empty());
    EXPECT_TRUE(r.faults().empty()) << r.journal_text();
    // The error path has to unwind as completely as a normal return, even from this deep in the
    // walk.
    EXPECT_EQ(r.hierarchy_depth(), 0u);
    EXPECT_EQ(r.output_ctx_depth(), 0u);
}

// A node that announces children it does not have ends the walk; a list entry
// without children is recorded and still walked.
TEST(OperWalk, BrokenAndEmptyNodes) {
    const std::string group = "oper:lvla_telemetrymodeldriven_sensorprofile_sensorgroup";
    const std::string profile = "oper:lvla_telemetrymodeldriven_subscription_sensorprofile";
    // The two nodes look alike but are told apart by what they announce. A group flagged as having
    // subtrees with a count of 2 and no children is an error, while a profile that announces
    // nothing gets a record and the walk returns 0.
    struct Case {
        const char *name;
        Node profile_node;
        ymap_status status;
        // The first line also supplies the name of the parser whose records are picked out, so it
        // must not be empty.
        std::vector<std::string> lines; // the records of the node's own parser
    } cases[] = {
        {"sensor group without its children",
         node("sensor-profile", {node("sensor-group").flags(YFW_NODE_HAS_SUBTREES).count(2)}), YMAP_ERR_NO_SUBTREE,
         {group + ": Start", group + ": Failed to get subtrees!", group + ": End"}},
        {"sensor profile without children", node("sensor-profile"), 0,
         {profile + ": Start", profile + ": No keys specified with a list node.", profile + ": End"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        yfwsim::Tree in = yfwsim::build(Model::NativeOper, oper_root({subscription("S1", {c.profile_node})}));
        Request r(YFW_REQ_READ_ALL);
        r.lstrace(true);
        EXPECT_EQ(r.run(kOperRoot, in), c.status) << r.journal_text();
        std::vector<std::string> own;
        // Takes the text before the first colon followed by a blank. The colon inside "oper:" has
        // no blank after it, so the model tag stays part of the name.
        const std::string who = c.lines[0].substr(0, c.lines[0].find(": "));
        for (const auto &l : trace_lines(r))
            if (l.rfind(who + ": ", 0) == 0) own.push_back(l);
        EXPECT_EQ(own, c.lines);
        EXPECT_TRUE(r.faults().empty()) << r.journal_text();
        EXPECT_EQ(r.hierarchy_depth(), 0u);
        EXPECT_EQ(r.output_ctx_depth(), 0u);
    }
}

// An error mark on the input leaf doesn't stop its mapping: the value 10 still reaches the output
// and the status is 0. The mark shows in the trace and in the walk flags, where a caller has to
// look for it. The blank at the end of the expected record belongs to the text.
TEST(OperWalk, ErrorNodeLeafIsMappedAndFlagged) {
    yfwsim::Tree in = yfwsim::build(
        Model::NativeOper,
        oper_root({subscription("S1", {node("sensor-profile", {leaf("sample-interval", "10").error_node()})})}));
    Request r(YFW_REQ_READ_ALL);
    r.lstrace(true);
    ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
    EXPECT_TRUE(has_line(trace_lines(r), "oper:lvla_telemetrymodeldriven_sensorprofile_sampleinterval: got xpath error node "));
    EXPECT_TRUE(r.state().walk_flags & YFW_WALK_ERROR_NODE);
    check_output(r, {{entry("S1") + "/state/sample-interval", "10"}});
}

// An unsupported native child and a foreign child at every level are ignored
// (record, augment handler) and change nothing in the output.
TEST(OperWalk, UnsupportedAndForeignChildrenAtEveryLevel) {
    // The order of children here is what the index lists below rely on: in the inner subscription
    // the marking is 0, the sensor profile 1 and the destination group 2.
    const Node tree = oper_root({subscription(
        "S1", {leaf("source-qos-marking", "af11"), sensor_profile({"P1"}, "1000", "1500"),
               destination_grp({destination("ipv6-address", "2001:db8::1", "gnmi-proto", "dialin")})})});
    yfwsim::Tree plain = yfwsim::build(Model::NativeOper, tree);
    Request base(YFW_REQ_READ_ALL);
    ASSERT_EQ(base.run(kOperRoot, plain), 0u) << base.journal_text();
    // Output of the walk without any extra children; each level's run is held against this text.
    const std::string expected = base.output_text();

    struct Level {
        const char *parser;
        // Followed one index at a time from the root. For example {0, 0, 1, 2, 0, 0} goes to
        // subscriptions, its entry, the inner subscription, the destination group, the destination
        // and its address node. An empty list is the root itself.
        std::vector<size_t> at; // child indices from the root
        // One parser puts the tag into its record. At that level subscription-id is also recorded
        // as unsupported, and <bogus> makes sure that the line found is the one for the inserted
        // leaf.
        const char *record;
    } levels[] = {
        {"lvla_telemetrymodeldriven", {}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_subscriptions", {0}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_subscriptions_subscription", {0, 0}, "Unsupported tag <bogus>. Ignoring."},
        {"lvla_telemetrymodeldriven_subscription_subscription", {0, 0, 1}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_subscription_sensorprofile", {0, 0, 1, 1}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_sensorprofile_sensorgroup", {0, 0, 1, 1, 0}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_sensorgroup_sensorpath", {0, 0, 1, 1, 0, 0}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_subscription_destinationgrp", {0, 0, 1, 2}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_destinationgrp_destination", {0, 0, 1, 2, 0}, "Unsupported tag. Ignoring."},
        {"lvla_telemetrymodeldriven_destination_destipaddress", {0, 0, 1, 2, 0, 0}, "Unsupported tag. Ignoring."},
    };
    for (const Level &l : levels) {
        SCOPED_TRACE(l.parser);
        // A fresh copy for each level, so the extra children of one level don't pile up in the
        // next.
        Node t = tree;
        Node *n = &t;
        for (size_t i : l.at) n = &n->kids_[i];
        // Put in front of the real children, so the output can only match if the parser carries on
        // after ignoring both. "bogus" has the native namespace and leads to the record; "alien"
        // is foreign and leads to the augment handler.
        n->kids_.insert(n->kids_.begin(), {leaf("bogus", "x"), leaf("alien", "y").ns(kForeignNs)});
        yfwsim::Tree in = yfwsim::build(Model::NativeOper, t);
        Request r(YFW_REQ_READ_ALL);
        r.lstrace(true);
        ASSERT_EQ(r.run(kOperRoot, in), 0u) << r.journal_text();
        // Comparing the complete output also catches an extra empty node, which a check of
        // selected paths could miss.
        EXPECT_EQ(r.output_text(), expected);
        const auto lines = trace_lines(r);
        const std::string p = std::string("oper:") + l.parser;
        EXPECT_TRUE(has_line(lines, p + ": " + l.record));
        EXPECT_TRUE(has_line(lines, p + "_parse_augments: Start"));
        EXPECT_TRUE(has_line(lines, p + "_parse_augments: End"));
    }
}

} // namespace

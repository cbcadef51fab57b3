// The dynamic-subscription walk through its root, against the framework
// stand-in, checked on the OpenConfig output it builds.
#include <functional>

#include "walk_fixture.h"

using namespace opertest;
using yfwsim::Model;
using yfwsim::Request;

namespace {

// Gives the keyed path of one entry in the output tree, for lookups with find(). The records of
// adds carry the path without keys, so those checks use plain kDs instead.
std::string entry(const char *id) { return kDs + "[id='" + id + "']"; }

// Keeps the leaves in the order given, which is also the order in which the walk meets them;
// NullTagEndsTheWalk depends on that.
Node ds_state(std::vector<std::pair<std::string, std::string>> leaves) {
    std::vector<Node> kids;
    for (auto &[tag, value] : leaves) kids.push_back(leaf(tag, value));
    return node("dynamic-subscriptions-state", std::move(kids));
}

// The child order is part of what the tests check. D1 has its key leaf last and its state second,
// D2 has its key leaf first. SkipRule needs D1's key to come after everything else, and
// NullTagEndsTheWalk reaches D1's state by index, so moving a child here changes what those tests
// prove.
Node two_dynamic_subscriptions() {
    return priv_root({
        // Children in another order than the dispatch table's: they are walked in input order.
        node("dynamic-subscription",
             {ds_sensor_paths({"p1", "p2"}),
              ds_state({{"id", "D1"},
                        {"destination-address", "192.0.2.10"},
                        {"destination-port", "57500"},
                        {"sample-interval", "1000"},
                        {"heartbeat-interval", "1500"},
                        {"originated-qos-marking", "af11"},
                        {"protocol", "dialin"},
                        {"encoding", "gnmi-proto"}}),
              leaf("id", "D1")}),
        node("dynamic-subscription",
             {leaf("id", "D2"),
              ds_state({{"id", "D2"},
                        {"destination-address", "2001:db8::2"},
                        {"destination-port", "50051"},
                        {"sample-interval", "500"},
                        {"heartbeat-interval", "0"},
                        {"originated-qos-marking", "cs1"},
                        {"protocol", "grpc"},
                        {"encoding", "json"}}),
              ds_sensor_paths({"q1"})}),
    });
}

// Checks the conversions and the placing of entries together. In D1 the marking af11 becomes 10,
// dialin becomes STREAM_GRPC and gnmi-proto becomes ENC_PROTO3. In D2 cs1 becomes 8, while grpc
// and json have no counterpart here, so their output nodes exist without a value.
TEST(PrivateWalk, TwoDynamicSubscriptions) {
    yfwsim::Tree in = yfwsim::build(Model::PrivateOper, two_dynamic_subscriptions());
    Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kPrivRoot, in), 0u) << r.journal_text();
    const std::string d1 = entry("D1"), d2 = entry("D2");
    // The rows with nullopt guard against misplaced entries: q1 belongs to D2 and must not show up
    // below D1, and two inputs must not yield a third entry.
    check_output(r, {
                        {d1 + "/id", "D1"},
                        {d1 + "/state/id", "D1"},
                        {d1 + "/state/destination-address", "192.0.2.10"},
                        {d1 + "/state/destination-port", "57500"},
                        {d1 + "/state/sample-interval", "1000"},
                        {d1 + "/state/heartbeat-interval", "1500"}, // unconverted
                        {d1 + "/state/originated-qos-marking", "10"},
                        {d1 + "/state/protocol", "STREAM_GRPC"},
                        {d1 + "/state/encoding", "ENC_PROTO3"},
                        {d1 + "/sensor-paths/sensor-path[path='p1']/path", "p1"},
                        {d1 + "/sensor-paths/sensor-path[path='p1']/state/path", "p1"},
                        {d1 + "/sensor-paths/sensor-path[path='p2']/state/path", "p2"},
                        {d1 + "/sensor-paths/sensor-path[path='q1']", std::nullopt},
                        {d2 + "/id", "D2"},
                        {d2 + "/state/id", "D2"},
                        {d2 + "/state/destination-address", "2001:db8::2"},
                        {d2 + "/state/heartbeat-interval", "0"},
                        {d2 + "/state/originated-qos-marking", "8"},
                        {d2 + "/state/protocol", "<none>"},
                        {d2 + "/state/encoding", "<none>"},
                        {d2 + "/sensor-paths/sensor-path[path='q1']/path", "q1"},
                        {kDs + "[3]", std::nullopt},
                    });
    // Both keys are marked on the input.
    for (const char *key : {"/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription[2]/id",
                            "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription[2]/"
                            "dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path/path"}) {
        // The pointer leads into the input tree, not the output: the walk leaves its mark on the
        // input nodes it used as keys.
        const yfw_datatree *k = in.find(key);
        ASSERT_NE(k, nullptr) << key;
        EXPECT_EQ(k->is_key, 1) << key;
        EXPECT_TRUE(k->flags & YFW_NODE_KEY_USED) << key;
    }
    // One stitch for each sensor path, two under D1 and one under D2; the dynamic-subscription
    // entries themselves go through the filter's add and are not counted here.
    EXPECT_EQ(r.calls("yfw_map_auto_stitch_list_to_list").size(), 3u);
    EXPECT_TRUE(r.faults().empty()) << r.journal_text();
}

// With these request types the top level does not accept telemetry-system, so the walk ends there
// with status 0. Type 0 is among them although the filter, when called directly with it, does add
// an entry: the walk never gets that far.
TEST(PrivateWalk, ReadOfConfigurationAndEditsMapNothing) {
    for (uint32_t type : {0u, 1u, 3u}) {
        SCOPED_TRACE(type);
        yfwsim::Tree in = yfwsim::build(Model::PrivateOper, two_dynamic_subscriptions());
        Request r(type);
        r.lstrace(true);
        EXPECT_EQ(r.run(kPrivRoot, in), 0u);
        EXPECT_TRUE(r.adds().empty()) << r.output_text();
        // The whole list is compared, so the test also proves that no deeper parser and no filter
        // ran.
        EXPECT_EQ(trace_lines(r), (std::vector<std::string>{
                                      "priv:lvla_octelemetry: Start",
                                      "priv:cont_lvla_octelemetry: Start",
                                      "priv:lvla_octelemetry: Unsupported tag `telemetry-system`. Ignoring.",
                                      "priv:lvla_octelemetry: End",
                                  }));
    }
}

// Every record of one entry's walk, in order: handlers trace no "End", the
// key leaf is walked.
TEST(PrivateWalk, RecordsOfOneEntry) {
    // The entry has nothing but its key, which keeps the list of records short enough to compare
    // as a whole.
    yfwsim::Tree in = yfwsim::build(Model::PrivateOper, priv_root({node("dynamic-subscription", {leaf("id", "D1")})}));
    Request r(YFW_REQ_READ_ALL);
    r.lstrace(true);
    ASSERT_EQ(r.run(kPrivRoot, in), 0u) << r.journal_text();
    // The filter's two records lie between the start of the list handler and the first child's
    // parser, so the entry is decided on before its children are walked. Any added, dropped or
    // reordered trace record in this path fails the comparison.
    EXPECT_EQ(trace_lines(r), (std::vector<std::string>{
                                  "priv:lvla_octelemetry: Start",
                                  "priv:cont_lvla_octelemetry: Start",
                                  "priv:lvla_octelemetry_telemetrysystem: Start",
                                  "priv:cont_lvla_octelemetry_telemetrysystem: Start",
                                  "priv:lvla_octelemetry_telemetrysystem_subscriptions: Start",
                                  "priv:cont_lvla_octelemetry_telemetrysystem_subscriptions: Start",
                                  "priv:lvla_octelemetry_subscriptions_dynamicsubscriptions: Start",
                                  "priv:cont_lvla_octelemetry_subscriptions_dynamicsubscriptions: Start",
                                  "priv:lvla_octelemetry_dynamicsubscriptions_dynamicsubscription: Start",
                                  "priv:list_lvla_octelemetry_dynamicsubscriptions_dynamicsubscription: Start",
                                  "openconfig_telemetry_filter_configured_subscriptions_high: Start",
                                  "openconfig_telemetry_filter_configured_subscriptions_high: End",
                                  "priv:lvla_octelemetry_dynamicsubscription_id: Start",
                                  "priv:leaf_lvla_octelemetry_dynamicsubscription_id: Start",
                                  "priv:lvla_octelemetry_dynamicsubscription_id: End",
                                  "priv:lvla_octelemetry_dynamicsubscriptions_dynamicsubscription: End",
                                  "priv:lvla_octelemetry_subscriptions_dynamicsubscriptions: End",
                                  "priv:lvla_octelemetry_telemetrysystem_subscriptions: End",
                                  "priv:lvla_octelemetry_telemetrysystem: End",
                                  "priv:lvla_octelemetry: End",
                              }));
}

// A container without children still creates its output node, without a value, but no sensor-path
// entry below it.
TEST(PrivateWalk, EmptySensorPathsContainer) {
    yfwsim::Tree in = yfwsim::build(
        Model::PrivateOper,
        priv_root({node("dynamic-subscription", {leaf("id", "D1"), node("dynamic-subscriptions-sensor-paths")})}));
    Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kPrivRoot, in), 0u) << r.journal_text();
    check_output(r, {{entry("D1") + "/sensor-paths", "<none>"}, {entry("D1") + "/sensor-paths/sensor-path", std::nullopt}});
}

// A skip drops one entry with its whole subtree; the walk goes on.
TEST(PrivateWalk, SkipRule) {
    struct Case {
        const char *name;
        // Runs before the walk and scripts a skip as the answer to a framework call. The expected
        // values show that only the first matching call is hit, since D2 and q1 are still mapped.
        std::function<void(Request &)> script;
        // Written without keys, as the adds are recorded, so values from D1 and D2 are gathered
        // under the same path.
        std::string checked_path;
        // In call order over all entries, so a wrong order fails as well as a missing value.
        std::vector<std::string> values;
        // An undisturbed walk pushes five times: two subscriptions and three sensor paths.
        // Skipping D1 at the filter leaves D2 and q1, which makes 2. Skipping at D1's last child
        // comes after p1 and p2, so all 5 remain. Skipping p1 alone leaves 4.
        size_t output_ctx_pushes;
    } cases[] = {
        // The filter's add of D1's entry: D1 and its sensor paths are not walked.
        {"dynamic-subscription entry", [](Request &r) { r.answer_add(kDs, YMAP_STATUS_SKIP, 1); },
         kDs + "/state/sample-interval", {"500"}, 2},
        // D1's key leaf, its last child: the skip ends D1 only.
        {"key leaf", [](Request &r) { r.answer_add(kDs + "/id", YMAP_STATUS_SKIP, 1); }, kDs + "/state/sample-interval",
         {"1000", "500"}, 5},
        // The stitch of p1: p1 is dropped, p2 and q1 are walked.
        {"sensor-path entry",
         [](Request &r) { r.answer("yfw_map_auto_stitch_list_to_list", "", YMAP_STATUS_SKIP, 1); },
         kDs + "/sensor-paths/sensor-path/path", {"p2", "q1"}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        yfwsim::Tree in = yfwsim::build(Model::PrivateOper, two_dynamic_subscriptions());
        Request r(YFW_REQ_READ_ALL);
        c.script(r);
        // A skip is used up at the entry it ends; the root must still report success.
        EXPECT_EQ(r.run(kPrivRoot, in), 0u) << r.journal_text();
        // Only adds answered with status 0 count as placed, since the record also holds calls that
        // were answered with a skip.
        std::vector<std::string> placed;
        for (const auto &a : r.adds())
            if (a.path == c.checked_path && a.status == 0) placed.push_back(a.value ? *a.value : "<none>");
        EXPECT_EQ(placed, c.values) << r.journal_text();
        EXPECT_EQ(r.calls("yfw_add_to_output_list_ctx").size(), c.output_ctx_pushes);
        EXPECT_TRUE(r.faults().empty()) << r.journal_text();
    }
}

TEST(PrivateWalk, NullTagEndsTheWalk) {
    Node tree = two_dynamic_subscriptions();
    // The indexes go through telemetry-system, subscriptions, dynamic-subscriptions and D1 to D1's
    // second child, its state.
    auto &state = tree.kids_[0].kids_[0].kids_[0].kids_[0].kids_[1]; // D1's state
    // Position 2 puts the node without a tag after id and destination-address and before
    // destination-port, so the checks below can tell what was mapped before the stop from what
    // would have come after it.
    state.kids_.insert(state.kids_.begin() + 2, yfwsim::null_tag_node());
    yfwsim::Tree in = yfwsim::build(Model::PrivateOper, tree);
    Request r(YFW_REQ_READ_ALL);
    r.lstrace(true);
    // Unlike a skip, this status passes through every level up to the root and stops the siblings
    // too.
    EXPECT_EQ(r.run(kPrivRoot, in), YMAP_ERR_NO_SUBTREE);
    EXPECT_TRUE(has_line(trace_lines(r), "priv:lvla_octelemetry_dynamicsubscription_dynamicsubscriptionsstate: Tag name is not available!"));
    // Exactly one value also proves that D2 was not reached, as its address would be the second.
    EXPECT_EQ(add_values(r, kDs + "/state/destination-address"), (std::vector<std::string>{"192.0.2.10"}));
    EXPECT_TRUE(add_values(r, kDs + "/state/destination-port").empty());
    EXPECT_TRUE(add_values(r, kDs + "/id").empty()) << "D1's key leaf after the state and D2 are not walked";
    EXPECT_TRUE(r.faults().empty()) << r.journal_text();
}

// An error node does not stop the mapping: the value still reaches the output, and the walk leaves
// a trace record and a flag on the request.
TEST(PrivateWalk, ErrorNodeLeafIsMappedAndFlagged) {
    yfwsim::Tree in = yfwsim::build(
        Model::PrivateOper,
        priv_root({node("dynamic-subscription",
                        {leaf("id", "D1"),
                         node("dynamic-subscriptions-state", {leaf("destination-port", "1").error_node()})})}));
    Request r(YFW_REQ_READ_ALL);
    r.lstrace(true);
    ASSERT_EQ(r.run(kPrivRoot, in), 0u) << r.journal_text();
    // The message ends in a blank, which has_line() needs because it compares whole lines.
    EXPECT_TRUE(has_line(trace_lines(r),
                         "priv:lvla_octelemetry_dynamicsubscriptionsstate_destinationport: got xpath error node "));
    EXPECT_TRUE(r.state().walk_flags & YFW_WALK_ERROR_NODE);
    check_output(r, {{entry("D1") + "/state/destination-port", "1"}});
}

// An unsupported private child and a foreign child at every level are ignored
// (record; the augment handler answers 0 without a record) and change nothing.
TEST(PrivateWalk, UnsupportedAndForeignChildrenAtEveryLevel) {
    // Holds a node for every parser in the table below. The key leaf comes first here, so sensor
    // paths are child 1 and the state is child 2 of the entry.
    const Node tree = priv_root({node("dynamic-subscription",
                                      {leaf("id", "D1"), ds_sensor_paths({"p1"}),
                                       ds_state({{"id", "D1"}, {"encoding", "gnmi-json"}})})});
    yfwsim::Tree plain = yfwsim::build(Model::PrivateOper, tree);
    Request base(YFW_REQ_READ_ALL);
    ASSERT_EQ(base.run(kPrivRoot, plain), 0u) << base.journal_text();
    // The output of the undisturbed tree is the yardstick for every round.
    const std::string expected = base.output_text();

    struct Level {
        const char *parser;
        // Child indexes from the root to the node the parser handles. For example {0, 0, 0, 0, 1,
        // 0, 1} goes down to the entry, then to its sensor paths, the first sensor path and that
        // one's state.
        std::vector<size_t> at;
    } levels[] = {
        {"lvla_octelemetry", {}},
        {"lvla_octelemetry_telemetrysystem", {0}},
        {"lvla_octelemetry_telemetrysystem_subscriptions", {0, 0}},
        {"lvla_octelemetry_subscriptions_dynamicsubscriptions", {0, 0, 0}},
        {"lvla_octelemetry_dynamicsubscriptions_dynamicsubscription", {0, 0, 0, 0}},
        {"lvla_octelemetry_dynamicsubscription_dynamicsubscriptionssensorpaths", {0, 0, 0, 0, 1}},
        {"lvla_octelemetry_dynamicsubscriptionssensorpaths_dynamicsubscriptionssensorpath", {0, 0, 0, 0, 1, 0}},
        {"lvla_octelemetry_dynamicsubscriptionssensorpath_state", {0, 0, 0, 0, 1, 0, 1}},
        {"lvla_octelemetry_dynamicsubscription_dynamicsubscriptionsstate", {0, 0, 0, 0, 2}},
    };
    for (const Level &l : levels) {
        SCOPED_TRACE(l.parser);
        // A fresh copy for each round, so the strays of one level do not remain for the next.
        Node t = tree;
        Node *n = &t;
        for (size_t i : l.at) n = &n->kids_[i];
        // Inserted only after the node was found, because the two new children in front shift the
        // indexes of the others.
        n->kids_.insert(n->kids_.begin(), {leaf("bogus", "x"), leaf("alien", "y").ns(kForeignNs)});
        yfwsim::Tree in = yfwsim::build(Model::PrivateOper, t);
        Request r(YFW_REQ_READ_ALL);
        r.lstrace(true);
        ASSERT_EQ(r.run(kPrivRoot, in), 0u) << r.journal_text();
        EXPECT_EQ(r.output_text(), expected);
        const auto lines = trace_lines(r);
        EXPECT_TRUE(has_line(lines, std::string("priv:") + l.parser + ": Unsupported tag `bogus`. Ignoring."));
        for (const auto &line : lines) EXPECT_EQ(line.find("_parse_augments"), std::string::npos) << line;
    }
}

// The filter decides by the request type alone.
TEST(PrivateWalk, FilterAddsTheEntryOnlyInReads) {
    // Calls the filter directly, without a walk around it, so the status and the add seen here are
    // its own.
    yfwsim::Tree in = yfwsim::build(Model::PrivateOper, priv_root({node("dynamic-subscription", {leaf("id", "D1")})}));
    const yfw_datatree *entry_node =
        in.find("/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription");
    ASSERT_NE(entry_node, nullptr);
    std::string error;
    const yfwsim::RootFn filter = yfwsim::find_root("openconfig_telemetry_filter_configured_subscriptions_high", &error);
    ASSERT_NE(filter, nullptr) << error;
    // Two types for which the filter adds and two for which it does not.
    for (uint32_t type : {0u, 10u, 1u, 4u}) {
        SCOPED_TRACE(type);
        Request r(type);
        const ymap_status st = filter(r.ctx(), entry_node, r.out());
        if (type == 0 || type == 10) {
            ASSERT_EQ(r.adds().size(), 1u);
            const auto &a = r.adds()[0];
            // The path has no key predicate and the add carries no value; the list flag is what
            // marks it as a list entry.
            EXPECT_EQ(a.path, kDs);
            EXPECT_EQ(a.ns, YMAP_NS_OPENCONFIG);
            EXPECT_EQ(a.value, std::nullopt);
            EXPECT_EQ(a.op_node, nullptr);
            EXPECT_EQ(a.list_flag, 1u);
            // The filter hands back the add's own status, which is how the skip scripted in
            // SkipRule reaches the list handler.
            EXPECT_EQ(st, a.status);
        } else {
            EXPECT_TRUE(r.adds().empty());
            EXPECT_EQ(st, 0u);
        }
    }
}

} // namespace

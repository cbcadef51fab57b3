// Reads of the OpenConfig telemetry model: selection, content match and the
// widening of a read to whole subtrees and whole entries.
#include "oc_fixture.h"

using namespace octest;

namespace {

const std::string kSg = "/telemetry-model-driven/sensor-groups/sensor-group";
const std::string kDg = "/telemetry-model-driven/destination-groups/destination-group";
const std::string kSub = "/telemetry-model-driven/subscriptions/subscription";
const std::string kDs = "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription";

// Every leaf handler of the schema, reached from a bare root by whole-subtree
// walks: how often each native path is added. Configuration leaves and key
// leaves share their target with the state leaves, which only type 10 reaches.
std::map<std::string, int> whole_read(bool with_state) {
    const int s = with_state ? 1 : 0;
    std::map<std::string, int> m = {
        {kSg, 1},
        {kSg + "/sensor-group-identifier", 2 + s},
        {kSg + "/sensor-paths/sensor-path", 1},
        {kSg + "/sensor-paths/sensor-path/telemetry-sensor-path", 2 + s},
        {kDg, 1},
        {kDg + "/destination-id", 2 + s},
        {kDg + "/ipv4-destinations/ipv4-destination", 1},
        {kDg + "/ipv6-destinations/ipv6-destination", 1},
        {kDg + "/ipv4-destinations/ipv4-destination/ipv4-address", 2 + s},
        {kDg + "/ipv6-destinations/ipv6-destination/ipv6-address", 2 + s},
        {kDg + "/ipv4-destinations/ipv4-destination/destination-port", 2 + s},
        {kDg + "/ipv6-destinations/ipv6-destination/destination-port", 2 + s},
        {kSub, 1},
        {kSub + "/subscription-identifier", 2 + s},
        {kSub + "/source-interface", 1 + s},
        {kSub + "/source-qos-marking", 1 + s},
        {kSub + "/sensor-profiles/sensor-profile", 1},
        {kSub + "/sensor-profiles/sensor-profile/sensorgroupid", 2 + s},
        {kSub + "/sensor-profiles/sensor-profile/sample-interval", 1 + s},
        {kSub + "/sensor-profiles/sensor-profile/heartbeat-interval", 1 + s},
        {kSub + "/destination-profiles/destination-profile", 1},
        {kSub + "/destination-profiles/destination-profile/destination-id", 2 + s},
    };
    if (with_state) {
        for (const char *leaf : {"/id", "/dynamic-subscriptions-state/id", "/dynamic-subscriptions-state/destination-address",
                                 "/dynamic-subscriptions-state/destination-port",
                                 "/dynamic-subscriptions-state/sample-interval",
                                 "/dynamic-subscriptions-state/heartbeat-interval", "/dynamic-subscriptions-state/protocol",
                                 "/dynamic-subscriptions-state/encoding",
                                 "/dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path/path",
                                 "/dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path/state/path"})
            m[kDs + leaf] = 1;
        m[kDs] = 1;
        m[kDs + "/dynamic-subscriptions-sensor-paths"] = 1;
    }
    return m;
}

TEST(OcRead, BareRootReachesEveryLeafHandler) {
    for (const uint32_t type : {0u, 10u}) {
        SCOPED_TRACE("request type " + std::to_string(type));
        Tree in = oc_tree("telemetry-system\n");
        const std::vector<Book> before = snapshot(in);
        Request r(type);
        ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
        EXPECT_EQ(add_counts(r), whole_read(type == 10));
        // The unsupported leaves answer from inside the walk without stopping it:
        // protocol and encoding of config, and in type 10 four more state leaves.
        EXPECT_EQ(r.error_positions().size(), type == 10 ? 6u : 2u);
        EXPECT_EQ(snapshot(in), before);
        expect_walk_state_clear(r);
    }
}

// Leaves with a value are content matches, leaves without are selections: a
// container whose leaves all match is read whole.
struct SelectionCase {
    const char *name;
    const char *config;  // children of the sensor profile's config container
    int sensorgroupid, sample, heartbeat;
    bool match_seen;
};

class OcSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(OcSelection, ConfigLeavesOfSensorProfile) {
    const SelectionCase &c = GetParam();
    Tree in = oc_tree(std::string(R"(telemetry-system
  subscriptions
    persistent-subscriptions
      persistent-subscription
        name = "S"
        sensor-profiles
          sensor-profile
            sensor-group = "G"
            config
)") + c.config);
    Request r(0);
    const uint32_t framework_bit = 0x01000000u;  // not one of the walk's: left alone
    r.state().select_flags = framework_bit;
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_TRUE(r.state().select_flags & framework_bit);
    std::map<std::string, int> n = add_counts(r);
    const std::string sp = kSub + "/sensor-profiles/sensor-profile";
    EXPECT_EQ(n[sp + "/sensorgroupid"], c.sensorgroupid);
    EXPECT_EQ(n[sp + "/sample-interval"], c.sample);
    EXPECT_EQ(n[sp + "/heartbeat-interval"], c.heartbeat);
    EXPECT_EQ((r.state().select_flags & YFW_SEL_MATCH_SEEN) != 0, c.match_seen);
    const yfw_datatree *g = in.find(
        "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile/"
        "config/sensor-group");
    if (g) {
        EXPECT_EQ(g->node_kind, uint32_t(YFW_KIND_MATCH_LEAF));
    }
    expect_walk_state_clear(r);
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, OcSelection,
    ::testing::Values(
        // key leaf + config leaf + the whole-container walk
        SelectionCase{"only_match", "              sensor-group = \"G\"\n", 3, 1, 1, true},
        SelectionCase{"match_and_selection", "              sensor-group = \"G\"\n              sample-interval\n", 2, 1,
                      0, true},
        SelectionCase{"only_selection", "              sample-interval\n", 1, 1, 0, false},
        SelectionCase{"empty_container", "", 2, 1, 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Content-match leaves widen the whole container: each leaf handler sees its
// leaf, then every leaf parser sees the container itself.
TEST(OcRead, ContentMatchLeavesThenTheContainer) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      config
        sensor-group-id = "G1"
)");
    Request r(0);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    std::vector<std::string> v;
    for (const auto &a : r.adds())
        if (a.path == kSg + "/sensor-group-identifier") v.push_back(a.value ? *a.value : "-");
    EXPECT_EQ(v, (std::vector<std::string>{"G1", "G1", "-"}));
}

TEST(OcRead, EntryNamingOnlyItsKeyIsReadWhole) {
    for (const uint32_t type : {0u, 10u}) {
        SCOPED_TRACE("request type " + std::to_string(type));
        Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
)");
        const std::vector<Book> before = snapshot(in);
        Request r(type);
        ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
        std::map<std::string, int> n = add_counts(r);
        const int s = type == 10 ? 1 : 0;
        EXPECT_EQ(n[kSg + "/sensor-group-identifier"], 2 + s);
        EXPECT_EQ(n[kSg + "/sensor-paths/sensor-path"], 1);
        EXPECT_EQ(n[kSg + "/sensor-paths/sensor-path/telemetry-sensor-path"], 2 + s);
        EXPECT_EQ(out_value(r, kSg + "[sensor-group-identifier='G1']/sensor-group-identifier"), "G1");
        EXPECT_EQ(snapshot(in), before);  // no delete marks in a read
        expect_walk_state_clear(r);
    }
}

TEST(OcRead, BareListContainerReadsTheWholeList) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
)");
    Request r(0);
    r.lstrace(true);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(count_of(trace_lines(r), "lvla_telemetrysystem_sensorgroups_sensorgroup: No keys specified with a list node."),
              1u);
    std::map<std::string, int> n = add_counts(r);
    EXPECT_EQ(n[kSg], 1);
    EXPECT_EQ(n[kSg + "/sensor-group-identifier"], 2);
    EXPECT_EQ(n[kSg + "/sensor-paths/sensor-path/telemetry-sensor-path"], 2);
    expect_walk_state_clear(r);
}

// A read that names an entry's children but not its key gets the key leaves
// added to the request entry, marked as keys, in key order.
struct MissingKeyCase {
    const char *name;
    const char *tree;
    const char *entry;
    std::vector<std::string> added;
};

class OcMissingKey : public ::testing::TestWithParam<MissingKeyCase> {};

TEST_P(OcMissingKey, AddedToTheRequestEntry) {
    const MissingKeyCase &c = GetParam();
    Tree in = oc_tree(c.tree);
    Request r(0);
    r.attach_input(in);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    const yfw_datatree *e = in.find(c.entry);
    ASSERT_NE(e, nullptr);
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < e->subtree_count; ++i) {
        const yfw_datatree &k = e->subtrees[i];
        if (k.is_key) {
            EXPECT_TRUE(k.flags & YFW_NODE_KEY_USED);
            EXPECT_FALSE(k.flags & YFW_NODE_HAS_VALUE);
            keys.push_back(k.tag);
        }
    }
    EXPECT_EQ(keys, c.added);
    expect_walk_state_clear(r);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OcMissingKey,
    ::testing::Values(MissingKeyCase{"sensor_group", R"(telemetry-system
  sensor-groups
    sensor-group
      config
        sensor-group-id
)",
                                     "/telemetry-system/sensor-groups/sensor-group",
                                     {"sensor-group-id"}},
                      MissingKeyCase{"destination", R"(telemetry-system
  destination-groups
    destination-group
      group-id = "D"
      destinations
        destination
          config
)",
                                     "/telemetry-system/destination-groups/destination-group/destinations/destination",
                                     {"destination-address", "destination-port"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OcRead, DynamicSubscriptionsOnlyWithOperationalState) {
    const char *text = R"(telemetry-system
  subscriptions
    dynamic-subscriptions
      dynamic-subscription
        id = "D1"
)";
    {
        Tree in = oc_tree(text);
        Request r(10);
        ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
        std::map<std::string, int> n = add_counts(r);
        EXPECT_EQ(n[kDs], 1);
        EXPECT_EQ(n[kDs + "/id"], 1);
        EXPECT_EQ(n[kDs + "/dynamic-subscriptions-state/sample-interval"], 1);  // whole entry read
        EXPECT_EQ(n[kDs + "/dynamic-subscriptions-sensor-paths"], 1);
        expect_walk_state_clear(r);
    }
    {
        Tree in = oc_tree(text);
        Request r(0);
        r.lstrace(true);
        ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
        for (const auto &a : r.adds()) EXPECT_EQ(a.path.rfind("/octelemetry", 0), std::string::npos) << a.path;
        EXPECT_EQ(count_of(trace_lines(r), "lvla_telemetrysystem_subscriptions_dynamicsubscriptions: Unsupported tag "
                                           "`dynamic-subscription` is specified in the request."),
                  1u);
        EXPECT_FALSE(r.error_tag());
        expect_walk_state_clear(r);
    }
}

} // namespace

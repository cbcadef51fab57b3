// The native configuration walk to OpenConfig: whole native trees through the
// root, checked on the OpenConfig output tree that the stand-in builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cfg_test_util.h"

using namespace cfgtest;

namespace {

// The value contains single quotes, so an xpath predicate that holds it has to be wrapped in
// double quotes.
constexpr const char *kSensorPath = "openconfig-interfaces:interfaces/interface[name='eth0']/state";

// A configuration with every mapped native node.
Node full_configuration() {
    // Child order matters here, because the expected text is compared character by character. G2
    // has no paths and so no sensor-paths node at all, and the IPv6 destinations stand before the
    // IPv4 ones.
    return native_root({
        node("sensor-groups", {sensor_group("G1", {kSensorPath, "openconfig-platform:components"}),
                               sensor_group("G2", {})}),
        node("subscriptions",
             {node("subscription",
                   {leaf("subscription-identifier", "S1"), leaf("source-qos-marking", "af11"),
                    leaf("source-interface", "Loopback0"),
                    node("sensor-profiles", {node("sensor-profile", {leaf("sensorgroupid", "G1"),
                                                                     leaf("sample-interval", "10000"),
                                                                     leaf("heartbeat-interval", "1500")})}),
                    node("destination-profiles", {node("destination-profile", {leaf("destination-id", "D1")})})})}),
        node("destination-groups",
             {node("destination-group",
                   {leaf("destination-id", "D1"),
                    node("ipv6-destinations", {destination("ipv6", "2001:db8::1", "57500")}),
                    node("ipv4-destinations", {destination("ipv4", "192.0.2.1", "57500"),
                                               destination("ipv4", "192.0.2.2", "57501")})})}),
    });
}

// Output of full_configuration() for a configuration read, in walk order. Keys appear at entry
// level, marked [key], and again under config. af11 becomes 10, its DSCP number; the heartbeat
// 1500 becomes 1, while the sample interval 10000 passes through unchanged. Both native
// destination containers feed one destinations container, and persistent-subscriptions is a level
// that the native tree does not have.
constexpr const char *kFullTypeZero = R"(telemetry-system
  sensor-groups
    sensor-group [entry]
      sensor-group-id = "G1" [key]
      config
        sensor-group-id = "G1"
      sensor-paths
        sensor-path [entry]
          path = "openconfig-interfaces:interfaces/interface[name='eth0']/state" [key]
          config
            path = "openconfig-interfaces:interfaces/interface[name='eth0']/state"
        sensor-path [entry]
          path = "openconfig-platform:components" [key]
          config
            path = "openconfig-platform:components"
    sensor-group [entry]
      sensor-group-id = "G2" [key]
      config
        sensor-group-id = "G2"
  subscriptions
    persistent-subscriptions
      persistent-subscription [entry]
        name = "S1" [key]
        config
          name = "S1"
          originated-qos-marking = "10"
          local-source-address = "Loopback0"
        sensor-profiles
          sensor-profile [entry]
            sensor-group = "G1" [key]
            config
              sensor-group = "G1"
              sample-interval = "10000"
              heartbeat-interval = "1"
        destination-groups
          destination-group [entry]
            group-id = "D1" [key]
            config
              group-id = "D1"
  destination-groups
    destination-group [entry]
      group-id = "D1" [key]
      config
        group-id = "D1"
      destinations
        destination [entry]
          destination-address = "2001:db8::1" [key]
          destination-port = "57500" [key]
          config
            destination-address = "2001:db8::1"
            destination-port = "57500"
        destination [entry]
          destination-address = "192.0.2.1" [key]
          destination-port = "57500" [key]
          config
            destination-address = "192.0.2.1"
            destination-port = "57500"
        destination [entry]
          destination-address = "192.0.2.2" [key]
          destination-port = "57501" [key]
          config
            destination-address = "192.0.2.2"
            destination-port = "57501"
)";

TEST(CfgWalk, WholeConfigurationReadOfConfiguration) {
    Tree in = build(Model::NativeCfg, full_configuration());
    Request r(YFW_REQ_READ_CONFIG);
    EXPECT_EQ(r.run(kRoot, in), 0u);
    EXPECT_EQ(r.output_text(), kFullTypeZero);
    EXPECT_TRUE(r.faults().empty());
    // Both depths must be back at zero: whatever the walk pushed on the node hierarchy and on the
    // output list context has been popped again by the time the root returns.
    EXPECT_EQ(r.hierarchy_depth(), 0u);
    EXPECT_EQ(r.output_ctx_depth(), 0u);
}

// Uses the same input as the configuration read, but with the request type that also asks for
// operational state. Values must be converted the same way on both sides, so the state copy shows
// 10 for af11 and 1 for 1500 as well.
TEST(CfgWalk, ReadAllAddsStateBesideEveryConfigLeaf) {
    Tree in = build(Model::NativeCfg, full_configuration());
    Request r(YFW_REQ_READ_ALL);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    const std::string sub = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription[name='S1']";
    const std::string prof = sub + "/sensor-profiles/sensor-profile[sensor-group='G1']";
    // A destination entry has two keys, and both predicates are needed to name it.
    const std::string dest = "/telemetry-system/destination-groups/destination-group[group-id='D1']/destinations/"
                             "destination[destination-address='2001:db8::1'][destination-port='57500']";
    // base is the list entry and leaf the name below its config and state containers, so one row
    // covers two output paths.
    const struct {
        std::string base, leaf, value;
    } cases[] = {
        {"/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']", "sensor-group-id", "G1"},
        {"/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']/sensor-paths/sensor-path[path=\"" +
             std::string(kSensorPath) + "\"]",
         "path", kSensorPath},
        {sub, "name", "S1"},
        {sub, "originated-qos-marking", "10"},
        {sub, "local-source-address", "Loopback0"},
        {prof, "sensor-group", "G1"},
        {prof, "sample-interval", "10000"},
        {prof, "heartbeat-interval", "1"},
        {sub + "/destination-groups/destination-group[group-id='D1']", "group-id", "D1"},
        {dest, "destination-address", "2001:db8::1"},
        {dest, "destination-port", "57500"},
    };
    for (const auto &c : cases) {
        // value_at gives "<absent>" for a missing node, so a leaf that was not written fails with
        // a readable message rather than a null pointer.
        EXPECT_EQ(value_at(r, c.base + "/config/" + c.leaf), c.value) << c.base;
        EXPECT_EQ(value_at(r, c.base + "/state/" + c.leaf), c.value) << c.base;
    }
}

// The config leaves are written unless an option bit is set and request_scope
// is 2; state leaves only in a read of operational state; entry-level keys always.
TEST(CfgWalk, ConfigAndStateLeavesByRequestTypeOptionBitsAndScope) {
    // Config disappears only in the two rows that combine the option bit with scope 2. Scope 2
    // without the bit, and the bit with scope 1 or 0, both keep it. State follows the request type
    // alone. The fourth row has neither, yet its entries and their keys must still be there.
    const struct {
        uint32_t type;
        bool option;
        uint32_t scope;
        bool config, state;
    } cases[] = {
        {YFW_REQ_READ_CONFIG, false, 0, true, false}, {YFW_REQ_READ_ALL, false, 2, true, true},
        {YFW_REQ_READ_ALL, true, 2, false, true},     {YFW_REQ_READ_CONFIG, true, 2, false, false},
        {YFW_REQ_READ_ALL, true, 1, true, true},      {YFW_REQ_READ_CONFIG, true, 0, true, false},
    };
    const std::string group = "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']";
    const std::string prof = "/telemetry-system/subscriptions/persistent-subscriptions/"
                             "persistent-subscription[name='S1']/sensor-profiles/sensor-profile[sensor-group='G1']";
    for (const auto &c : cases) {
        // The tree is built anew for each row because a walk leaves marks on its input: it sets
        // is_key and YFW_NODE_KEY_USED on key leaves. A reused tree would start the next row
        // already marked.
        Tree in = build(Model::NativeCfg,
                        native_root({node("sensor-groups", {sensor_group("G1", {})}),
                                     node("subscriptions",
                                          {node("subscription",
                                                {leaf("subscription-identifier", "S1"),
                                                 node("sensor-profiles",
                                                      {node("sensor-profile", {leaf("sensorgroupid", "G1"),
                                                                               leaf("sample-interval", "500"),
                                                                               leaf("heartbeat-interval", "2000")})})})})}));
        Request r(c.type);
        r.scope(c.scope);
        if (c.option) r.record().opt_1548 = 0x20000;
        const std::string label = "type " + std::to_string(c.type) + " option " + std::to_string(c.option) +
                                  " scope " + std::to_string(c.scope);
        // A failed ASSERT leaves the whole test, not just this row, so the rows after it are not
        // run. The label tells which combination it was.
        ASSERT_EQ(r.run(kRoot, in), 0u) << label;
        // The entry-level key leaves are added in every case.
        for (const char *key : {"/telemetry-system/sensor-groups/sensor-group/sensor-group-id",
                                "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/"
                                "sensor-profiles/sensor-profile/sensor-group"}) {
            size_t n = 0;
            // The path is compared in full and without predicates, so the leaves of the same name
            // under config or state do not count. Exactly one successful add is expected; a second
            // one would mean that the key is written twice.
            for (const Add &a : r.adds()) n += a.path == key && a.value == "G1" && a.status == 0;
            EXPECT_EQ(n, 1u) << label << " " << key;
        }
        EXPECT_EQ(value_at(r, group + "/sensor-group-id"), "G1") << label;
        EXPECT_EQ(value_at(r, prof + "/sensor-group"), "G1") << label;
        for (const std::string &leaf_path : {group + "/%/sensor-group-id", prof + "/%/sample-interval",
                                             prof + "/%/heartbeat-interval", prof + "/%/sensor-group"}) {
            // The percent sign stands for the container name. Replacing it with config and with
            // state turns one pattern into the two paths to check, for example
            // .../config/sample-interval and .../state/sample-interval.
            std::string cfg = leaf_path, st = leaf_path;
            cfg.replace(cfg.find('%'), 1, "config");
            st.replace(st.find('%'), 1, "state");
            EXPECT_EQ(has(r, cfg), c.config) << label << " " << cfg;
            EXPECT_EQ(has(r, st), c.state) << label << " " << st;
        }
    }
}

// A native container without children creates its OpenConfig container; one
// with children creates nothing itself.
TEST(CfgWalk, EmptyContainersCreateTheirOpenConfigContainer) {
    // The texts also fix the order of output. In the fourth row the empty destination container
    // comes before the key leaf, so destinations is printed before config, yet group-id still
    // leads the entry because keys are handled ahead of the children. In the fifth row
    // destination-profiles turns into destination-groups. A root without children gives empty
    // output and still succeeds.
    const struct {
        Node tree;
        const char *want;
    } cases[] = {
        {native_root({node("sensor-groups")}), "telemetry-system\n  sensor-groups\n"},
        {native_root({node("subscriptions")}), "telemetry-system\n  subscriptions\n"},
        {native_root({node("destination-groups", {node("destination-group", {leaf("destination-id", "D1"),
                                                                             node("ipv4-destinations")})})}),
         "telemetry-system\n  destination-groups\n    destination-group [entry]\n      group-id = \"D1\" [key]\n"
         "      config\n        group-id = \"D1\"\n      destinations\n"},
        {native_root({node("destination-groups", {node("destination-group", {node("ipv6-destinations").empty_array(),
                                                                             leaf("destination-id", "D1")})})}),
         "telemetry-system\n  destination-groups\n    destination-group [entry]\n      group-id = \"D1\" [key]\n"
         "      destinations\n      config\n        group-id = \"D1\"\n"},
        {native_root({node("subscriptions",
                           {node("subscription", {leaf("subscription-identifier", "S1"), node("sensor-profiles"),
                                                  node("destination-profiles")})})}),
         "telemetry-system\n  subscriptions\n    persistent-subscriptions\n      persistent-subscription [entry]\n"
         "        name = \"S1\" [key]\n        config\n          name = \"S1\"\n        sensor-profiles\n"
         "        destination-groups\n"},
        {native_root({}), ""},
    };
    for (const auto &c : cases) {
        Tree in = build(Model::NativeCfg, c.tree);
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        EXPECT_EQ(r.run(kRoot, in), 0u) << c.want;
        // Comparing the complete text also catches nodes that should not be there, such as a state
        // container or a second destinations.
        EXPECT_EQ(r.output_text(), c.want);
    }
}

// The function names here are those of the container handlers, with "cont_" after the prefix, not
// those of the walk functions that call them. The sensor-groups node has a child and is reported
// as not mapped; the childless subscriptions node takes the other branch.
TEST(CfgWalk, ContainerHandlerRecordsNamesWhetherItMapped) {
    Tree in = build(Model::NativeCfg, native_root({node("sensor-groups", {sensor_group("G1", {})}),
                                                   node("subscriptions")}));
    Request r(YFW_REQ_READ_CONFIG);
    r.lstrace(true);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    EXPECT_EQ(messages_of(r, std::string(kPrefix) + "cont_lvla_telemetrymodeldriven_sensorgroups"),
              (std::vector<std::string>{"Start", "No mapping done for this node"}));
    EXPECT_EQ(messages_of(r, std::string(kPrefix) + "cont_lvla_telemetrymodeldriven_subscriptions"),
              (std::vector<std::string>{"Start", "No subtrees"}));
    // The root's handler records its start and neither of the two outcomes, although the root has
    // children.
    EXPECT_EQ(messages_of(r, std::string(kPrefix) + "cont_lvla_telemetrymodeldriven"),
              (std::vector<std::string>{"Start"}));
}

// A native delete deletes the OpenConfig entry: the add of its list path with
// list flag 1 and the native entry as operation node.
TEST(CfgWalk, DeletedEntriesDeleteTheirOpenConfigEntries) {
    // Three lists at different depths are covered. The first two entries carry DELETE and the
    // third REMOVE, since both operations have to end in the same kind of add. The subscription
    // and the destination group around the inner entries are not deleted themselves.
    Tree in = build(Model::NativeCfg,
                    native_root({node("sensor-groups", {node("sensor-group", {leaf("sensor-group-identifier", "G9")})
                                                            .op(YFW_OP_DELETE)}),
                                 node("subscriptions",
                                      {node("subscription",
                                            {leaf("subscription-identifier", "S1"),
                                             node("sensor-profiles",
                                                  {node("sensor-profile", {leaf("sensorgroupid", "G1")}).op(YFW_OP_DELETE)})})}),
                                 node("destination-groups",
                                      {node("destination-group",
                                            {leaf("destination-id", "D1"),
                                             node("ipv4-destinations",
                                                  {destination("ipv4", "192.0.2.1", "57500").op(YFW_OP_REMOVE)})})})}));
    // Type 1 is a merge, an edit request, in contrast to the read types used by most tests here.
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    const struct {
        const char *path;
        const char *native;
    } deletes[] = {
        {"/telemetry-system/sensor-groups/sensor-group", "sensor-group"},
        {"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/"
         "sensor-profile",
         "sensor-profile"},
        {"/telemetry-system/destination-groups/destination-group/destinations/destination", "ipv4-destination"},
    };
    for (const auto &d : deletes) {
        const Add *found = nullptr;
        // Adds are matched by their path without keys. The loop does not stop at a match, so the
        // last add of that path is the one examined.
        for (const Add &a : r.adds())
            if (a.path == d.path) found = &a;
        ASSERT_NE(found, nullptr) << d.path;
        EXPECT_EQ(found->list_flag, 1u);
        // The add addresses the list entry and not a leaf, so it must not carry a value.
        EXPECT_FALSE(found->value.has_value());
        ASSERT_NE(found->op_node, nullptr);
        // The operation node is the native one, which is why the third row expects
        // ipv4-destination while its output path ends in destination.
        EXPECT_STREQ(found->op_node->tag, d.native);
        EXPECT_TRUE(found->op == YFW_OP_DELETE || found->op == YFW_OP_REMOVE) << d.path;
    }
    // Nothing is stitched for a deleted entry.
    for (const Call *c : r.calls("yfw_map_stitch_list_to_list"))
        EXPECT_EQ(c->args.find("sensor-profile["), std::string::npos) << c->args;
    EXPECT_TRUE(r.faults().empty());
}

// A SKIP ends the walk of its entry; the container above carries on with the
// next entry. A SKIP of a childless container ends the root's walk.
TEST(CfgWalk, SkipRule) {
    const std::string group_cfg = "/telemetry-system/sensor-groups/sensor-group/config/sensor-group-id";
    {
        // Three groups with one path each: the one before the SKIP, the one that gets it and the
        // one after it. The subscriptions node then shows whether the walk also goes on past the
        // sensor-groups container.
        Tree in = build(Model::NativeCfg,
                        native_root({node("sensor-groups", {sensor_group("G1", {"p1"}), sensor_group("G2", {"p2"}),
                                                            sensor_group("G3", {"p3"})}),
                                     node("subscriptions")}));
        Request r(YFW_REQ_READ_CONFIG);
        // The last argument picks the call that gets the scripted status. Each group adds this
        // config leaf once, so the second call belongs to G2.
        r.answer_add(group_cfg, YMAP_STATUS_SKIP, 2);
        EXPECT_EQ(r.run(kRoot, in), 0u);
        const std::string g = "/telemetry-system/sensor-groups/sensor-group";
        EXPECT_TRUE(has(r, g + "[sensor-group-id='G1']/sensor-paths/sensor-path[path='p1']"));
        // The entry exists because its key was added before the config leaf that answered SKIP;
        // nothing already written is taken back.
        EXPECT_TRUE(has(r, g + "[sensor-group-id='G2']"));
        EXPECT_FALSE(has(r, g + "[sensor-group-id='G2']/sensor-paths")); // walked no further
        EXPECT_TRUE(has(r, g + "[sensor-group-id='G3']/sensor-paths/sensor-path[path='p3']/config/path"));
        EXPECT_TRUE(has(r, "/telemetry-system/subscriptions"));
        EXPECT_TRUE(r.faults().empty());
    }
    {
        // A leaf handler's SKIP inside a subscription: its later children are not walked.
        auto subscription = [](const char *id) {
            // The marking has to stand before the source interface: children are walked in order,
            // and the SKIP on the marking can only suppress what follows it.
            return node("subscription", {leaf("subscription-identifier", id), leaf("source-qos-marking", "ef"),
                                         leaf("source-interface", "Lo0")});
        };
        Tree in = build(Model::NativeCfg,
                        native_root({node("subscriptions", {subscription("S1"), subscription("S2")})}));
        Request r(YFW_REQ_READ_CONFIG);
        r.answer_add("/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/config/"
                     "originated-qos-marking",
                     YMAP_STATUS_SKIP, 1);
        EXPECT_EQ(r.run(kRoot, in), 0u);
        const std::string p = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription";
        EXPECT_FALSE(has(r, p + "[name='S1']/config/local-source-address"));
        // S2 is untouched by the SKIP in S1. Its marking "ef" comes out as 46, the DSCP number of
        // that class, and its source interface is mapped too.
        EXPECT_EQ(value_at(r, p + "[name='S2']/config/originated-qos-marking"), "46");
        EXPECT_EQ(value_at(r, p + "[name='S2']/config/local-source-address"), "Lo0");
    }
    {
        // The list handler's SKIP: no output list context, no children for that entry.
        Tree in = build(Model::NativeCfg,
                        native_root({node("sensor-groups", {node("sensor-group", {leaf("sensor-group-identifier", "G1"),
                                                                                  node("sensor-paths")})
                                                                .op(YFW_OP_DELETE),
                                                            sensor_group("G2", {})})}));
        Request r(1);
        r.answer_add("/telemetry-system/sensor-groups/sensor-group", YMAP_STATUS_SKIP, 1);
        EXPECT_EQ(r.run(kRoot, in), 0u);
        EXPECT_EQ(r.calls("yfw_add_to_output_list_ctx").size(), 1u); // G2 only
        EXPECT_FALSE(has(r, "/telemetry-system/sensor-groups/sensor-group/sensor-paths"));
        EXPECT_TRUE(has(r, "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G2']/config"));
    }
    {
        // A childless container's SKIP travels to the root, which returns it.
        Tree in = build(Model::NativeCfg, native_root({node("sensor-groups"), node("subscriptions")}));
        Request r(YFW_REQ_READ_CONFIG);
        r.answer_add("/telemetry-system/sensor-groups", YMAP_STATUS_SKIP);
        EXPECT_EQ(r.run(kRoot, in), YMAP_STATUS_SKIP);
        EXPECT_FALSE(has(r, "/telemetry-system/subscriptions"));
        EXPECT_TRUE(r.faults().empty());
    }
}

// The nameless node sits between two good children of D1. What comes before it stays written,
// while the later child of D1 and the whole of D2 are dropped, because this status is an error and
// not a SKIP that the container would absorb.
TEST(CfgWalk, NullTagStopsTheWalkWithEverythingPopped) {
    Tree in = build(Model::NativeCfg,
                    native_root({node("destination-groups",
                                      {node("destination-group", {leaf("destination-id", "D1"), null_tag_node(),
                                                                  node("ipv4-destinations")}),
                                       node("destination-group", {leaf("destination-id", "D2")})})}));
    Request r(YFW_REQ_READ_CONFIG);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_NO_SUBTREE);
    // One record is expected although the status passes through several levels: they hand it up
    // without reporting it again.
    EXPECT_EQ(count_message(r, "Tag name is not available!"), 1);
    EXPECT_TRUE(has(r, "/telemetry-system/destination-groups/destination-group[group-id='D1']/config/group-id"));
    EXPECT_FALSE(has(r, "/telemetry-system/destination-groups/destination-group[group-id='D1']/destinations"));
    EXPECT_FALSE(has(r, "/telemetry-system/destination-groups/destination-group[group-id='D2']"));
    // Pushes and pops must balance on the error path as well, or the entry would remain in the
    // context after the walk has ended.
    EXPECT_EQ(r.calls("yfw_remove_from_output_list_ctx").size(), r.calls("yfw_add_to_output_list_ctx").size());
    EXPECT_TRUE(r.faults().empty());
    // The status is all that the caller gets: neither an error tag nor an error position is
    // recorded for this failure.
    EXPECT_FALSE(r.error_tag().has_value());
    EXPECT_TRUE(r.error_positions().empty());
}

// The mark on a leaf is informational for the walk. The leaf's handler notes it between its start
// and end records, sets YFW_WALK_ERROR_NODE in the request state and still writes the value.
TEST(CfgWalk, ErrorNodeLeafIsMappedAndNoted) {
    Tree in = build(Model::NativeCfg,
                    native_root({node("sensor-groups", {node("sensor-group", {leaf("sensor-group-identifier", "G1")
                                                                                  .error_node()})})}));
    Request r(YFW_REQ_READ_CONFIG);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), 0u);
    EXPECT_EQ(messages_of(r, std::string(kPrefix) + "lvla_telemetrymodeldriven_sensorgroup_sensorgroupidentifier"),
              (std::vector<std::string>{"Start", "got xpath error node ", "End"}));
    EXPECT_TRUE(r.state().walk_flags & YFW_WALK_ERROR_NODE);
    EXPECT_EQ(value_at(r, "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']/config/sensor-group-id"),
              "G1");

    // The same group without the mark, in a fresh request, must give neither the record nor the
    // flag. This ties both to the mark and not to the leaf.
    Tree plain = build(Model::NativeCfg, native_root({node("sensor-groups", {sensor_group("G1", {})})}));
    Request q(YFW_REQ_READ_CONFIG);
    q.lstrace(true);
    EXPECT_EQ(q.run(kRoot, plain), 0u);
    EXPECT_EQ(count_message(q, "got xpath error node "), 0);
    EXPECT_FALSE(q.state().walk_flags & YFW_WALK_ERROR_NODE);
}

// Unsupported native children are traced and ignored; foreign children go to
// the augment handler, which accepts them; key leaves are marked before the
// list handler runs.
TEST(CfgWalk, UnsupportedAndForeignChildrenAtEveryLevel) {
    const char *foreign = "http://example.com/ns/yang/augmenting";
    // One unsupported tag is placed at each of four levels: the root, a container, a list entry
    // and an inner list entry. sensor-group-x begins with a supported name, so it also shows that
    // tags are compared as a whole. collectors and owner carry the foreign namespace.
    Tree in = build(Model::NativeCfg,
                    native_root({node("sensor-groups", {sensor_group("G1", {}), node("sensor-group-x")}),
                                 node("strict-mode"),
                                 node("collectors", {node("collector")}).ns(foreign),
                                 node("destination-groups",
                                      {node("destination-group",
                                            {leaf("destination-id", "D1"), leaf("vrf", "mgmt"),
                                             leaf("owner", "ops").ns(foreign),
                                             node("ipv6-destinations",
                                                  {node("ipv6-destination", {leaf("ipv6-address", "2001:db8::9"),
                                                                             leaf("destination-port", "1"),
                                                                             leaf("protocol", "grpc")})})})})}));
    Request r(YFW_REQ_READ_CONFIG);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), 0u);
    for (const char *tag : {"sensor-group-x", "strict-mode", "vrf", "protocol"})
        EXPECT_EQ(count_message(r, "Unsupported tag `" + std::string(tag) + "`. Ignoring."), 1) << tag;
    // Foreign nodes take the augment path and must not be reported as unsupported, even though
    // they have no mapping to OpenConfig either.
    EXPECT_EQ(count_message(r, "Unsupported tag `owner`. Ignoring."), 0);
    EXPECT_EQ(count_message(r, "Unsupported tag `collectors`. Ignoring."), 0);
    EXPECT_TRUE(has(r, "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']"));
    EXPECT_TRUE(has(r, "/telemetry-system/destination-groups/destination-group[group-id='D1']/destinations/"
                       "destination[destination-address='2001:db8::9'][destination-port='1']/config"));
    // This looks at the input tree, not the output: the walk writes its key marks into the native
    // nodes.
    const yfw_datatree *entry = in.find("/telemetry-model-driven/destination-groups/destination-group/"
                                        "ipv6-destinations/ipv6-destination");
    ASSERT_NE(entry, nullptr);
    for (uint32_t i = 0; i < entry->subtree_count; ++i) {
        const yfw_datatree &k = entry->subtrees[i];
        // The entry has three children. Address and port are its keys and must carry both marks;
        // protocol is an ordinary, unsupported leaf and must carry neither.
        const bool key = std::string(k.tag) != "protocol";
        EXPECT_EQ(k.is_key, key ? 1 : 0) << k.tag;
        EXPECT_EQ((k.flags & YFW_NODE_KEY_USED) != 0, key) << k.tag;
    }
    EXPECT_TRUE(r.faults().empty());
}

// A missing key is noted by the walk function but is no reason for it to stop. The list handler
// still runs and calls the builder, and the error that ends the walk comes from there.
TEST(CfgWalk, ListEntryWithoutChildrenStillRunsItsListHandler) {
    Tree in = build(Model::NativeCfg, native_root({node("sensor-groups", {node("sensor-group")})}));
    Request r(YFW_REQ_READ_CONFIG);
    r.lstrace(true);
    // The builder finds no key to look up; its status ends the walk.
    EXPECT_EQ(r.run(kRoot, in), ERR_NO_ENTRY);
    EXPECT_EQ(messages_of(r, std::string(kPrefix) + "lvla_telemetrymodeldriven_sensorgroups_sensorgroup"),
              (std::vector<std::string>{"Start", "No keys specified with a list node.", "End"}));
    EXPECT_EQ(messages_of(r, "ymap_sensor_group_to_hi"), (std::vector<std::string>{"Start", "End"}));
    // The entry is pushed on the output list context although the builder has failed, so it has to
    // be popped once as well.
    EXPECT_EQ(r.calls("yfw_add_to_output_list_ctx").size(), 1u);
    EXPECT_EQ(r.calls("yfw_remove_from_output_list_ctx").size(), 1u);
    EXPECT_TRUE(r.faults().empty());
}

// The walk's records and its node-hierarchy and output-list calls, in order.
std::vector<std::string> walk_steps(const Request &r) {
    std::vector<std::string> out;
    for (const Call &c : r.journal()) {
        if (c.service == "_lstrace") {
            // The message starts after the first comma that follows " ctx=". With the comma at 39
            // in a text of 50 characters, substr(40, 9) takes positions 40 to 48 and leaves out
            // the quote at 49.
            const size_t comma = c.args.find(',', c.args.find(" ctx="));
            out.push_back(c.args.substr(comma + 1, c.args.size() - comma - 2)); // drop the closing quote
        } else if (c.service.find("hierarchy") != std::string::npos || c.service.find("list_ctx") != std::string::npos ||
                   c.service == "yfw_oc_error_path") {
            out.push_back(c.service + "(" + c.args + ")");
        }
    }
    return out;
}

// A node that announces children it does not have ends the walk before it is
// entered; an entry without children reports it before it is entered.
TEST(CfgWalk, BrokenAndEmptyChildArrays) {
    const std::string root = kRoot, groups = root + "_sensorgroups", group = root + "_sensorgroups_sensorgroup";
    {
        // The node has the subtree flag and a count of 2 but no child array. The walk must notice
        // this before it calls a handler or pushes the node, and the error keeps it from reaching
        // subscriptions.
        Tree in = build(Model::NativeCfg, native_root({node("sensor-groups").flags(YFW_NODE_HAS_SUBTREES).count(2),
                                                       node("subscriptions")}));
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_NO_SUBTREE);
        EXPECT_EQ(messages_of(r, groups), (std::vector<std::string>{"Start", "Failed to get subtrees!", "End"}));
        EXPECT_TRUE(r.calls("yfw_map_datatree_add_path_flagged").empty()); // neither handler ran
        EXPECT_EQ(r.calls("yfw_map_add_to_node_hierarchy").size(), 1u);   // the root only
        EXPECT_TRUE(r.error_positions().empty());
        EXPECT_TRUE(r.faults().empty());
    }
    {
        // The same defect one level down, on a list entry. It is found before the current list
        // node is updated and before the output context is pushed, so there is nothing to undo.
        Tree in = build(Model::NativeCfg,
                        native_root({node("sensor-groups", {node("sensor-group").flags(YFW_NODE_HAS_SUBTREES).count(3),
                                                            sensor_group("G2", {})})}));
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_NO_SUBTREE);
        EXPECT_EQ(messages_of(r, group), (std::vector<std::string>{"Start", "Failed to get subtrees!", "End"}));
        // Both lists must be empty: the failing entry is not entered, and G2, which is intact, is
        // not walked after the error.
        EXPECT_TRUE(r.calls("yfw_map_update_current_list_node").empty());
        EXPECT_TRUE(r.calls("yfw_add_to_output_list_ctx").empty());
        EXPECT_FALSE(has(r, "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G2']"));
        EXPECT_TRUE(r.error_positions().empty());
        EXPECT_TRUE(r.faults().empty());
    }
    {
        // Children detached (flag 0x040 clear): no keys, then the usual entry steps.
        Tree in = build(Model::NativeCfg,
                        native_root({node("sensor-groups",
                                          {node("sensor-group", {leaf("sensor-group-identifier", "G1")}).detached()})}));
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        // The entry does have a key leaf, but with the flag clear its children count as absent.
        // The result is therefore the same as for an entry without children and not the
        // broken-array error of the blocks above.
        EXPECT_EQ(r.run(kRoot, in), ERR_NO_ENTRY);
        const std::vector<std::string> steps = walk_steps(r);
        const auto at = std::find(steps.begin(), steps.end(), "No keys specified with a list node.");
        // The iterator must be valid before it is used: the slice below starts one step ahead of
        // it.
        ASSERT_NE(at, steps.end());
        // The slice runs from the Start before the key message to the entry's own End; the last
        // four steps come after that and are cut off. Inside it, one Start has no End, and the
        // Start and End that follow are the builder's pair. The entry enters the hierarchy first
        // and then the output context, and it leaves them in that same order, not in reverse.
        EXPECT_EQ(std::vector<std::string>(at - 1, steps.end() - 4),
                  (std::vector<std::string>{"Start", "No keys specified with a list node.",
                                            "yfw_map_add_to_node_hierarchy(sensor-group kind=2)", "Start", "Start",
                                            "End", "yfw_add_to_output_list_ctx(sensor-group)",
                                            "yfw_map_remove_from_node_hierarchy(sensor-group)",
                                            "yfw_remove_from_output_list_ctx(sensor-group)", "End"}));
        const yfw_datatree *entry = in.find("/telemetry-model-driven/sensor-groups/sensor-group");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->subtrees[0].is_key, 0); // detached children are not marked
        EXPECT_TRUE(r.faults().empty());
    }
}

TEST(CfgWalk, OutputListContextIsPoppedOnlyWhenThePushRaisedItsDepth) {
    Tree in = build(Model::NativeCfg, native_root({node("sensor-groups", {sensor_group("G1", {"p"}),
                                                                          sensor_group("G2", {"q"})})}));
    Request r(YFW_REQ_READ_CONFIG);
    // Only the first push of a sensor-group fails. The walk carries on regardless and still
    // returns 0, so a refused push is not an error for it.
    r.answer("yfw_add_to_output_list_ctx", "sensor-group", ERR_SCRIPTED, 1); // G1 is not pushed
    EXPECT_EQ(r.run(kRoot, in), 0u);
    std::vector<std::string> pops;
    for (const Call *c : r.calls("yfw_remove_from_output_list_ctx")) pops.push_back(c->args);
    // Four entries were walked but three pops are expected: the path of G1, the path of G2 and G2
    // itself. A pop for G1 would remove a level that it did not add.
    EXPECT_EQ(pops, (std::vector<std::string>{"sensor-path", "sensor-path", "sensor-group"}));
    EXPECT_EQ(r.output_ctx_depth(), 0u);
    EXPECT_TRUE(r.faults().empty());
}

TEST(CfgWalk, NothingIsRecordedWithBothSinksOff) {
    Tree in = build(Model::NativeCfg, full_configuration());
    Request r(YFW_REQ_READ_ALL);
    // Turns off the lightweight trace and sets the debug level to -1, which silences the filter
    // sink too.
    r.lstrace(false).debug_level(-1);
    // The trace index is shared beyond this request, so it is read just before the run and
    // compared with itself afterwards instead of with a fixed number.
    const uint32_t index = trace_index();
    EXPECT_EQ(r.run(kRoot, in), 0u);
    EXPECT_TRUE(r.records().empty());
    EXPECT_EQ(trace_index(), index);
    // The last destination of the last container is still mapped, with its state, so switching off
    // the records does not shorten the walk.
    EXPECT_TRUE(has(r, "/telemetry-system/destination-groups/destination-group[group-id='D1']/destinations/"
                       "destination[destination-address='192.0.2.2'][destination-port='57501']/state"));
}

TEST(CfgWalk, EveryRecordNamesItsOwnEntryPointAndSite) {
    Tree in = build(Model::NativeCfg, full_configuration());
    Request r(YFW_REQ_READ_ALL);
    // Both sinks are on, so each emitting site is expected to leave one record in each of them.
    // That makes it possible to pair the two streams by position.
    r.lstrace(true).debug_level(3);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    // The filter sink gets one slot per emitting site of each entry point: the same
    // slot always comes with the same entry point and message.
    std::map<uint32_t *, std::string> by_slot;
    const auto ls = lines(r);
    size_t li = 0;
    for (const Record &rec : r.records()) {
        // Lightweight records are skipped here because they are already in ls; li moves forward
        // only for records of the filter sink.
        if (rec.sink == Sink::Lstrace) continue;
        // Guards the index below: more filter records than trace lines ends the test instead of
        // reading past the end.
        ASSERT_LT(li, ls.size());
        const std::string who = ls[li].fn + "|" + rec.format;
        ++li;
        // emplace leaves an existing entry alone, so a later record is compared with the first one
        // of its slot. Two sites sharing a slot would show up here as soon as their entry point or
        // format differs.
        auto [it, fresh] = by_slot.emplace(rec.slot, who);
        if (!fresh) {
            EXPECT_EQ(it->second, who);
        }
    }
    // The other direction of the pairing: no trace line may be left without its filter record.
    EXPECT_EQ(li, ls.size());
    // A lower bound on the distinct sites reached, so that the comparison above cannot pass merely
    // because few records were made.
    EXPECT_GT(by_slot.size(), 100u);
}

} // namespace

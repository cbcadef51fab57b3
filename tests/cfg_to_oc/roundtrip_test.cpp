// Round trip: an OpenConfig configuration merged through the OpenConfig-to-native
// walk, and the native tree it wrote read back through this walk, gives the
// OpenConfig configuration that went in.
#include <gtest/gtest.h>

#include <algorithm>

#include "cfg_test_util.h"

using namespace cfgtest;

namespace {

// Every leaf as "keyed path = value", the list entries named by their keys.
void flatten(const yfw_datatree &n, const std::string &schema, const std::string &keyed, std::vector<std::string> &out) {
    // Two paths grow side by side: the plain one is what find_list looks lists up by, the keyed
    // one is what gets printed. Predicates in the lookup path would keep nested lists from being
    // recognised.
    const std::string s = schema + "/" + n.tag;
    std::string k = keyed + "/" + n.tag;
    if (const ListInfo *list = find_list(Model::OpenConfig, s))
        for (const std::string &key : list->keys) {
            const yfw_datatree *v = child(&n, key);
            k += "[" + key + "='" + (v && v->value ? v->value : "?") + "']";
        }
    if (!(n.flags & YFW_NODE_HAS_SUBTREES) || n.subtree_count == 0) {
        out.push_back(k + " = " + (n.value ? n.value : "<none>"));
        return;
    }
    for (uint32_t i = 0; i < n.subtree_count; ++i) flatten(n.subtrees[i], s, k, out);
}

// Sorting makes the result independent of sibling order, which the two walks need not preserve. A
// null root gives an empty list.
std::vector<std::string> leaves(const yfw_datatree *root) {
    std::vector<std::string> out;
    if (root) flatten(*root, "", "", out);
    std::sort(out.begin(), out.end());
    return out;
}

// The id is stored twice, as entry key and under config, and so is each path. A group therefore
// has 2 leaves plus 2 per path: 6 for "interfaces" with two paths, 4 for "platform" with one.
Node oc_sensor_group(const std::string &id, const std::vector<std::string> &paths) {
    std::vector<Node> sp;
    for (const auto &p : paths) sp.push_back(node("sensor-path", {leaf("path", p), node("config", {leaf("path", p)})}));
    return node("sensor-group",
                {leaf("sensor-group-id", id), node("config", {leaf("sensor-group-id", id)}), node("sensor-paths", sp)});
}

Node oc_destination(const std::string &address, const std::string &port) {
    return node("destination", {leaf("destination-address", address), leaf("destination-port", port),
                                node("config", {leaf("destination-address", address), leaf("destination-port", port)})});
}

// One key leaf and three config leaves, 4 in total.
Node oc_profile(const std::string &group, const std::string &sample, const std::string &heartbeat) {
    return node("sensor-profile", {leaf("sensor-group", group),
                                   node("config", {leaf("sensor-group", group), leaf("sample-interval", sample),
                                                   leaf("heartbeat-interval", heartbeat)})});
}

// Name at both levels, source and marking give 4 leaves; a profile adds 4 and a group reference 2.
// "fast" has 4 + 2*4 + 2*2 = 16, "slow" has 4 + 4 + 2 = 10.
Node oc_subscription(const std::string &name, const std::string &source, const std::string &qos,
                     std::vector<Node> profiles, const std::vector<std::string> &groups) {
    std::vector<Node> dg;
    for (const auto &g : groups) dg.push_back(node("destination-group", {leaf("group-id", g), node("config", {leaf("group-id", g)})}));
    return node("persistent-subscription",
                {leaf("name", name),
                 node("config", {leaf("name", name), leaf("local-source-address", source),
                                 leaf("originated-qos-marking", qos)}),
                 node("sensor-profiles", std::move(profiles)), node("destination-groups", dg)});
}

TEST(CfgRoundTrip, MergedOpenConfigConfigurationReadsBackUnchanged) {
    Tree oc = build(
        Model::OpenConfig,
        node("telemetry-system",
             {node("sensor-groups",
                   {oc_sensor_group("interfaces", {"openconfig-interfaces:interfaces/interface[name='eth0']/state",
                                                   "openconfig-interfaces:interfaces/interface/state/counters"}),
                    oc_sensor_group("platform", {"openconfig-platform:components/component[name=\"fan0\"]"})}),
              node("destination-groups",
                   {node("destination-group",
                         {leaf("group-id", "collectors"), node("config", {leaf("group-id", "collectors")}),
                          node("destinations", {oc_destination("192.0.2.10", "57500"),
                                                oc_destination("2001:db8::10", "57500"),
                                                oc_destination("192.0.2.10", "57501")})}),
                    node("destination-group",
                         {leaf("group-id", "backup"), node("config", {leaf("group-id", "backup")}),
                          node("destinations", {oc_destination("2001:db8::20", "50051")})})}),
              node("subscriptions",
                   {node("persistent-subscriptions",
                         {oc_subscription("fast", "Loopback0", "10",
                                          {oc_profile("interfaces", "1000", "10"), oc_profile("platform", "60000", "0")},
                                          {"collectors", "backup"}),
                          oc_subscription("slow", "192.0.2.1", "46", {oc_profile("platform", "300000", "3600")},
                                          {"backup"})})})}));
    const std::vector<std::string> want = leaves(oc.root());
    // Sensor groups give 6 + 4 = 10 leaves, destination groups 14 + 6 = 20 and subscriptions 16 +
    // 10 = 26. The fixed total keeps the final comparison from passing on two trees that are both
    // short; change it together with the tree.
    ASSERT_EQ(want.size(), 56u); // every leaf of the configuration above

    Request edit(1); // merge
    ASSERT_EQ(edit.run(oc), 0u) << edit.journal_text();
    EXPECT_TRUE(edit.faults().empty());
    // The native tree is cloned out of the first request and becomes the input of the second.
    Tree native = edit.output().clone();

    // A configuration read adds no state leaves. YFW_REQ_READ_ALL would put state copies beside
    // the config leaves, and the result could not equal the input.
    Request read(YFW_REQ_READ_CONFIG);
    ASSERT_EQ(read.run(kRoot, native), 0u) << read.journal_text();
    EXPECT_TRUE(read.faults().empty());
    EXPECT_EQ(leaves(read.output().root()), want);
}

} // namespace

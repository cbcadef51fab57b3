/*
 * Builds the synthetic input trees of the benchmarks and lays them out as framework records. A
 * Kind selects both a row of fixed names and a builder, which repeats one unit of nested entries
 * until the requested size is reached. The result is a Shape that owns its texts; RawTree takes it
 * over and fills records that point into those texts, so the records live only as long as their
 * RawTree. The same kind and size give the same tree on each call, which keeps runs comparable.
 */
#include "bench_trees.hpp"

#include <stdio.h>

#include "ymap_octelemetry.h"

namespace bench {
namespace {

// Also the divisor in make_shape: a unit counts as 1 + 4 entries, so a builder that nests a
// different number would make the reported sizes wrong.
constexpr int kNested = 4; // nested entries per top-level entry

Shape leaf(std::string tag, std::string value) { return {std::move(tag), std::move(value), {}}; }
Shape node(std::string tag, std::vector<Shape> kids = {}) { return {std::move(tag), std::nullopt, std::move(kids)}; }

std::string numbered(const char *prefix, int n) { return prefix + std::to_string(n); }
// The arguments land in swapped order: unit 7 with path 2 gives eth2 and c7. The fixed text is 69
// characters and two ints take at most 11 each, so 92 bytes with the terminator fit the buffer.
std::string sensor_path(int unit, int p) {
    char buf[96];
    snprintf(buf, sizeof buf, "openconfig-interfaces:interfaces/interface[name=eth%d]/state/counters/c%d", p, unit);
    return buf;
}

// OpenConfig sensor groups with their sensor paths; the edit also carries the config containers.
Shape oc_sensor_groups(int units, bool edit) {
    std::vector<Shape> groups;
    for (int g = 0; g < units; ++g) {
        const std::string id = numbered("G", g);
        std::vector<Shape> paths;
        for (int p = 0; p < kNested; ++p) {
            const std::string path = sensor_path(g, p);
            Shape entry = node("sensor-path", {leaf("path", path)});
            if (edit) entry.kids.push_back(node("config", {leaf("path", path)}));
            paths.push_back(std::move(entry));
        }
        Shape group = node("sensor-group", {leaf("sensor-group-id", id)});
        // An edit repeats the key inside config, ahead of the sensor paths. One unit is 11 nodes
        // for a read and 21 for an edit, plus the two wrapper nodes.
        if (edit) group.kids.push_back(node("config", {leaf("sensor-group-id", id)}));
        group.kids.push_back(node("sensor-paths", std::move(paths)));
        groups.push_back(std::move(group));
    }
    return node("telemetry-system", {node("sensor-groups", std::move(groups))});
}

Shape native_sensor_groups(int units) {
    std::vector<Shape> groups;
    for (int g = 0; g < units; ++g) {
        std::vector<Shape> paths;
        for (int p = 0; p < kNested; ++p)
            paths.push_back(node("sensor-path", {leaf("telemetry-sensor-path", sensor_path(g, p))}));
        groups.push_back(node("sensor-group", {leaf("sensor-group-identifier", numbered("G", g)),
                                               node("sensor-paths", std::move(paths))}));
    }
    return node("telemetry-model-driven", {node("sensor-groups", std::move(groups))});
}

// Operational subscriptions: a sensor profile with two sensor paths and a destination group
// with one destination (four nested entries).
Shape native_oper_subscriptions(int units) {
    std::vector<Shape> subs;
    for (int s = 0; s < units; ++s) {
        Shape profile = node("sensor-profile", {node("sensor-group", {node("sensor-path", {leaf("path", sensor_path(s, 0))}),
                                                                      node("sensor-path", {leaf("path", sensor_path(s, 1))})}),
                                                leaf("sample-interval", "1000"), leaf("heartbeat-interval", "3000")});
        Shape dest = node("destination-grp",
                          {node("destination", {node("dest-ip-address", {leaf("ipv4-address", "192.0.2.9")}),
                                                leaf("encoding", "gnmi-json"), leaf("transport", "dialin")})});
        // Two levels share the tag: the outer one is the list entry with its id, the inner one
        // holds the contents.
        subs.push_back(node("subscription",
                            {leaf("subscription-id", std::to_string(s)),
                             node("subscription", {leaf("source-qos-marking", "ef"), std::move(profile), std::move(dest)})}));
    }
    return node("telemetry-model-driven", {node("subscriptions", std::move(subs))});
}

Shape private_dynamic_subscriptions(int units) {
    std::vector<Shape> subs;
    for (int s = 0; s < units; ++s) {
        std::vector<Shape> paths;
        for (int p = 0; p < kNested; ++p) {
            const std::string path = sensor_path(s, p);
            // Each path text appears twice, as the entry's own leaf and again under state, so a
            // unit comes to 19 nodes.
            paths.push_back(node("dynamic-subscriptions-sensor-path", {leaf("path", path), node("state", {leaf("path", path)})}));
        }
        subs.push_back(node("dynamic-subscription",
                            {leaf("id", numbered("D", s)), node("dynamic-subscriptions-sensor-paths", std::move(paths))}));
    }
    return node("octelemetry",
                {node("telemetry-system", {node("subscriptions", {node("dynamic-subscriptions", std::move(subs))})})});
}

} // namespace

const KindInfo &info(Kind k) {
    // Indexed by the enumerator's value, so the rows must keep the order of Kind. The table is
    // static, which keeps the returned references valid for the whole run.
    static const KindInfo rows[] = {
        {"OpenConfigEdit", YMAP_NS_OPENCONFIG, "ymap_ox_octelemetry_openconfigtelemetry_lvla_telemetrysystem", 1},
        {"OpenConfigRead", YMAP_NS_OPENCONFIG, "ymap_ox_octelemetry_openconfigtelemetry_lvla_telemetrysystem",
         YFW_REQ_READ_ALL},
        {"NativeConfigRead", YMAP_NS_NATIVE_CFG,
         "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_lvla_telemetrymodeldriven", YFW_REQ_READ_ALL},
        {"NativeOperRead", YMAP_NS_NATIVE_OPER,
         "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_lvla_telemetrymodeldriven", YFW_REQ_READ_ALL},
        {"PrivateOperRead", YMAP_NS_PRIVATE_OPER,
         "ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_lvla_octelemetry", YFW_REQ_READ_ALL},
    };
    return rows[static_cast<int>(k)];
}

Shape make_shape(Kind k, int entries) {
    // Integer division: 10 entries give 2 units, and so do 12. Below 5 there are no units and only
    // the wrapper nodes remain.
    const int units = entries / (1 + kNested);
    switch (k) {
    case Kind::OcEdit: return oc_sensor_groups(units, true);
    case Kind::OcRead: return oc_sensor_groups(units, false);
    case Kind::NativeCfgRead: return native_sensor_groups(units);
    case Kind::NativeOperRead: return native_oper_subscriptions(units);
    case Kind::PrivateOperRead: return private_dynamic_subscriptions(units);
    }
    return {};
}

// The shape is moved into the member first, and fill reads the member: the records must point at
// texts this object owns, not at the emptied parameter.
RawTree::RawTree(Shape root, const char *ns) : shape_(std::move(root)), root_(std::make_unique<yfw_datatree>()) {
    fill(*root_, shape_, ns);
}

void RawTree::fill(yfw_datatree &n, const Shape &s, const char *ns) {
    n = yfw_datatree{};
    n.tag = s.tag.c_str();
    // Only the pointer is kept, so the namespace text must outlive the tree.
    n.ns = ns;
    if (s.value) {
        n.value = s.value->c_str();
        n.flags |= YFW_NODE_HAS_VALUE;
    }
    if (s.kids.empty()) return;
    // The children's array has its final size before the recursion starts. Deeper calls may make
    // arrays_ reallocate, but that moves only the owning pointers; the arrays stay in place, so n
    // and n.subtrees remain valid.
    arrays_.push_back(std::make_unique<yfw_datatree[]>(s.kids.size()));
    n.subtrees = arrays_.back().get();
    n.subtree_count = static_cast<uint32_t>(s.kids.size());
    n.flags |= YFW_NODE_HAS_SUBTREES;
    for (size_t i = 0; i < s.kids.size(); ++i) fill(n.subtrees[i], s.kids[i], ns);
}

// Counts the node itself, then recurses. The node must not be null; children count only when both
// the flag and the pointer are set.
uint64_t count_nodes(const yfw_datatree *n) {
    uint64_t c = 1;
    if ((n->flags & YFW_NODE_HAS_SUBTREES) && n->subtrees)
        for (uint32_t i = 0; i < n->subtree_count; ++i) c += count_nodes(&n->subtrees[i]);
    return c;
}

} // namespace bench

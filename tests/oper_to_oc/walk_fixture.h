// Helpers of the operational and dynamic-subscription walk tests: tree
// builders for both input models and read-back of the records and the
// OpenConfig output.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "yfw_sim.hpp"
#include "ymap_octelemetry.h"

namespace opertest {

using yfwsim::leaf;
using yfwsim::Node;
using yfwsim::node;

inline constexpr const char *kOperRoot = "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_lvla_telemetrymodeldriven";
inline constexpr const char *kPrivRoot = "ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_lvla_octelemetry";
inline constexpr const char *kOperPrefix = "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_";
inline constexpr const char *kPrivPrefix = "ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_";
inline constexpr const char *kForeignNs = "urn:example:foreign-augment";
inline const std::string kDs = "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription";

// --- native operational trees ------------------------------------------------

inline Node oper_root(std::vector<Node> subscriptions) {
    return node("telemetry-model-driven", {node("subscriptions", std::move(subscriptions))});
}
inline Node subscription(std::string id, std::vector<Node> body) {
    return node("subscription", {leaf("subscription-id", std::move(id)), node("subscription", std::move(body))});
}
inline Node sensor_profile(std::vector<std::string> paths, std::string sample, std::string heartbeat) {
    std::vector<Node> sp;
    for (auto &p : paths) sp.push_back(node("sensor-path", {leaf("path", p)}));
    return node("sensor-profile", {node("sensor-group", std::move(sp)), leaf("sample-interval", std::move(sample)),
                                   leaf("heartbeat-interval", std::move(heartbeat))});
}
inline Node destination(std::string family_leaf, std::string address, std::string encoding, std::string transport) {
    return node("destination", {node("dest-ip-address", {leaf(std::move(family_leaf), std::move(address))}),
                                leaf("encoding", std::move(encoding)), leaf("transport", std::move(transport))});
}
inline Node destination_grp(std::vector<Node> destinations) { return node("destination-grp", std::move(destinations)); }

// --- private operational trees -----------------------------------------------

inline Node priv_root(std::vector<Node> entries) {
    return node("octelemetry",
                {node("telemetry-system", {node("subscriptions", {node("dynamic-subscriptions", std::move(entries))})})});
}
inline Node ds_sensor_paths(std::vector<std::string> paths) {
    std::vector<Node> entries;
    for (auto &p : paths)
        entries.push_back(node("dynamic-subscriptions-sensor-path", {leaf("path", p), node("state", {leaf("path", p)})}));
    return node("dynamic-subscriptions-sensor-paths", std::move(entries));
}

// --- read-back ---------------------------------------------------------------

// Lightweight-trace records as "<function>: <message>", prefixes shortened to
// "oper:" and "priv:"; the index, level, line and context are dropped.
inline std::vector<std::string> trace_lines(const yfwsim::Request &r) {
    std::vector<std::string> lines;
    for (const std::string &t : r.lstrace_texts()) {
        const size_t lvl = t.find(": ");
        const size_t name_at = lvl + 2 + 5; // "TRC: " or "ERR: "
        const size_t colon = t.find(':', name_at);
        const size_t comma = t.find(',', colon);
        std::string name = t.substr(name_at, colon - name_at);
        if (name.rfind(kOperPrefix, 0) == 0) name = "oper:" + name.substr(strlen(kOperPrefix));
        if (name.rfind(kPrivPrefix, 0) == 0) name = "priv:" + name.substr(strlen(kPrivPrefix));
        lines.push_back(name + ": " + t.substr(comma + 1));
    }
    return lines;
}

inline bool has_line(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

// The value of an output node: nullopt when the node is missing, "<none>"
// when it is there without value.
inline std::optional<std::string> out_value(yfwsim::Request &r, const std::string &xpath) {
    const yfw_datatree *n = r.output().find(xpath);
    if (!n) return std::nullopt;
    if (!(n->flags & YFW_NODE_HAS_VALUE) || !n->value) return std::string("<none>");
    return std::string(n->value);
}

// Values handed to the adds of one path, in call order ("<none>" without value).
inline std::vector<std::string> add_values(const yfwsim::Request &r, const std::string &path) {
    std::vector<std::string> v;
    for (const auto &a : r.adds())
        if (a.path == path) v.push_back(a.value ? *a.value : "<none>");
    return v;
}

struct Expect {
    std::string xpath;
    std::optional<std::string> value; // nullopt: the node must be absent
};

inline void check_output(yfwsim::Request &r, const std::vector<Expect> &rows) {
    for (const Expect &e : rows)
        EXPECT_EQ(out_value(r, e.xpath), e.value) << e.xpath << "\n" << r.output_text();
}

} // namespace opertest

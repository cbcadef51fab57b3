// Helpers of the native-configuration walk tests: native tree shorthands and
// reading back the records of a request.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ymap_octelemetry.h"
#include "yfw_sim.hpp"

namespace cfgtest {

using namespace yfwsim;

inline constexpr const char *kRoot = "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_lvla_telemetrymodeldriven";
inline constexpr const char *kPrefix = "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_";

inline Node native_root(std::vector<Node> kids) { return node("telemetry-model-driven", std::move(kids)); }

inline Node sensor_group(const std::string &id, const std::vector<std::string> &paths) {
    std::vector<Node> sp;
    for (const auto &p : paths) sp.push_back(node("sensor-path", {leaf("telemetry-sensor-path", p)}));
    std::vector<Node> kids{leaf("sensor-group-identifier", id)};
    if (!paths.empty()) kids.push_back(node("sensor-paths", sp));
    return node("sensor-group", kids);
}

inline Node destination(const std::string &family, const std::string &address, const std::string &port) {
    return node(family + "-destination", {leaf(family + "-address", address), leaf("destination-port", port)});
}

// One record of the lightweight trace: the emitting entry point and the message.
struct Line {
    std::string fn;
    std::string msg;
    bool error;
};

// "#%u: TRC: %s:%d ctx=%p,<message>" split into its parts.
inline std::vector<Line> lines(const Request &r) {
    std::vector<Line> out;
    for (const std::string &t : r.lstrace_texts()) {
        const size_t kind = t.find(": ") + 2;
        const size_t fn = t.find(": ", kind) + 2;
        const size_t colon = t.find(':', fn);
        const size_t comma = t.find(',', t.find(" ctx=", colon));
        out.push_back({t.substr(fn, colon - fn), t.substr(comma + 1), t.compare(kind, 3, "ERR") == 0});
    }
    return out;
}

// The messages of one entry point, in order.
inline std::vector<std::string> messages_of(const Request &r, const std::string &fn) {
    std::vector<std::string> out;
    for (const Line &l : lines(r))
        if (l.fn == fn) out.push_back(l.msg);
    return out;
}

inline int count_message(const Request &r, const std::string &msg) {
    int n = 0;
    for (const Line &l : lines(r)) n += l.msg == msg;
    return n;
}

inline std::string value_at(Request &r, const std::string &xpath) {
    const yfw_datatree *n = r.output().find(xpath);
    if (!n) return "<absent>";
    return n->value ? n->value : "<no value>";
}

inline bool has(Request &r, const std::string &xpath) { return r.output().find(xpath) != nullptr; }

} // namespace cfgtest

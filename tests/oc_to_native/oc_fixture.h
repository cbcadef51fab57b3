// Helpers of the OpenConfig-to-native walk tests: request trees in the
// stand-in's text form, read-back of records, adds and the native output, and
// a snapshot of the request tree's bookkeeping.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yfw_sim.hpp"
#include "ymap_octelemetry.h"

namespace octest {

using yfwsim::Model;
using yfwsim::Request;
using yfwsim::Tree;

inline constexpr const char *kPrefix = "ymap_ox_octelemetry_openconfigtelemetry_";
inline constexpr const char *kRoot = "ymap_ox_octelemetry_openconfigtelemetry_lvla_telemetrysystem";
inline constexpr const char *kForeignNs = "urn:example:telemetry-augment";
inline constexpr uint32_t kRequestTypes[] = {0, 1, 2, 8, 10, 15};

inline std::string fn(const std::string &suffix) { return kPrefix + suffix; }

// An OpenConfig request tree from its text form (two blanks per level).
inline Tree oc_tree(const std::string &text) {
    std::string err;
    std::optional<Tree> t = yfwsim::parse_tree(Model::OpenConfig, text, &err);
    if (!t) ADD_FAILURE() << "tree text: " << err << "\n" << text;
    return t ? std::move(*t) : Tree();
}

// Calls an exported function of the library by name with the request's context.
inline ymap_status call(Request &r, const std::string &suffix, const yfw_datatree *in, bool with_out = true) {
    std::string err;
    yfwsim::RootFn f = yfwsim::find_root(fn(suffix).c_str(), &err);
    if (!f) {
        ADD_FAILURE() << err;
        return 0xFFFFFFFFu;
    }
    return f(r.ctx(), in, with_out ? r.out() : nullptr);
}

// Lightweight-trace records as "<name>: <message>", the name without the
// common prefix; index, level, line and context dropped.
inline std::vector<std::string> trace_lines(const Request &r) {
    std::vector<std::string> lines;
    for (const std::string &t : r.lstrace_texts()) {
        const size_t name_at = t.find(": ") + 2 + 5;  // after "#N: " and "TRC: " / "ERR: "
        const size_t colon = t.find(':', name_at);
        const size_t comma = t.find(',', colon);
        std::string name = t.substr(name_at, colon - name_at);
        if (name.rfind(kPrefix, 0) == 0) name = name.substr(strlen(kPrefix));
        lines.push_back(name + ": " + t.substr(comma + 1));
    }
    return lines;
}

inline size_t count_of(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines) n += l == line;
    return n;
}

// Paths of the adds made, with how often each was added.
inline std::map<std::string, int> add_counts(const Request &r) {
    std::map<std::string, int> m;
    for (const auto &a : r.adds()) ++m[a.path];
    return m;
}

// One line per add: path, value (or -), copied operation (or -).
inline std::vector<std::string> add_lines(const Request &r) {
    std::vector<std::string> v;
    for (const auto &a : r.adds())
        v.push_back(a.path + " " + (a.value ? *a.value : "-") + " " + (a.op ? std::to_string(*a.op) : "-"));
    return v;
}

// The value of an output node: nullopt when missing, "<none>" without value.
inline std::optional<std::string> out_value(Request &r, const std::string &xpath) {
    const yfw_datatree *n = r.output().find(xpath);
    if (!n) return std::nullopt;
    if (!(n->flags & YFW_NODE_HAS_VALUE) || !n->value) return std::string("<none>");
    return std::string(n->value);
}

// The bookkeeping of every node of a request tree that a parser may change
// only for its own duration.
struct Book {
    const yfw_datatree *node;
    uint32_t operation;
    uint32_t flags;
    const yfw_datatree *subtrees;
    uint32_t count;
    bool operator==(const Book &) const = default;
};
inline void snapshot(const yfw_datatree *n, std::vector<Book> &v) {
    v.push_back({n, n->operation, n->flags & uint32_t(YFW_NODE_HAS_OP | YFW_NODE_HAS_SUBTREES | YFW_NODE_HAS_VALUE),
                 n->subtrees, n->subtree_count});
    if ((n->flags & YFW_NODE_HAS_SUBTREES) && n->subtrees)
        for (uint32_t i = 0; i < n->subtree_count; ++i) snapshot(&n->subtrees[i], v);
}
inline std::vector<Book> snapshot(const Tree &t) {
    std::vector<Book> v;
    snapshot(t.root(), v);
    return v;
}

// The mapping-state fields that only live while a parser runs.
inline void expect_walk_state_clear(Request &r) {
    const yfw_map_state &st = r.state();
    EXPECT_EQ(st.subtree_walk, 0u);
    EXPECT_EQ(st.delete_walk, 0u);
    EXPECT_EQ(st.replace_pending, 0u);
    EXPECT_EQ(st.walk_flags & uint32_t(YFW_WALK_REPLACE_REMOVE | YFW_WALK_REPLACE_MERGE), 0u);
    // A container that met a selection leaf is not widened and keeps its leaf
    // bits until the next container is entered; the whole-subtree bit never stays.
    EXPECT_EQ(st.select_flags & uint32_t(YFW_SEL_WHOLE), 0u);
    EXPECT_EQ(r.hierarchy_depth(), 0u);
    for (const auto &f : r.faults()) ADD_FAILURE() << "walk fault: " << f.service << ": " << f.text;
}

} // namespace octest

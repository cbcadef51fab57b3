// Helpers of the handler tests: trace messages by emitting function and a
// walk position driven through the stand-in's own services.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ymap_octelemetry_openconfig_telemetry.h"
#include "yfw_sim.hpp"

namespace octest {

// Lightweight-trace messages emitted under an exported name, as "TRC <message>" or "ERR <message>".
inline std::vector<std::string> messages(const yfwsim::Request &r, const std::string &name) {
    std::vector<std::string> out;
    for (const std::string &t : r.lstrace_texts()) {
        for (const char *lvl : {"TRC", "ERR"}) {
            const std::string pfx = std::string(": ") + lvl + ": " + name + ":";
            if (t.find(pfx) == std::string::npos) continue;
            const auto comma = t.find(',', t.find("ctx="));
            out.push_back(std::string(lvl) + " " + t.substr(comma + 1));
        }
    }
    return out;
}

// Enters input nodes in the node hierarchy the way the parsers do.
struct Walk {
    yfwsim::Request &r;
    std::vector<const yfw_datatree *> entered;
    explicit Walk(yfwsim::Request &req) : r(req) {}
    ~Walk() {
        while (!entered.empty()) leave();
    }
    void enter(const yfw_datatree *n, int kind, const char *list_path = nullptr) {
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(yfw_map_add_to_node_hierarchy(r.ctx(), n, kind), 0u);
        entered.push_back(n);
        if (list_path) {
            ASSERT_EQ(yfw_map_update_current_list_node(r.ctx(), list_path), 0u);
        }
    }
    void leave() {
        EXPECT_EQ(yfw_map_remove_from_node_hierarchy(r.ctx(), entered.back()), 0u);
        entered.pop_back();
    }
};

inline const yfw_datatree *at(const yfwsim::Tree &t, const std::string &xpath) {
    const yfw_datatree *n = t.find(xpath);
    EXPECT_NE(n, nullptr) << xpath;
    return n;
}

} // namespace octest

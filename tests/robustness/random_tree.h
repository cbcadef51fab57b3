// Deterministic random request trees and request settings drawn from each
// model's own vocabulary, with the malformed shapes a framework may hand over.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "yfw_sim.hpp"

namespace robust {

// What one case runs: the tree and the request settings.
struct Case {
    yfwsim::Model model;
    yfwsim::Tree tree;
    uint32_t type = 0;
    uint32_t scope = 0;
    std::vector<std::pair<uint32_t, uint32_t>> options; // (byte offset in yfw_request, value)
    bool lstrace = false;
    int debug = -1;

    std::string describe() const; // request header and tree text, enough to rebuild the case by hand
};

// The case with this number for a model; the same number always gives the same case.
// strict_edits draws only the edit types that require every key with its value (1, 8, 15).
Case make_case(yfwsim::Model m, uint32_t number, bool strict_edits = false);

// Sets the request record's option field at a byte offset (masked to its width).
void set_option(yfw_request &rq, uint32_t offset, uint32_t value);

} // namespace robust

// C++ API of the null framework (libyfw_null.so): every service of
// yfw_services.h answered with the least a walk needs to run to completion,
// so that the mapping library can be measured alone.
//
// Answers: every service succeeds; a created node or an xpath result is one
// scratch node of the request; a key lookup answers the named leaf of the
// innermost entered node that has it (else a fixed text); the bounded string
// functions, the interim-tree stack and the output list depth behave as the
// framework's do. Nothing is placed: the output tree stays empty.
#pragma once

#include <cstdint>

#include "yfw_services.h"
#include "yfw_types.h"

namespace yfwnull {

inline constexpr uint32_t kMaxDepth = 256;

// One request: the records at the framework's layout and the walk position.
// The context is the first member, so a service finds its request from the
// context by a cast. Big (the mapping state is 54 KB): make it once, reset it
// between requests.
struct Request {
    yfw_map_ctx_s ctx{};
    yfw_map_state state{};
    yfw_request record{};
    yfw_datatree out{};     // the output tree's document node
    yfw_datatree scratch{}; // every created node and xpath result
    const yfw_datatree *hierarchy[kMaxDepth]{};
    uint32_t hierarchy_depth = 0;
    yfw_itree_entry itree[kMaxDepth]{};
    uint32_t itree_depth = 0;

    explicit Request(uint32_t type);
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    ~Request();
    // Back to the state of a new request of the same type (releases error tag and message).
    void reset();
};

using RootFn = ymap_status (*)(yfw_map_ctx, const yfw_datatree *, yfw_datatree *);
// The root function of libymap_octelemetry.so by exported name (path set at build
// time, overridden by $YFW_NULL_LIBYMAP); null when it cannot be loaded.
RootFn find_root(const char *name);

} // namespace yfwnull

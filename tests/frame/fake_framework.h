// A small recording double of the framework services that the converters use.
#pragma once

#include <string>
#include <vector>

#include "ymap_octelemetry.h"

namespace fake {

struct Add {
    std::string path, ns;
    bool has_value;
    std::string value;
    const yfw_datatree *op_node;
    uint32_t list_flag;
};

struct World {
    int debug_on = 0;                   // answer of yfw_debug_should_log
    std::vector<std::string> filter;    // filter-sink formats
    std::vector<uint32_t *> slots;      // filter-sink slot addresses
    std::vector<int> levels;            // levels asked of yfw_debug_should_log
    std::vector<const void *> dbgs;     // descriptor addresses asked of yfw_debug_should_log
    std::vector<void *> handles;        // filter-sink log handles
    std::vector<void *> contexts;       // first argument after each filter-sink format
    std::vector<void *> lstrace_bufs;   // lightweight-trace buffer handles
    std::vector<uint64_t> masks;        // lightweight-trace masks
    std::vector<std::string> lstrace;   // lightweight-trace texts
    unsigned index_calls = 0;
    unsigned error_paths = 0;
    int live_strings = 0;
    std::vector<Add> adds;
    ymap_status add_status = 0;
};
extern World w;

// One request: context, mapping state and request record at their framework layout.
struct Request {
    yfw_request req{};
    yfw_map_state state{};
    yfw_map_ctx_s ctx{};
    explicit Request(uint32_t type, bool lstrace = false) {
        req.type = type;
        state.request_type = &req;
        ctx.state = &state;
        ctx.lstrace_on = lstrace ? 1 : 0;
    }
    ~Request();
    yfw_map_ctx c() { return &ctx; }
};

yfw_datatree leaf(const char *tag, const char *value, int op = -1);
void reset();

} // namespace fake

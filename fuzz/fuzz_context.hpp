// The device's libyang context for the fuzz targets that need it, made once at their start.
#pragma once

#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dev_context.hpp"

namespace fuzzctx {

// The device's context, libyang keeping its last error instead of printing it; the
// target stops when the context cannot be made.
inline ly_ctx *device_context() {
    ly_log_options(LY_LOSTORE_LAST);
    std::string err;
    ly_ctx *ctx = octdev::context_new(octdev::context_search_dirs({}), &err);
    if (!ctx) {
        std::fprintf(stderr, "cannot make the device context\n%s\n", err.c_str());
        std::abort();
    }
    return ctx;
}

} // namespace fuzzctx

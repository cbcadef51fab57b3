#include "core/dev_context.hpp"

#include <libyang/libyang.h>

#include "yangedge.hpp"

namespace octdev {

namespace {

struct ModuleSpec {
    const char *name;
    const char *revision;
    std::vector<const char *> features; // null-terminated when handed to libyang
};

// Only the ietf-netconf features the device implements, so that the capabilities
// libnetconf2 derives from the context announce nothing more.
const std::vector<ModuleSpec> &modules() {
    static const std::vector<ModuleSpec> m = {
        {"ietf-netconf", "2011-06-01", {"writable-running", "rollback-on-error", "validate", "xpath", "candidate", "confirmed-commit"}},
        {"ietf-netconf-monitoring", nullptr, {}},
        {"ietf-netconf-with-defaults", nullptr, {}},
        {"ietf-netconf-notifications", nullptr, {}},
        {"octelemetry-netconf-notification", nullptr, {}},
        {"octelemetry-netconf-transport", nullptr, {}},
        {yangedge::kTypesModule, nullptr, {}},
        {yangedge::kOpenConfigModule, nullptr, {}},
        {yangedge::kDeviationModule, nullptr, {}},
        {yangedge::kNativeCfgModule, nullptr, {}},
        {yangedge::kNativeOperModule, nullptr, {}},
        {yangedge::kPrivateOperModule, nullptr, {}},
        {"octelemetry-sensor-path-state", nullptr, {}},
        // the simulated interfaces (with their imports), and the types their type leaf names
        {yangedge::kInterfacesModule, nullptr, {}},
        {yangedge::kInterfacesTypesModule, nullptr, {}},
    };
    return m;
}

} // namespace

std::vector<std::string> context_search_dirs(const std::vector<std::string> &given) {
    yangedge::ContextOptions opt;
    opt.yang_paths = given;
    return yangedge::search_dirs(opt);
}

ly_ctx *context_new(const std::vector<std::string> &search_dirs, std::string *error) {
    ly_ctx *ctx = nullptr;
    // With this flag libyang does not search the current directory, so the modules found do not
    // depend on where the process was started.
    if (ly_ctx_new(nullptr, LY_CTX_DISABLE_SEARCHDIR_CWD, &ctx) != LY_SUCCESS) {
        *error = "cannot create the libyang context";
        return nullptr;
    }
    for (const std::string &d : search_dirs) {
        LY_ERR e = ly_ctx_set_searchdir(ctx, d.c_str());
        if (e != LY_SUCCESS && e != LY_EEXIST) { // a directory given twice is searched once
            *error = "cannot search YANG directory " + d;
            ly_ctx_destroy(ctx);
            return nullptr;
        }
    }
    for (const ModuleSpec &m : modules()) {
        // A copy, because the table is shared and const while libyang wants a closing null. Six
        // features make 7 entries and the array is passed; no features make 1, and null is passed
        // instead.
        std::vector<const char *> feats = m.features;
        feats.push_back(nullptr);
        if (!ly_ctx_load_module(ctx, m.name, m.revision, feats.size() > 1 ? feats.data() : nullptr)) {
            // The message belongs to the context, so it is copied into *error before the context
            // is destroyed.
            const char *msg = ly_errmsg(ctx);
            *error = std::string("cannot load YANG module ") + m.name + (msg ? std::string(": ") + msg : "");
            ly_ctx_destroy(ctx);
            return nullptr;
        }
    }
    yangedge::guard_extensions(ctx);
    return ctx;
}

} // namespace octdev

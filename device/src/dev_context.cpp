/*
 * Gathers the directories that hold YANG modules and builds a libyang context from them.
 * context_search_dirs lists the caller's directories first, then those of the environment
 * variable, then the built-in ones. context_new registers such a list and loads the fixed module
 * table. A failure after the context exists destroys it again, so the caller gets either a
 * complete context to own or nullptr with *error set.
 */
#include "dev_context.hpp"

#include <libyang/libyang.h>

#include <cstdlib>
#include <sys/stat.h>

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
        {"ietf-netconf", "2011-06-01", {"writable-running", "rollback-on-error", "validate"}},
        {"ietf-netconf-monitoring", nullptr, {}},
        {"openconfig-telemetry-types", nullptr, {}},
        {"openconfig-telemetry", nullptr, {}},
    };
    return m;
}

bool is_dir(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::vector<std::string> context_search_dirs(const std::vector<std::string> &given) {
    std::vector<std::string> dirs = given;
    if (const char *env = std::getenv("OCTELEMETRY_YANG_PATH")) {
        std::string s = env;
        size_t start = 0;
        // Empty parts are dropped: "a::b" yields "a" and "b". After the last part start is
        // s.size() + 1, which ends the loop.
        while (start <= s.size()) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            if (end > start) dirs.push_back(s.substr(start, end - start));
            start = end + 1;
        }
    }
    // A missing built-in directory is skipped here because context_new fails on a directory
    // libyang cannot use. Given directories are not checked, so a mistyped one is reported there.
    for (const char *d : {OCTDEV_OWN_YANG_DIR, OCTDEV_SHARED_YANG_DIR})
        if (is_dir(d)) dirs.push_back(d);
    return dirs;
}

ly_ctx *context_new(const std::vector<std::string> &search_dirs, std::string *error) {
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(nullptr, LY_CTX_DISABLE_SEARCHDIR_CWD, &ctx) != LY_SUCCESS) {
        *error = "cannot create the libyang context";
        return nullptr;
    }
    for (const std::string &d : search_dirs) {
        if (ly_ctx_set_searchdir(ctx, d.c_str()) != LY_SUCCESS) {
            *error = "cannot search YANG directory " + d;
            ly_ctx_destroy(ctx);
            return nullptr;
        }
    }
    for (const ModuleSpec &m : modules()) {
        std::vector<const char *> feats = m.features;
        // The terminator is added to a copy, so the shared table stays unchanged; a size of 1 then
        // means no features.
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
    return ctx;
}

} // namespace octdev

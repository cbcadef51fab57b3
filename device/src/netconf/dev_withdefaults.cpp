// with-defaults: the mode of a request, the default nodes, the printer flags.
#include "netconf/dev_withdefaults.hpp"

#include <cstring>

namespace octdev {

namespace {

// Read in both directions: by name to find a request's mode, by mode to find its printer flags.
const struct {
    const char *name;
    NC_WD_MODE mode;
    uint32_t flags;
} kModes[] = {
    {"explicit", NC_WD_EXPLICIT, LYD_PRINT_WD_EXPLICIT},
    {"report-all", NC_WD_ALL, LYD_PRINT_WD_ALL},
    {"report-all-tagged", NC_WD_ALL_TAG, LYD_PRINT_WD_ALL_TAG},
    {"trim", NC_WD_TRIM, LYD_PRINT_WD_TRIM},
};

} // namespace

NC_WD_MODE wd_mode_of(const lyd_node *rpc) {
    for (const lyd_node *c = lyd_child(rpc); c; c = c->next) {
        if (!c->schema || std::strcmp(c->schema->name, "with-defaults") ||
            std::strcmp(c->schema->module->name, "ietf-netconf-with-defaults"))
            continue;
        // A value that matches no row does not fail the request; it ends in the explicit mode
        // below.
        for (const auto &m : kModes)
            if (!std::strcmp(lyd_get_value(c), m.name)) return m.mode;
    }
    return NC_WD_EXPLICIT;
}

bool wd_needs_defaults(NC_WD_MODE mode) { return mode == NC_WD_ALL || mode == NC_WD_ALL_TAG; }

bool wd_add_defaults(lyd_node *data, bool with_state) {
    // libyang's call covers one tree, so each sibling gets its own. After a failure the trees
    // already done keep their added nodes. Null data counts as success.
    for (lyd_node *n = data; n; n = n->next)
        if (lyd_new_implicit_tree(n, with_state ? 0 : LYD_IMPLICIT_NO_STATE, nullptr) != LY_SUCCESS) return false;
    return true;
}

uint32_t wd_print_flags(NC_WD_MODE mode) {
    for (const auto &m : kModes)
        if (m.mode == mode) return m.flags;
    return LYD_PRINT_WD_EXPLICIT;
}

std::string wd_tag_namespace(const char *xml) {
    static const std::pair<std::string, std::string> swaps[] = {
        {"xmlns:ncwd=\"urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults\"",
         "xmlns:wd=\"urn:ietf:params:xml:ns:netconf:default:1.0\""},
        {"ncwd:default=", "wd:default="}};
    std::string out;
    bool in_tag = false;
    // Copies byte by byte, except where a listed string starts inside a tag. So an attribute
    // ncwd:default="true" becomes wd:default="true", while the same characters in element text are
    // copied as they are.
    for (const char *p = xml; *p;) {
        bool swapped = false;
        if (in_tag)
            for (const auto &[from, to] : swaps)
                if (!std::strncmp(p, from.c_str(), from.size())) {
                    out += to;
                    // Skips the whole match, so the replacement is not scanned again.
                    p += from.size();
                    swapped = true;
                    break;
                }
        if (swapped) continue;
        // attribute values and text have < and > escaped, so these are tag bounds
        if (*p == '<') in_tag = true;
        else if (*p == '>') in_tag = false;
        out += *p++;
    }
    return out;
}

} // namespace octdev

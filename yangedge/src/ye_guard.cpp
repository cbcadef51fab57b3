// Extension definitions without a libyang plugin get one that does nothing.
//
// libyang 2.1.30 looks metadata (a JSON "@" member, an XML attribute) of a module up among the
// module's top-level extension instances by the id of each instance's plugin, and dereferences a
// null pointer for an instance whose extension has no plugin (openconfig-extensions' are such).
// With a plugin that has an id and no callbacks the lookup only finds no annotation, so such
// metadata gets libyang's ordinary "annotation definition not found" error in every parse of the
// context, the ones inside libnetconf2 included. Nothing else changes: libyang calls a plugin's
// callbacks only where they are set.
#include <libyang/plugins_exts.h>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

lyplg_ext *plain_plugin() {
    static lyplg_ext p = [] {
        lyplg_ext q{};
        q.id = "yangedge plain extension";
        return q;
    }();
    return &p;
}

size_t give_plugins(lysc_ext_instance *exts) {
    size_t given = 0;
    LY_ARRAY_COUNT_TYPE u;
    LY_ARRAY_FOR(exts, u) {
        lysc_ext *def = exts[u].def;
        if (def && !def->plugin) {
            def->plugin = plain_plugin();
            ++given;
        }
    }
    return given;
}

} // namespace

size_t guard_extensions(ly_ctx *ctx) {
    size_t given = 0;
    uint32_t i = 0;
    while (const lys_module *m = ly_ctx_get_module_iter(ctx, &i))
        if (m->compiled) given += give_plugins(m->compiled->exts);
    return given;
}

} // namespace yangedge

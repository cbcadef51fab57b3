// Faults of an edit on the user's own node: the translator's checks as rpc-errors.
#include "core/dev_user_errors.hpp"

#include "core/dev_tree.hpp"
#include "yangedge.hpp"

namespace octdev {

namespace {

ErrTag tag_named(const std::string &tag) {
    if (tag == "bad-element") return ErrTag::BadElem;
    if (tag == "invalid-value") return ErrTag::InvalidValue;
    return ErrTag::OpFailed;
}

} // namespace

MaybeError user_duplicate_entries(const lyd_node *config) {
    std::vector<yangedge::Diag> d = yangedge::find_duplicate_entries(config);
    // No finding means no error; of several, the first alone is reported, as an rpc-error carries
    // one path.
    if (d.empty()) return std::nullopt;
    return rpc_error(tag_named(d.front().tag), d.front().path, d.front().message);
}

MaybeError user_openconfig_edit(const lyd_node *oc_root) {
    std::vector<yangedge::Error> e = yangedge::check_openconfig_edit(oc_root);
    if (e.empty()) return std::nullopt;
    RpcError r = rpc_error(tag_named(e.front().tag), e.front().path, e.front().message);
    r.app_tag = e.front().app_tag;
    return r;
}

std::string user_top_level_namespace(const ly_ctx *ctx, const std::string &name, bool config_only) {
    std::string found;
    uint32_t i = 0;
    for (const lys_module *m; (m = ly_ctx_get_module_iter(ctx, &i));) {
        if (!m->implemented || !m->compiled) continue;
        const lysc_node *n = lys_find_child(nullptr, m, name.c_str(), 0, 0, 0);
        if (!n || (config_only && !(n->flags & LYS_CONFIG_W))) continue;
        found += (found.empty() ? "" : " or ") + std::string(m->ns);
    }
    return found;
}

std::string user_unknown_element(const lyd_node *e) {
    const lyd_node *parent = lyd_parent(e);
    const lysc_node *ps = parent ? tree_schema(parent, LYD_CTX(e)) : nullptr;
    std::string why = yangedge::removed_by_deviation(LYD_CTX(e), ps, tree_name(e));
    if (!why.empty()) return why;
    std::string msg = std::string("unknown element ") + tree_name(e);
    std::string needs = parent ? "" : user_top_level_namespace(LYD_CTX(e), tree_name(e), true);
    if (needs.empty() || e->schema) return msg;
    const char *ns = reinterpret_cast<const lyd_node_opaq *>(e)->name.module_ns;
    return msg + (ns && *ns ? std::string(" in namespace ") + ns : std::string(" without a namespace")) +
           ": it needs xmlns=\"" + needs + "\"";
}

} // namespace octdev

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

std::string user_unknown_element(const lyd_node *e) {
    const lyd_node *parent = lyd_parent(e);
    const lysc_node *ps = parent ? tree_schema(parent, LYD_CTX(e)) : nullptr;
    std::string why = yangedge::removed_by_deviation(LYD_CTX(e), ps, tree_name(e));
    return why.empty() ? std::string("unknown element ") + tree_name(e) : why;
}

} // namespace octdev

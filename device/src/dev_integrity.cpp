/*
 * Checks that the subscriptions of a native configuration name only sensor groups and destination
 * groups that exist in it. For each native top-level node it first collects the keys of both group
 * lists, then looks up every reference in those sets. The first reference without a target ends
 * the check with an error that carries its path; an empty tree passes.
 */
#include "dev_integrity.hpp"

#include <cstring>
#include <string>
#include <unordered_set>

#include "dev_tree.hpp"

namespace octdev {

namespace {

// Accepts null and compares names without their module, so lookups can be chained even where a
// container is absent.
const lyd_node *child(const lyd_node *n, const char *name) {
    for (const lyd_node *c = n ? lyd_child(n) : nullptr; c; c = c->next)
        if (!std::strcmp(LYD_NAME(c), name)) return c;
    return nullptr;
}

// Values of leaf `key` of every `list` entry below container `cont` of root.
std::unordered_set<std::string> keys_of(const lyd_node *root, const char *cont, const char *list, const char *key) {
    std::unordered_set<std::string> out;
    // An absent container gives an empty set, which makes every reference to such a group fail.
    for (const lyd_node *e = lyd_child(child(root, cont)); e; e = e->next)
        if (!std::strcmp(LYD_NAME(e), list))
            if (const lyd_node *k = child(e, key)) out.insert(lyd_get_value(k));
    return out;
}

MaybeError check_refs(const lyd_node *sub, const char *cont, const char *list, const char *leaf,
                      const std::unordered_set<std::string> &known, const char *what) {
    for (const lyd_node *p = lyd_child(child(sub, cont)); p; p = p->next) {
        if (std::strcmp(LYD_NAME(p), list)) continue;
        const lyd_node *ref = child(p, leaf);
        // An entry without the leaf refers to nothing and passes. With only group "g1" known, a
        // leaf "g2" gives "no sensor group 'g2'".
        if (!ref || known.count(lyd_get_value(ref))) continue;
        RpcError e = rpc_error(NC_ERR_DATA_MISSING, tree_path(ref),
                               std::string("no ") + what + " '" + lyd_get_value(ref) + "'");
        e.app_tag = "instance-required";
        return e;
    }
    return std::nullopt;
}

} // namespace

MaybeError integrity_check(const lyd_node *running) {
    for (const lyd_node *root = running; root; root = root->next) {
        if (!root->schema || std::strcmp(root->schema->module->name, kNativeCfgModule)) continue;
        // The sets are built once per top-level node, so each reference costs one hash lookup
        // however many groups there are.
        auto groups = keys_of(root, "sensor-groups", "sensor-group", "sensor-group-identifier");
        auto dests = keys_of(root, "destination-groups", "destination-group", "destination-id");
        for (const lyd_node *s = lyd_child(child(root, "subscriptions")); s; s = s->next) {
            if (MaybeError e = check_refs(s, "sensor-profiles", "sensor-profile", "sensorgroupid", groups, "sensor group"))
                return e;
            if (MaybeError e = check_refs(s, "destination-profiles", "destination-profile", "destination-id", dests,
                                          "destination group"))
                return e;
        }
    }
    return std::nullopt;
}

} // namespace octdev

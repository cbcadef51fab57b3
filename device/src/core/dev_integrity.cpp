#include "core/dev_integrity.hpp"

#include <cstring>
#include <string>
#include <unordered_set>

#include "core/dev_tree.hpp"

namespace octdev {

namespace {

const lyd_node *child(const lyd_node *n, const char *name) {
    for (const lyd_node *c = n ? lyd_child(n) : nullptr; c; c = c->next)
        if (!std::strcmp(LYD_NAME(c), name)) return c;
    return nullptr;
}

// Values of leaf `key` of every `list` entry below container `cont` of root.
std::unordered_set<std::string> keys_of(const lyd_node *root, const char *cont, const char *list, const char *key) {
    std::unordered_set<std::string> out;
    for (const lyd_node *e = lyd_child(child(root, cont)); e; e = e->next)
        if (!std::strcmp(LYD_NAME(e), list))
            if (const lyd_node *k = child(e, key)) out.insert(lyd_get_value(k));
    return out;
}

// An instance-identifier predicate value in quotes that it does not contain.
std::string quoted(const std::string &v) {
    return v.find('\'') == std::string::npos ? "'" + v + "'" : "\"" + v + "\"";
}

struct Ref {
    const char *cont, *list, *leaf; // native profile list and its reference leaf
    const char *what;
    const char *oc_list, *oc_key;   // the OpenConfig counterpart below persistent-subscription
};

MaybeError check_refs(const lyd_node *sub, const Ref &r, const std::unordered_set<std::string> &known,
                      bool openconfig) {
    for (const lyd_node *p = lyd_child(child(sub, r.cont)); p; p = p->next) {
        if (std::strcmp(LYD_NAME(p), r.list)) continue;
        const lyd_node *ref = child(p, r.leaf);
        if (!ref || known.count(lyd_get_value(ref))) continue;
        std::string value = lyd_get_value(ref);
        std::string msg = std::string("no ") + r.what + " " + quoted(value);
        std::string path = tree_path(ref);
        const lyd_node *id = child(sub, "subscription-identifier");
        if (openconfig && id) {
            msg += " (native " + path + ")";
            path = std::string("/openconfig-telemetry:telemetry-system/subscriptions/persistent-subscriptions/"
                               "persistent-subscription[name=") + quoted(lyd_get_value(id)) + "]/" + r.oc_list +
                   "s/" + r.oc_list + "[" + r.oc_key + "=" + quoted(value) + "]/" + r.oc_key;
        }
        RpcError e = rpc_error(NC_ERR_DATA_MISSING, path, msg);
        e.app_tag = "instance-required";
        return e;
    }
    return std::nullopt;
}

} // namespace

MaybeError integrity_check(const lyd_node *running, bool openconfig) {
    static const Ref sensor{"sensor-profiles", "sensor-profile", "sensorgroupid", "sensor group", "sensor-profile",
                            "sensor-group"};
    static const Ref dest{"destination-profiles", "destination-profile", "destination-id", "destination group",
                          "destination-group", "group-id"};
    for (const lyd_node *root = running; root; root = root->next) {
        if (!root->schema || std::strcmp(root->schema->module->name, kNativeCfgModule)) continue;
        auto groups = keys_of(root, "sensor-groups", "sensor-group", "sensor-group-identifier");
        auto dests = keys_of(root, "destination-groups", "destination-group", "destination-id");
        for (const lyd_node *s = lyd_child(child(root, "subscriptions")); s; s = s->next) {
            if (MaybeError e = check_refs(s, sensor, groups, openconfig)) return e;
            if (MaybeError e = check_refs(s, dest, dests, openconfig)) return e;
        }
    }
    return std::nullopt;
}

} // namespace octdev

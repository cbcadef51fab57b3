#include "core/dev_integrity.hpp"

#include <cstring>
#include <string>
#include <unordered_set>

#include "core/dev_change.hpp"
#include "core/dev_tree.hpp"
#include "ye_models.hpp"

namespace octdev {

namespace {

// A null n gives null, so lookups can be nested: with an absent container, lyd_child(child(root,
// cont)) is an empty list and the caller's loop does not run.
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
    // XPath literals have no escape character, so the value decides the quote: 7 becomes '7', and
    // a'b becomes "a'b".
    return v.find('\'') == std::string::npos ? "'" + v + "'" : "\"" + v + "\"";
}

struct Ref {
    const char *cont, *list, *leaf; // native profile list and its reference leaf
    const char *what;
    // check_refs adds an s to oc_list to name the enclosing container, as in
    // sensor-profiles/sensor-profile, so a list whose container is named otherwise does not fit
    // here.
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
        RpcError e = rpc_error(ErrTag::DataMissing, path, msg);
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
        if (!root->schema || std::strcmp(root->schema->module->name, yangedge::kNativeCfgModule)) continue;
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

namespace octdev {

namespace {

const lyd_node *native_root(const lyd_node *running) {
    for (const lyd_node *r = running; r; r = r->next)
        if (r->schema && !std::strcmp(r->schema->module->name, yangedge::kNativeCfgModule)) return r;
    return nullptr;
}

// libyang keeps list keys ahead of the other children, so looking at the first child is enough.
// The callers take the result for a group id, which therefore has to be the first key of the lists
// they pass.
const char *key_value(const lyd_node *entry) {
    const lyd_node *k = lyd_child(entry);
    return k && k->schema && lysc_is_key(k->schema) ? lyd_get_value(k) : nullptr;
}

// The groups and profiles a change creates (+1) and deletes (-1).
struct Delta {
    // The counts are net: moving a profile for group 7 from one subscription to another gives -1 +
    // 1 = 0, which needs no lookup.
    std::unordered_map<std::string, long> sensor_refs, dest_refs;
    std::unordered_map<std::string, long> sensor_groups, dest_groups;
    bool whole = false; // the configuration's root itself was created or deleted
};

// A node without an operation of its own inherits op from its parent. A created subscription with
// two sensor profiles for group 7 thus counts +2, although the profiles themselves carry no
// operation.
void collect(const lyd_node *n, const char *op, Delta *d) {
    for (; n; n = n->next) {
        const char *own = change_own_op(n);
        const char *o = own ? own : op;
        // Other operations, such as none and replace, leave the entry in place and count as 0.
        long sign = !std::strcmp(o, "create") ? 1 : !std::strcmp(o, "delete") ? -1 : 0;
        const char *name = n->schema ? n->schema->name : "";
        std::unordered_map<std::string, long> *into = nullptr;
        if (!std::strcmp(name, "sensor-profile")) into = &d->sensor_refs;
        else if (!std::strcmp(name, "destination-profile")) into = &d->dest_refs;
        else if (!std::strcmp(name, "sensor-group")) into = &d->sensor_groups;
        else if (!std::strcmp(name, "destination-group")) into = &d->dest_groups;
        if (into) {
            if (sign)
                if (const char *k = key_value(n)) (*into)[k] += sign;
            continue; // nothing below an entry of these names refers to a group
        }
        if (n->schema && (n->schema->nodetype & LYD_NODE_INNER)) collect(lyd_child(n), o, d);
    }
}

bool group_exists(const lyd_node *root, const char *list_path, const char *key, const std::string &id) {
    if (!root) return false;
    std::string q = id.find('\'') == std::string::npos ? "'" + id + "'" : "\"" + id + "\"";
    std::string path = std::string(list_path) + "[" + key + "=" + q + "]";
    lyd_node *m = nullptr;
    // The return code has to be tested as well as m, because libyang can hand back an existing
    // parent in m when only part of the path is found.
    return lyd_find_path(root, path.c_str(), 0, &m) == LY_SUCCESS && m;
}

void add_counts(std::unordered_map<std::string, long> *to, const std::unordered_map<std::string, long> &delta,
                long sign) {
    for (const auto &[id, n] : delta) {
        long &c = (*to)[id];
        c += sign * n;
        // Ids that drop to zero are erased, so a missing id means no references. The erase also
        // ends the life of c.
        if (c <= 0) to->erase(id);
    }
}

void count_refs(const lyd_node *running, std::unordered_map<std::string, long> *sensor,
                std::unordered_map<std::string, long> *dest) {
    const lyd_node *root = native_root(running);
    for (const lyd_node *s = lyd_child(child(root, "subscriptions")); s; s = s->next) {
        for (const lyd_node *p = lyd_child(child(s, "sensor-profiles")); p; p = p->next)
            if (const char *k = key_value(p)) ++(*sensor)[k];
        for (const lyd_node *p = lyd_child(child(s, "destination-profiles")); p; p = p->next)
            if (const char *k = key_value(p)) ++(*dest)[k];
    }
}

} // namespace

// count_refs adds to what the maps hold, so they are emptied first.
void RefIndex::rebuild(const lyd_node *running) {
    sensor_.clear();
    dest_.clear();
    count_refs(running, &sensor_, &dest_);
}

MaybeError RefIndex::check_and_count(const lyd_node *running, const lyd_node *diff, bool openconfig) {
    if (!diff) return std::nullopt;
    Delta d;
    for (const lyd_node *r = diff; r; r = r->next) {
        const char *op = change_op(r);
        if (op && std::strcmp(op, "none")) d.whole = true;
    }
    if (d.whole) { // the whole configuration came or went: the full check
        if (MaybeError e = integrity_check(running, openconfig)) return e;
        rebuild(running);
        return std::nullopt;
    }
    collect(diff, "none", &d);
    const lyd_node *root = native_root(running);
    bool broken = false;
    for (const auto &[id, n] : d.sensor_refs)
        broken = broken || (n > 0 && !group_exists(root, "sensor-groups/sensor-group", "sensor-group-identifier", id));
    for (const auto &[id, n] : d.dest_refs)
        broken = broken || (n > 0 && !group_exists(root, "destination-groups/destination-group", "destination-id", id));
    auto still_named = [](const std::unordered_map<std::string, long> &counts,
                          const std::unordered_map<std::string, long> &delta, const std::string &id) {
        auto c = counts.find(id);
        auto dd = delta.find(id);
        return (c == counts.end() ? 0 : c->second) + (dd == delta.end() ? 0 : dd->second) > 0;
    };
    for (const auto &[id, n] : d.sensor_groups)
        broken = broken || (n < 0 && still_named(sensor_, d.sensor_refs, id) &&
                            !group_exists(root, "sensor-groups/sensor-group", "sensor-group-identifier", id));
    for (const auto &[id, n] : d.dest_groups)
        broken = broken || (n < 0 && still_named(dest_, d.dest_refs, id) &&
                            !group_exists(root, "destination-groups/destination-group", "destination-id", id));
    if (broken) {
        // the first dangling reference in the configuration's order, as the full check names it
        if (MaybeError e = integrity_check(running, openconfig)) return e;
        return rpc_error(ErrTag::DataMissing, "", "a profile names a missing group");
    }
    add_counts(&sensor_, d.sensor_refs, 1);
    add_counts(&dest_, d.dest_refs, 1);
    return std::nullopt;
}

void RefIndex::uncount(const lyd_node *running, const lyd_node *diff) {
    Delta d;
    for (const lyd_node *r = diff; r; r = r->next) {
        const char *op = change_op(r);
        if (op && std::strcmp(op, "none")) d.whole = true;
    }
    // The rebuild reads running, which must already be rolled back here; the subtraction below
    // does not look at it.
    if (d.whole) return rebuild(running);
    collect(diff, "none", &d);
    add_counts(&sensor_, d.sensor_refs, -1);
    add_counts(&dest_, d.dest_refs, -1);
}

MaybeError integrity_check_start(const lyd_node *running) {
    for (const lyd_node *r = running; r; r = r->next) {
        if (!r->schema || std::strcmp(r->schema->module->name, yangedge::kNativeCfgModule) || (r->schema->flags & LYS_CONFIG_R))
            return rpc_error(ErrTag::UnknownElem, tree_path(r),
                             std::string("not native configuration: ") + tree_name(r));
        // an entry that is not the first one its keys find is a second entry with those keys
        const lyd_node *n;
        LYD_TREE_DFS_BEGIN(r, n) {
            if (n->schema && (n->schema->nodetype & (LYS_LIST | LYS_LEAFLIST))) {
                lyd_node *first = nullptr;
                if (lyd_find_sibling_first(lyd_first_sibling(n), n, &first) == LY_SUCCESS && first != n)
                    return rpc_error(ErrTag::DataExists, tree_path(n),
                                     std::string("a second list entry with the same keys: ") + tree_name(n));
            }
            LYD_TREE_DFS_END(r, n);
        }
    }
    return integrity_check(running);
}

} // namespace octdev

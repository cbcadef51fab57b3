// Checks of an input tree that libyang's parse-only reading leaves to us, each reported on the
// user's own node: duplicate list entries, OpenConfig keys that differ from their config copy,
// DSCP code points the native model has no name for, nodes a deviation removes, and an
// ietf-netconf:operation with an unknown value.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

// Relies on libyang keeping a list entry's keys ahead of its other children, so the loop can stop
// at the first child that is not a key. Two keys read as "a 'x', b 'y'"; an entry without keys
// gives an empty string.
std::string key_text(const lyd_node *entry) {
    std::string k;
    for (const lyd_node *c = lyd_child(entry); c && c->schema && lysc_is_key(c->schema); c = c->next) {
        if (!k.empty()) k += ", ";
        k.append(c->schema->name).append(" '").append(lyd_get_value(c)).append("'");
    }
    return k;
}

std::string nth(size_t n) { return "entry " + std::to_string(n); }

// Typed list entries among first and its siblings, grouped by list, keyed by their key values.
void duplicates_among(const lyd_node *first, std::vector<Diag> *out) {
    // The first entry seen with a given key and its 1-based place among the entries of its own
    // list, so entries of other lists in between do not shift the number.
    struct Seen {
        const lyd_node *node;
        size_t position;
    };
    std::unordered_map<const lysc_node *, std::unordered_map<std::string, Seen>> lists;
    std::unordered_map<const lysc_node *, size_t> counts;
    for (const lyd_node *n = first; n; n = n->next) {
        // Opaque nodes have no schema to compare by, and YANG lets keyless lists repeat identical
        // entries, so both are passed over.
        if (!n->schema || n->schema->nodetype != LYS_LIST || (n->schema->flags & LYS_KEYLESS)) continue;
        size_t pos = ++counts[n->schema];
        // Each key value is closed with a NUL so that neighbouring values cannot run together: the
        // keys "a","bc" and "ab","c" would otherwise both become "abc".
        std::string key;
        for (const lyd_node *c = lyd_child(n); c && c->schema && lysc_is_key(c->schema); c = c->next)
            key.append(lyd_get_value(c)).push_back('\0');
        // try_emplace leaves an existing element alone, so later repeats are all reported against
        // the first: three equal entries give "entry 1 and entry 2", then "entry 1 and entry 3".
        auto [it, fresh] = lists[n->schema].try_emplace(key, Seen{n, pos});
        if (fresh) continue;
        std::string where = n->parent ? node_path(lyd_parent(n)) : std::string("the top level");
        out->push_back({node_path(n),
                        "duplicate list entry: " + std::string(n->schema->name) + " with " + key_text(n) + " is " +
                            nth(it->second.position) + " and " + nth(pos) + " of " + n->schema->name + " under " +
                            where + "; a list key must be unique in one document",
                        0, "bad-element"});
    }
}

// Runs the check once per group of siblings, because equal keys under different parents are legal.
// Repeats at one level are reported before those nested below it.
void walk_duplicates(const lyd_node *first, std::vector<Diag> *out) {
    duplicates_among(first, out);
    for (const lyd_node *n = first; n; n = n->next)
        if (n->schema && (n->schema->nodetype & LYD_NODE_INNER)) walk_duplicates(lyd_child(n), out);
}

// Climbs from the node itself to the root, since a delete or remove on an ancestor takes the whole
// subtree with it.
bool deleted(const lyd_node *n) {
    for (; n; n = lyd_parent(n))
        if (std::optional<uint32_t> op = own_operation(n); op && (*op == YFW_OP_DELETE || *op == YFW_OP_REMOVE))
            return true;
    return false;
}

// Compares the bare name without its module and skips opaque children; null when nothing matches.
const lyd_node *child_named(const lyd_node *parent, const char *name) {
    for (const lyd_node *c = lyd_child(parent); c; c = c->next)
        if (c->schema && !std::strcmp(c->schema->name, name)) return c;
    return nullptr;
}

// An OpenConfig list key refers to the leaf of its name in the entry's config: both must agree.
void key_agreement(const lyd_node *entry, std::vector<Error> *out) {
    const lyd_node *config = child_named(entry, "config");
    if (!config) return;
    for (const lyd_node *k = lyd_child(entry); k && k->schema && lysc_is_key(k->schema); k = k->next) {
        const lyd_node *copy = child_named(config, k->schema->name);
        // A copy that is absent is accepted here; only two present values that differ make an
        // error, one for each such key.
        if (!copy || !std::strcmp(lyd_get_value(copy), lyd_get_value(k))) continue;
        Error e;
        e.tag = "invalid-value";
        e.app_tag = k->schema->name;
        e.path = node_path(copy);
        e.message = std::string("the key ") + k->schema->name + " '" + lyd_get_value(k) + "' of " +
                    entry->schema->name + " and its config/" + k->schema->name + " '" + lyd_get_value(copy) +
                    "' differ: the key refers to config/" + k->schema->name + ", so both must hold the same value";
        out->push_back(std::move(e));
    }
}

// OpenConfig leaves whose values the native model keeps as the names of an enumeration: a
// value is accepted when the native enumeration has a name of that value.
struct EnumTarget {
    const char *oc_leaf;
    const char *native_path;
    const char *what;
};
const EnumTarget k_enum_targets[] = {
    {"originated-qos-marking",
     "/Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven/subscriptions/subscription/source-qos-marking",
     "DSCP code point"},
};

void enum_target(const lyd_node *leaf, const EnumTarget &t, std::vector<Error> *out) {
    // The allowed values are read from the loaded native schema rather than listed here. If the
    // path does not resolve, or does not end in an enumeration leaf, there is nothing to compare
    // with and the value passes.
    const lysc_node *sn = lys_find_path(LYD_CTX(leaf), nullptr, t.native_path, 0);
    if (!sn || !(sn->nodetype & LYD_NODE_TERM)) return;
    const lysc_type *type = reinterpret_cast<const lysc_node_leaf *>(sn)->type;
    if (type->basetype != LY_TYPE_ENUM) return;
    // This cast is valid only because the base type was checked just above.
    const lysc_type_bitenum_item *items = reinterpret_cast<const lysc_type_enum *>(type)->enums;
    const char *v = lyd_get_value(leaf);
    char *end = nullptr;
    long value = std::strtol(v, &end, 10);
    std::vector<int32_t> values;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(items, i) values.push_back(items[i].value);
    // The comparison is by the enumeration's numbers, not its names, and the text must be a number
    // to its last character: "46" passes if some item has value 46, "46x" never does.
    if (*end == '\0' && std::find(values.begin(), values.end(), value) != values.end()) return;
    // Sorting serves only the message, which then lists the accepted numbers in ascending order
    // whatever order the schema declares them in.
    std::sort(values.begin(), values.end());
    std::string mapped;
    for (int32_t x : values) mapped += (mapped.empty() ? "" : ", ") + std::to_string(x);
    Error e;
    e.tag = "invalid-value";
    e.app_tag = t.oc_leaf;
    e.path = node_path(leaf);
    e.message = std::string(t.oc_leaf) + " " + v + ": the device has no name for " + t.what + " " + v +
                "; it maps " + mapped;
    out->push_back(std::move(e));
}

// Opaque nodes are skipped with everything below them. The value check leaves out leaves that are
// being deleted, as those set nothing on the device.
void walk_oc(const lyd_node *first, std::vector<Error> *out) {
    for (const lyd_node *n = first; n; n = n->next) {
        if (!n->schema) continue;
        if (n->schema->nodetype == LYS_LIST) key_agreement(n, out);
        if (n->schema->nodetype & LYD_NODE_TERM) {
            for (const EnumTarget &t : k_enum_targets)
                if (!std::strcmp(n->schema->name, t.oc_leaf) && !deleted(n)) enum_target(n, t, out);
            continue;
        }
        walk_oc(lyd_child(n), out);
    }
}

// "/a:b/c:d" without the prefixes: "/b/d".
std::string without_prefixes(std::string_view p) {
    std::string s;
    size_t seg = 0;
    for (char c : p) {
        // seg marks where the current path segment starts in s, so a colon can cut the prefix just
        // copied: "/a" shrinks back to "/" before "b" is added.
        if (c == '/') seg = s.size() + 1;
        if (c == ':' && seg <= s.size()) {
            s.resize(seg);
            continue;
        }
        s.push_back(c);
    }
    return s;
}

} // namespace

// A null tree yields an empty result.
std::vector<Diag> find_duplicate_entries(const lyd_node *tree) {
    std::vector<Diag> out;
    walk_duplicates(tree, &out);
    return out;
}

std::vector<Error> check_openconfig_edit(const lyd_node *top) {
    std::vector<Error> out;
    walk_oc(top, &out);
    return out;
}

// A node removed by a deviation is absent from the compiled schema, so it is looked for by its
// parent's path plus its name among the deviation statements of the parsed modules.
std::string removed_by_deviation(const ly_ctx *ctx, const lysc_node *parent, std::string_view name) {
    if (!parent) return {};
    char *pp = lysc_path(parent, LYSC_PATH_LOG, nullptr, 0);
    if (!pp) return {};
    // Prefixes are dropped on both sides because libyang's path uses module names while a
    // deviation's target uses the prefixes of its own module: "/m:a" plus "b" and "/p:a/p:b" both
    // become "/a/b".
    std::string want = without_prefixes(pp) + "/" + std::string(name);
    std::free(pp);
    uint32_t idx = 0;
    for (const lys_module *m; (m = ly_ctx_get_module_iter(ctx, &idx));) {
        // Deviations take effect only from implemented modules, and the statements can be read
        // only while the parsed form is kept.
        if (!m->implemented || !m->parsed) continue;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(m->parsed->deviations, i) {
            const lysp_deviation &d = m->parsed->deviations[i];
            if (without_prefixes(d.nodeid) != want) continue;
            // One deviation may hold several deviate statements; those that add, replace or delete
            // properties leave the node in place and do not count.
            for (const lysp_deviate *dv = d.deviates; dv; dv = dv->next)
                if (dv->mod == LYS_DEV_NOT_SUPPORTED)
                    return "\"" + std::string(name) + "\" of " + parent->module->name +
                           " is not supported by this device: the deviation module " + m->name +
                           " removes it (deviate not-supported)";
        }
    }
    return {};
}

std::string operation_value_error(const std::string &bad) {
    return "invalid operation \"" + bad + "\": ietf-netconf:operation is merge, replace, create, delete or remove";
}

} // namespace yangedge

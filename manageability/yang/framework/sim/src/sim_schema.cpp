// The four models as data: namespaces, roots, and every list with its keys.
#include <cstring>

#include "sim_internal.hpp"
#include "ymap_octelemetry.h"

namespace yfwsim {
namespace {

// One row per model: its short name, namespace, root tag, root function name, and in `output` the
// model that output_model answers when this one is the input.
struct ModelRow {
    Model model;
    const char *name;
    const char *ns;
    const char *root_tag;
    const char *root_fn;
    Model output;
};

// The rows must stay in the order of the Model enumerators, because row() indexes this table with
// the enumerator value. The output column is not symmetric: NativeCfg and OpenConfig name each
// other, but NativeOper and PrivateOper lead to OpenConfig, which leads back to NativeCfg.
const ModelRow k_models[] = {
    {Model::OpenConfig, "openconfig", YMAP_NS_OPENCONFIG, "telemetry-system",
     "ymap_ox_octelemetry_openconfigtelemetry_lvla_telemetrysystem", Model::NativeCfg},
    {Model::NativeCfg, "native-cfg", YMAP_NS_NATIVE_CFG, "telemetry-model-driven",
     "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_lvla_telemetrymodeldriven", Model::OpenConfig},
    {Model::NativeOper, "native-oper", YMAP_NS_NATIVE_OPER, "telemetry-model-driven",
     "ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_lvla_telemetrymodeldriven", Model::OpenConfig},
    {Model::PrivateOper, "private-oper", YMAP_NS_PRIVATE_OPER, "octelemetry",
     "ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_lvla_octelemetry", Model::OpenConfig},
};

// There is no bounds check, so `m` must be one of the four enumerators.
const ModelRow &row(Model m) { return k_models[static_cast<int>(m)]; }

// Every list of every model, keys in order.
const std::vector<ListInfo> k_oc_lists = {
    {"/telemetry-system/sensor-groups/sensor-group", {"sensor-group-id"}},
    {"/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path", {"path"}},
    {"/telemetry-system/destination-groups/destination-group", {"group-id"}},
    {"/telemetry-system/destination-groups/destination-group/destinations/destination",
     {"destination-address", "destination-port"}},
    {"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription", {"name"}},
    {"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile",
     {"sensor-group"}},
    {"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups/"
     "destination-group",
     {"group-id"}},
    {"/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription", {"id"}},
    {"/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/sensor-paths/sensor-path", {"path"}},
};
// These vectors must keep their elements in place for the life of the program, because Schemas
// stores the address of each ListInfo in the tree node of that list.
const std::vector<ListInfo> k_cfg_lists = {
    {"/telemetry-model-driven/sensor-groups/sensor-group", {"sensor-group-identifier"}},
    {"/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path", {"telemetry-sensor-path"}},
    {"/telemetry-model-driven/subscriptions/subscription", {"subscription-identifier"}},
    {"/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile", {"sensorgroupid"}},
    {"/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile", {"destination-id"}},
    {"/telemetry-model-driven/destination-groups/destination-group", {"destination-id"}},
    {"/telemetry-model-driven/destination-groups/destination-group/ipv6-destinations/ipv6-destination",
     {"ipv6-address", "destination-port"}},
    {"/telemetry-model-driven/destination-groups/destination-group/ipv4-destinations/ipv4-destination",
     {"ipv4-address", "destination-port"}},
};
// Four of these lists have no keys, so is_key answers false for every leaf below them. The second
// `subscription` in the longer paths has no row of its own: it becomes a plain node between lists.
// The first path is the same text as in the configuration model, so a path alone does not tell the
// two models apart.
const std::vector<ListInfo> k_oper_lists = {
    {"/telemetry-model-driven/subscriptions/subscription", {"subscription-id"}},
    {"/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile", {}},
    {"/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile/sensor-group/sensor-path", {}},
    {"/telemetry-model-driven/subscriptions/subscription/subscription/destination-grp", {}},
    {"/telemetry-model-driven/subscriptions/subscription/subscription/destination-grp/destination", {}},
};
const std::vector<ListInfo> k_private_lists = {
    {"/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription", {"id"}},
    {"/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/"
     "dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path",
     {"path"}},
};

const std::vector<ListInfo> &lists_of(Model m) {
    switch (m) {
    case Model::OpenConfig: return k_oc_lists;
    case Model::NativeCfg: return k_cfg_lists;
    case Model::NativeOper: return k_oper_lists;
    case Model::PrivateOper: return k_private_lists;
    }
    // Reached only for a value outside the enumerators; the function returns a reference and has
    // to name some vector.
    return k_oc_lists;
}

// Lists paired across models: an entry of one list is keyed from the entered input entry of the
// other (in both directions), by the key names of the input list in order.
struct ListPair {
    Model a;
    const char *a_path;
    Model b;
    const char *b_path;
};
constexpr const char *k_oc_ps = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription";
constexpr const char *k_oc_ds = "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription";
// Serves both native models, whose subscription lists have the same path; the Model beside it in a
// row picks the tree.
constexpr const char *k_cfg_sub = "/telemetry-model-driven/subscriptions/subscription";
// A list may stand in several rows, and its partners then follow the row order. The OpenConfig
// destination list, for example, gets the IPv4 list first and the IPv6 list second, and the
// dynamic subscription list gets the NativeOper list before the PrivateOper one. Reordering rows
// therefore reorders the partners.
const ListPair k_pairs[] = {
    {Model::OpenConfig, "/telemetry-system/sensor-groups/sensor-group", Model::NativeCfg,
     "/telemetry-model-driven/sensor-groups/sensor-group"},
    {Model::OpenConfig, "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path", Model::NativeCfg,
     "/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path"},
    {Model::OpenConfig, "/telemetry-system/destination-groups/destination-group", Model::NativeCfg,
     "/telemetry-model-driven/destination-groups/destination-group"},
    {Model::OpenConfig, "/telemetry-system/destination-groups/destination-group/destinations/destination",
     Model::NativeCfg, "/telemetry-model-driven/destination-groups/destination-group/ipv4-destinations/ipv4-destination"},
    {Model::OpenConfig, "/telemetry-system/destination-groups/destination-group/destinations/destination",
     Model::NativeCfg, "/telemetry-model-driven/destination-groups/destination-group/ipv6-destinations/ipv6-destination"},
    {Model::OpenConfig, k_oc_ps, Model::NativeCfg, k_cfg_sub},
    {Model::OpenConfig, "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/"
                        "sensor-profiles/sensor-profile",
     Model::NativeCfg, "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile"},
    {Model::OpenConfig, "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/"
                        "destination-groups/destination-group",
     Model::NativeCfg, "/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile"},
    {Model::OpenConfig, k_oc_ds, Model::NativeOper, k_cfg_sub},
    {Model::OpenConfig, "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/sensor-paths/"
                        "sensor-path",
     Model::NativeOper, "/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile/sensor-group/"
                        "sensor-path"},
    {Model::OpenConfig, k_oc_ds, Model::PrivateOper,
     "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription"},
    {Model::OpenConfig, "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/sensor-paths/"
                        "sensor-path",
     Model::PrivateOper, "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/"
                         "dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path"},
};

// Declared ahead of Schemas because its constructor looks up both ends of each pair with it.
SchemaNode *node_at(SchemaNode *root, std::string_view path);

// The children as a short array: schema nodes have a handful of children each.
void index_kids(SchemaNode *n) {
    // Appends without clearing, so it must run once per tree, after the last child has been added:
    // a second run would double the entries, and a child added later would be missing from the
    // array. The stored pointers stay good because each child is held by a unique_ptr in `kids`.
    for (auto &[name, kid] : n->kids) {
        n->kidv.push_back({kid->name, kid.get()});
        index_kids(kid.get());
    }
}

// Owns the four schema trees, one root per model at the index of its enumerator. The constructor
// works in three passes: grow the trees from the list tables, index the children, then link the
// paired lists. Nodes hold raw pointers to their parents and partners, some of them into `roots`,
// so the object must stay where it was built.
struct Schemas {
    SchemaNode roots[4];
    Schemas() {
        for (int i = 0; i < 4; ++i) {
            Model m = static_cast<Model>(i);
            SchemaNode &r = roots[i];
            r.model = m;
            for (const ListInfo &li : lists_of(m)) {
                // Walks one list path from the root and creates the nodes that are not there yet.
                // Paths with a common start share those nodes, so the order of the rows in a table
                // does not matter: a parent first created as a mere step is marked as a list when
                // its own row comes.
                SchemaNode *cur = &r;
                std::string_view p = li.path;
                size_t pos = 1;
                // For "/telemetry-system/sensor-groups/sensor-group" (44 characters) the
                // components are cut at 1 to 17, 18 to 31 and 32 to 44; then `pos` is 45 and the
                // loop ends. Because the test is `<=`, a table path must not end in a slash: that
                // would add a child with an empty name.
                while (pos <= p.size()) {
                    size_t end = p.find('/', pos);
                    if (end == std::string_view::npos) end = p.size();
                    std::string name(p.substr(pos, end - pos));
                    auto it = cur->kids.find(name);
                    if (it == cur->kids.end()) {
                        auto n = std::make_unique<SchemaNode>();
                        n->name = name;
                        n->path = cur->path + "/" + name;
                        n->model = m;
                        // A back pointer that owns nothing; the child itself belongs to the
                        // parent's `kids`.
                        n->parent = cur;
                        it = cur->kids.emplace(name, std::move(n)).first;
                    }
                    cur = it->second.get();
                    pos = end + 1;
                }
                // Only the node at the end of the path becomes a list. Nodes passed on the way
                // keep the `list` they had, which is how containers are told from lists.
                cur->list = &li;
            }
        }
        // Has to wait until all table paths are in, since it copies the finished set of children.
        for (SchemaNode &r : roots) index_kids(&r);
        // The link is made in both directions, so a translation can start from either model. It
        // needs all four trees, because the two ends lie in different ones.
        for (const ListPair &p : k_pairs) {
            SchemaNode *a = node_at(&roots[static_cast<int>(p.a)], p.a_path);
            SchemaNode *b = node_at(&roots[static_cast<int>(p.b)], p.b_path);
            if (!a || !b || !a->list || !b->list) continue; // every row names two lists (place tests)
            a->partners.push_back(b);
            b->partners.push_back(a);
        }
    }
};

// Follows `path` by exact component names and gives null at the first one that is not a child. The
// first character is skipped without a look, so the path must start with a slash; an empty path
// gives the starting node.
SchemaNode *node_at(SchemaNode *cur, std::string_view path) {
    size_t pos = 1;
    while (cur && pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        auto it = cur->kids.find(path.substr(pos, end - pos));
        cur = it == cur->kids.end() ? nullptr : it->second.get();
        pos = end + 1;
    }
    return cur;
}
// The trees are built once, on the first call, and C++ guards that construction against concurrent
// callers. The first call must come after the list vectors above have been initialised, so it must
// not be made from the static initialiser of another source file.
const Schemas &schemas() {
    static const Schemas s;
    return s;
}

} // namespace

// False for a node that is not a list and for a list without keys, so a caller cannot tell these
// two apart from the answer.
bool SchemaNode::is_key(std::string_view leaf) const {
    if (!list) return false;
    for (const auto &k : list->keys)
        if (k == leaf) return true;
    return false;
}

const char *model_ns(Model m) { return row(m).ns; }
const char *model_name(Model m) { return row(m).name; }
const char *model_root_tag(Model m) { return row(m).root_tag; }
const char *model_root_function(Model m) { return row(m).root_fn; }
// Applying it twice need not return to the start: NativeOper gives OpenConfig, and OpenConfig
// gives NativeCfg.
Model output_model(Model input) { return row(input).output; }

// The name must match exactly, including case, for example "native-cfg".
std::optional<Model> model_by_name(std::string_view name) {
    for (const auto &r : k_models)
        if (name == r.name) return r.model;
    return std::nullopt;
}
std::optional<Model> model_by_ns(std::string_view ns) {
    for (const auto &r : k_models)
        if (ns == r.ns) return r.model;
    return std::nullopt;
}
// Tests for null first because a string_view must not be built from a null pointer.
std::optional<Model> model_of_node_ns(const char *ns) {
    if (!ns) return std::nullopt;
    return model_by_ns(ns);
}

const std::vector<ListInfo> &lists(Model m) { return lists_of(m); }

// Never null, and valid until the program ends, since the roots live in the static Schemas object.
const SchemaNode *schema_root(Model m) { return &schemas().roots[static_cast<int>(m)]; }

// Unlike node_at, it takes paths with or without the leading slash. Both "" and "/" give the root,
// a trailing slash changes nothing, and an unknown component gives null.
const SchemaNode *schema_at(Model m, std::string_view path) {
    const SchemaNode *cur = schema_root(m);
    size_t pos = (!path.empty() && path[0] == '/') ? 1 : 0;
    while (cur && pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        cur = cur->child(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return cur;
}

// Null means either that the path does not exist in the model or that it names a node that is not
// a list.
const ListInfo *find_list(Model m, std::string_view schema_path) {
    const SchemaNode *n = schema_at(m, schema_path);
    return n ? n->list : nullptr;
}

// The first model in enumerator order wins. The path
// "/telemetry-model-driven/subscriptions/subscription" is a list in both native models and
// resolves to the configuration one; whoever needs the operational list must also look at the
// namespace.
const SchemaNode *schema_of_list_path(std::string_view list_path) {
    for (int i = 0; i < 4; ++i) {
        const SchemaNode *n = schema_at(static_cast<Model>(i), list_path);
        if (n && n->list) return n;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Keyed xpaths: "/a/b[k='v'][k2=\"w\"]/c". Quoted literals may hold any
// character except their own closing quote; unquoted key values are refused.
bool parse_xpath(std::string_view x, std::vector<XComp> *out, std::string *error) {
    // Emptied first, so components of an earlier call never mix in. After a failure `out` still
    // holds what was parsed up to the error, and only the return value tells that it is
    // incomplete.
    out->clear();
    size_t i = 0;
    const size_t n = x.size();
    if (i < n && x[i] == '/') ++i;
    // Captures `i` by reference, so the message gives the offset at which parsing stopped: "/a//b"
    // fails with an empty component at offset 3. `error` may be null.
    auto fail = [&](const std::string &why) {
        if (error) *error = why + " at offset " + std::to_string(i) + " of \"" + std::string(x) + "\"";
        return false;
    };
    while (i < n) {
        XComp &c = out->emplace_back();
        size_t start = i;
        while (i < n && x[i] != '/' && x[i] != '[') ++i;
        c.name = x.substr(start, i - start);
        if (c.name.empty()) return fail("empty path component");
        // A component may carry several predicates, and each pass reads one. Text up to ']'
        // without '=' is a position; otherwise it is a key name with a quoted value.
        while (i < n && x[i] == '[') {
            ++i;
            size_t ks = i;
            while (i < n && x[i] != '=' && x[i] != ']') ++i;
            if (i >= n) return fail("unterminated predicate");
            if (x[i] == ']') {
                std::string num(x.substr(ks, i - ks));
                if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
                    return fail("predicate is neither a key nor a position");
                // At most nine digits, so the largest number is 999999999, which fits an int and
                // keeps std::stoi from throwing.
                if (num.size() > 9 || num == "0") return fail("position out of range");
                c.position = std::stoi(num);
                ++i;
                continue;
            }
            XKey k;
            k.name = x.substr(ks, i - ks);
            if (k.name.empty()) return fail("empty key name");
            ++i; // '='
            if (i >= n || (x[i] != '\'' && x[i] != '"')) return fail("key value is not a quoted literal");
            char q = x[i++];
            size_t vs = i;
            // Jumps straight to the matching quote, so slashes, brackets and the other kind of
            // quote inside the value are plain text: [k='a/b]'] gives the value a/b]. An empty
            // value is accepted.
            const void *close = i < n ? std::memchr(x.data() + i, q, n - i) : nullptr;
            i = close ? static_cast<size_t>(static_cast<const char *>(close) - x.data()) : n;
            if (i >= n) return fail("unterminated quoted key value");
            k.value = x.substr(vs, i - vs);
            ++i; // closing quote
            if (i >= n || x[i] != ']') return fail("expected ']' after the key value");
            ++i;
            // The keys sit in an array of fixed size, so the count is tested before the store.
            if (c.keys.n == k_max_keys) return fail("more key predicates than a list has keys");
            c.keys.k[c.keys.n++] = k;
        }
        if (i < n) {
            // Can only fail after a predicate, because a bare name already ends at '/' or '['.
            // "/a[k='v']x" stops here at offset 9.
            if (x[i] != '/') return fail("expected '/'");
            ++i;
        }
    }
    // Only "" and "/" get here with no component.
    if (out->empty()) {
        if (error) *error = "empty path";
        return false;
    }
    return true;
}

// Single quotes are the default; a value with an apostrophe gets double quotes instead, so it's
// becomes "it's". A value with just one kind of quote can thus be read back by parse_xpath.
std::string quote_literal(std::string_view v) {
    char q = (v.find('\'') != std::string_view::npos) ? '"' : '\'';
    std::string s;
    s.reserve(v.size() + 2);
    s += q;
    s += v;
    s += q;
    return s;
}

} // namespace yfwsim

// gNMI paths: resolution against the schema, subtree selection, matching, building.
#include "gnmi/gnmi_path.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "gnmi/gnmi_status.hpp"
#include "ye_models.hpp"

namespace octdev::gnmi {

namespace {

using yangedge::kOpenConfigModule;
using yangedge::kOpenConfigRoot;
using yangedge::kInterfacesModule;
using yangedge::kInterfacesRoot;
// The native modules the device serves; any other module is not served.
constexpr const char *kNativeModules[] = {yangedge::kNativeCfgModule, yangedge::kNativeOperModule,
                                          yangedge::kPrivateOperModule};

bool is_wild(const std::string &name) { return name == "*" || name == "..."; }

bool native_module(const std::string &m) {
    for (const char *n : kNativeModules)
        if (m == n) return true;
    return false;
}

// "module:name" or "name".
void split_name(const std::string &full, std::string *module, std::string *name) {
    // Only the first colon splits: "m:a:b" gives module "m" and name "a:b".
    size_t colon = full.find(':');
    if (colon == std::string::npos) {
        module->clear();
        *name = full;
    } else {
        *module = full.substr(0, colon);
        *name = full.substr(colon + 1);
    }
}

// The first element decides the model set.
grpc::Status resolve_root(const ly_ctx *ctx, const std::string &origin, Elem *e, bool *oc, bool *not_in_schema) {
    if (!origin.empty() && origin != "openconfig")
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "origin '" + origin + "' is not served (only \"\" and openconfig)");
    if (e->module.empty() && e->name == kOpenConfigRoot) e->module = kOpenConfigModule;
    if (e->module.empty() && e->name == kInterfacesRoot) e->module = kInterfacesModule;
    if (e->module == kOpenConfigModule || e->module == kInterfacesModule) {
        *oc = true;
    } else if (native_module(e->module)) {
        if (origin == "openconfig")
            return invalid("origin openconfig with the native module " + e->module);
        *oc = false;
    } else if (e->module.empty()) {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                            "no model of this device has a top node '" + e->name +
                                "' (native nodes are named module:name)");
    } else {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "module '" + e->module + "' is not served");
    }
    const lys_module *mod = ly_ctx_get_module_implemented(ctx, e->module.c_str());
    e->schema = mod ? lys_find_child(nullptr, mod, e->name.c_str(), 0, 0, 0) : nullptr;
    *not_in_schema = !e->schema;
    if (!e->schema) return invalid("module " + e->module + " has no top node " + e->name);
    return grpc::Status::OK;
}

grpc::Status check_keys(const Elem &e) {
    if (e.keys.empty()) return grpc::Status::OK;
    if (!e.schema) return grpc::Status::OK; // below a wildcard: checked by matching only
    if (e.schema->nodetype != LYS_LIST) return invalid("keys on " + e.name + ", which is not a list");
    // Only the key names are tested, not whether the set is complete: a list with some or none of
    // its keys passes and may match several entries.
    for (auto &[k, v] : e.keys) {
        const lysc_node *c = lys_find_child(e.schema, e.schema->module, k.c_str(), 0, 0, 0);
        if (!c || !(c->flags & LYS_KEY)) return invalid("'" + k + "' is not a key of " + e.name);
    }
    return grpc::Status::OK;
}

// Collects pointers into p, not copies, so the message must outlive the vector.
void append_elems(const ::gnmi::Path &p, std::vector<const ::gnmi::PathElem *> *out) {
    for (const auto &e : p.elem()) out->push_back(&e);
}

std::string elem_text(const Elem &e, bool qualify) {
    std::string s = "/" + (qualify && !e.module.empty() ? e.module + ":" : "") + e.name;
    for (auto &[k, v] : e.keys) s += "[" + k + "=" + v + "]";
    return s;
}

// "*" is settled before the schema is looked at, so it also takes opaque nodes, which a named
// element refuses. An empty module, as below a wildcard, matches the name in any module.
bool node_is(const lyd_node *n, const Elem &e) {
    if (e.name == "*") return true;
    if (!n->schema || e.name != n->schema->name) return false;
    if (!e.module.empty() && e.module != n->schema->module->name) return false;
    // Keys the path leaves out are not tested, so a list element without keys matches every entry
    // of that list.
    for (auto &[k, v] : e.keys) {
        if (v == "*") continue;
        const lyd_node *c = lyd_child(n);
        while (c && !(c->schema && (c->schema->flags & LYS_KEY) && k == c->schema->name)) c = c->next;
        if (!c || v != lyd_get_value(c)) return false;
    }
    return true;
}

void match_siblings(const lyd_node *first, const std::vector<Elem> &elems, size_t i,
                    std::set<const lyd_node *> *seen, std::vector<const lyd_node *> *out);

void match_node(const lyd_node *n, const std::vector<Elem> &elems, size_t i, std::set<const lyd_node *> *seen,
                std::vector<const lyd_node *> *out) {
    bool last = i + 1 == elems.size();
    // "..." is tried at every depth. For /a/.../c each child of a is first tested as c itself,
    // then its own children are tried with the same index i, so c is found at any level below a.
    // The recursion ends where lyd_child gives null.
    if (elems[i].name == "...") {
        if (last) { // the node and everything below it
            if (seen->insert(n).second) out->push_back(n);
            return;
        }
        match_node(n, elems, i + 1, seen, out);      // zero levels
        match_siblings(lyd_child(n), elems, i, seen, out); // one level more
        return;
    }
    if (!node_is(n, elems[i])) return;
    if (last) {
        // With two "..." in a path, different splits of the levels can reach the same node; seen
        // keeps it from being listed twice.
        if (seen->insert(n).second) out->push_back(n);
    } else {
        match_siblings(lyd_child(n), elems, i + 1, seen, out);
    }
}

void match_siblings(const lyd_node *first, const std::vector<Elem> &elems, size_t i,
                    std::set<const lyd_node *> *seen, std::vector<const lyd_node *> *out) {
    for (const lyd_node *n = first; n; n = n->next) match_node(n, elems, i, seen, out);
}

// The notifications' prefix of a request: its prefix as given, with the request's origin.
void echo_prefix(const ::gnmi::Path &prefix, ResolvedPath *out) {
    ::gnmi::Path &np = out->notification_prefix;
    np.set_target(out->target);
    np.set_origin(out->origin);
    for (const auto &e : prefix.elem()) {
        bool wild = is_wild(e.name());
        for (const auto &kv : e.key()) wild = wild || kv.second == "*";
        if (wild) { // a data node's path does not start with it: every path is whole
            np.clear_elem();
            return;
        }
        *np.add_elem() = e;
    }
    out->prefix_elems = size_t(prefix.elem_size());
}

} // namespace

grpc::Status resolve_path(const ly_ctx *ctx, const ::gnmi::Path &prefix, const ::gnmi::Path &path,
                          ResolvedPath *out) {
    *out = ResolvedPath{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // the old form of names is refused, not ignored
    bool old_form = !prefix.element().empty() || !path.element().empty();
#pragma GCC diagnostic pop
    if (old_form) return invalid("the deprecated element field is not supported: use elem");
    // with a prefix the origin is the prefix's alone
    if (!prefix.origin().empty() && !path.origin().empty())
        return invalid("an origin in both the prefix ('" + prefix.origin() + "') and the path ('" + path.origin() +
                       "'): give it in the prefix only");
    out->origin = !path.origin().empty() ? path.origin() : prefix.origin();
    out->target = !prefix.target().empty() ? prefix.target() : path.target();
    echo_prefix(prefix, out);
    std::vector<const ::gnmi::PathElem *> pe;
    append_elems(prefix, &pe);
    append_elems(path, &pe);
    if (pe.empty()) {
        if (!out->origin.empty() && out->origin != "openconfig")
            return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "origin '" + out->origin + "' is not served");
        out->text = "/";
        return grpc::Status::OK;
    }
    const lysc_node *parent = nullptr;
    std::string module;
    for (size_t i = 0; i < pe.size(); ++i) {
        Elem e;
        if (pe[i]->name().empty()) return invalid("an empty element name at position " + std::to_string(i));
        split_name(pe[i]->name(), &e.module, &e.name);
        if (e.name.empty() || (is_wild(e.name) && !e.module.empty()) || pe[i]->name().find('/') != std::string::npos)
            return invalid("malformed element name '" + pe[i]->name() + "'");
        for (const auto &[k, v] : pe[i]->key()) {
            if (k.empty() || v.empty()) return invalid("an empty key name or value in " + pe[i]->name());
            e.keys.emplace_back(k, v);
            if (v == "*") out->wildcard = true;
        }
        if (is_wild(e.name)) {
            if (i == 0) return invalid("a path may not start with a wildcard");
            if (!e.keys.empty()) return invalid("keys on a wildcard element");
            out->wildcard = true;
            parent = nullptr;
        } else if (i == 0) {
            if (grpc::Status s = resolve_root(ctx, out->origin, &e, &out->openconfig, &out->not_in_schema); !s.ok())
                return s;
            module = e.module;
            parent = e.schema;
        } else if (parent) {
            if (e.module.empty()) e.module = module;
            const lys_module *mod = ly_ctx_get_module_implemented(ctx, e.module.c_str());
            e.schema = mod ? lys_find_child(parent, mod, e.name.c_str(), 0, 0, 0) : nullptr;
            out->not_in_schema = !e.schema;
            if (!e.schema) return invalid("no node '" + pe[i]->name() + "' below " + out->text);
            module = e.module;
            parent = e.schema;
        } else {
            // below a wildcard: names are matched against the data only
        }
        if (grpc::Status s = check_keys(e); !s.ok()) return s;
        out->text += elem_text(e, i == 0 || pe[i]->name().find(':') != std::string::npos);
        out->elems.push_back(std::move(e));
    }
    return grpc::Status::OK;
}

lyd_node *path_filter(const ly_ctx *ctx, const ResolvedPath &p) {
    if (p.elems.empty()) return nullptr;
    // XML-form opaque nodes with their namespaces, as a NETCONF filter is parsed
    lyd_node *root = nullptr, *parent = nullptr;
    for (const Elem &e : p.elems) {
        if (e.name == "*" || e.name == "...") break; // the node above is selected whole
        const lys_module *m = ly_ctx_get_module_implemented(ctx, e.module.c_str());
        const char *ns = m ? m->ns : "";
        lyd_node *n = nullptr;
        if (lyd_new_opaq2(parent, ctx, e.name.c_str(), nullptr, nullptr, ns, &n) != LY_SUCCESS) break;
        if (!root) root = n;
        for (auto &[k, v] : e.keys)
            if (v != "*") lyd_new_opaq2(n, ctx, k.c_str(), v.c_str(), nullptr, ns, nullptr);
        parent = n;
    }
    return root;
}

std::string model_version(const lys_module *m) {
    if (m->parsed) {
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(m->parsed->exts, i) {
            const char *name = m->parsed->exts[i].name;
            const char *colon = name ? std::strchr(name, ':') : nullptr;
            if (colon && !std::strcmp(colon + 1, "openconfig-version") && m->parsed->exts[i].argument)
                return m->parsed->exts[i].argument;
        }
    }
    return m->revision ? m->revision : "";
}

grpc::Status use_models(const ly_ctx *ctx, const google::protobuf::RepeatedPtrField<::gnmi::ModelData> &models,
                        ResolvedPath *p) {
    p->models.clear();
    for (const ::gnmi::ModelData &m : models) {
        bool served = m.name() == yangedge::kOpenConfigModule || native_module(m.name());
        const lys_module *mod = served ? ly_ctx_get_module_implemented(ctx, m.name().c_str()) : nullptr;
        if (!mod)
            return invalid("use_models: the model '" + m.name() + "' is not served (Capabilities lists those served)");
        if (!m.organization().empty() && m.organization() != (mod->org ? mod->org : ""))
            return invalid("use_models: the model " + m.name() + " is served of organization '" +
                           (mod->org ? mod->org : "") + "', not '" + m.organization() + "'");
        if (!m.version().empty() && m.version() != model_version(mod))
            return invalid("use_models: the model " + m.name() + " is served in version " + model_version(mod) +
                           ", not " + m.version());
        p->models.push_back(m.name());
    }
    if (p->models.empty() || p->elems.empty()) return grpc::Status::OK;
    const std::string &root = p->elems.front().module;
    if (std::find(p->models.begin(), p->models.end(), root) == p->models.end())
        return invalid("the path " + p->text + " is in the model " + root + ", which use_models leaves out");
    return grpc::Status::OK;
}

std::vector<const lyd_node *> path_match(const lyd_node *data, const ResolvedPath &p) {
    std::vector<const lyd_node *> out;
    if (p.elems.empty()) {
        for (const lyd_node *n = data; n; n = n->next) {
            const char *mod = n->schema ? n->schema->module->name : "";
            if (p.models.empty() || std::find(p.models.begin(), p.models.end(), mod) != p.models.end())
                out.push_back(n);
        }
        return out;
    }
    std::set<const lyd_node *> seen;
    match_siblings(data, p.elems, 0, &seen, &out);
    return out;
}

void node_path(const lyd_node *n, ::gnmi::Path *out) {
    out->Clear();
    std::vector<const lyd_node *> chain;
    for (const lyd_node *c = n; c; c = lyd_parent(c)) chain.push_back(c);
    for (size_t i = chain.size(); i-- > 0;) {
        const lyd_node *c = chain[i];
        const lyd_node *up = lyd_parent(c);
        auto *e = out->add_elem();
        // OpenConfig models are written without module prefixes, as their clients write them
        bool qualify = (!up || !up->schema || up->schema->module != c->schema->module) &&
                       std::strncmp(c->schema->module->name, "openconfig-", 11) != 0;
        e->set_name(qualify ? std::string(c->schema->module->name) + ":" + c->schema->name : c->schema->name);
        if (c->schema->nodetype != LYS_LIST) continue;
        for (const lyd_node *k = lyd_child(c); k && k->schema && (k->schema->flags & LYS_KEY); k = k->next)
            (*e->mutable_key())[k->schema->name] = lyd_get_value(k);
    }
}

void set_notification_prefix(const ResolvedPath &p, ::gnmi::Notification *n) {
    const ::gnmi::Path &np = p.notification_prefix;
    if (np.target().empty() && np.origin().empty() && np.elem().empty()) n->clear_prefix();
    else *n->mutable_prefix() = np;
}

void strip_prefix(const ResolvedPath &p, ::gnmi::Path *path) {
    int n = int(std::min<size_t>(p.prefix_elems, size_t(path->elem_size())));
    if (n) path->mutable_elem()->DeleteSubrange(0, n);
}

std::string path_string(const ::gnmi::Path &p) {
    std::string s;
    for (const auto &e : p.elem()) {
        s += "/" + e.name();
        // Sorted so that equal paths give equal text: keys b=2 and a=1 print as "[a=1][b=2]".
        std::map<std::string, std::string> sorted(e.key().begin(), e.key().end());
        for (auto &[k, v] : sorted) s += "[" + k + "=" + v + "]";
    }
    return s.empty() ? "/" : s;
}

} // namespace octdev::gnmi

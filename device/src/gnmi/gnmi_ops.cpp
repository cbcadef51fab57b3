// Capabilities and Get of the gNMI front end.
#include "gnmi/gnmi_ops.hpp"

#include <cstring>

#include "gnmi/gnmi_encode.hpp"
#include "gnmi/gnmi_status.hpp"

namespace octdev::gnmi {

namespace {

// The models announced: the OpenConfig ones by their openconfig-version, the native ones by revision.
constexpr const char *kModels[] = {"openconfig-telemetry", "openconfig-telemetry-types",
                                   "Kelpa-NABEK-telemetry-model-driven-cfg", "Kelpa-NABEK-telemetry-model-driven-oper",
                                   "Kelpa-NABEK-PRIVATE-oc-telemetry-oper", "openconfig-interfaces",
                                   "ietf-interfaces", "openconfig-transport-types", "openconfig-platform-types",
                                   "octelemetry-interfaces"};

// Prefers the argument of the openconfig-version extension, then the revision, then an empty
// string.
std::string module_version(const lys_module *m) {
    if (m->parsed) {
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(m->parsed->exts, i) {
            const char *name = m->parsed->exts[i].name;
            // The prefix is chosen by the importing module, so only the part after the colon is
            // compared: "oc-ext:openconfig-version" matches on "openconfig-version".
            const char *colon = name ? std::strchr(name, ':') : nullptr;
            if (colon && !std::strcmp(colon + 1, "openconfig-version") && m->parsed->exts[i].argument)
                return m->parsed->exts[i].argument;
        }
    }
    return m->revision ? m->revision : "";
}

// Nodes without a schema do not count as configuration, so keep_state leaves them in place.
bool config_node(const lyd_node *n) { return n->schema && !(n->schema->flags & LYS_CONFIG_R); }

// Drops configuration that holds no state below it (keys of kept entries stay).
void keep_state(lyd_node *parent_first, lyd_node **first) {
    for (lyd_node *n = *first, *next; n; n = next) {
        // Read first because n may be freed below. State nodes are kept with their whole subtree.
        next = n->next;
        if (!config_node(n)) continue;
        if (n->schema && lysc_is_key(n->schema)) continue;
        lyd_node *child = lyd_child(n);
        // Children are pruned before their parent is judged. With a "config" and a "state"
        // container in a list entry, "config" loses its leaves and goes, while "state" stays and
        // keeps the entry.
        if (child) keep_state(n, &child);
        bool has_state = false;
        // Read again from n, since the pruning may have freed the former first child. What remains
        // besides keys is state or leads to it, so an entry left with only its keys is dropped.
        for (lyd_node *c = lyd_child(n); c; c = c->next)
            if (!(c->schema && lysc_is_key(c->schema))) has_state = true;
        if (!has_state) {
            // Moves the caller's head along before the node it points to is freed; it ends as null
            // when nothing is kept.
            if (n == *first) *first = n->next;
            lyd_free_tree(n);
        }
    }
    (void)parent_first;
}

} // namespace

grpc::Status check_extensions(const google::protobuf::RepeatedPtrField<::gnmi_ext::Extension> &ext) {
    if (ext.empty()) return grpc::Status::OK;
    // One extension is enough to refuse the request, so only the first is named in the message.
    const auto &e = ext[0];
    std::string kind = e.has_registered_ext()      ? "registered extension " + std::to_string(e.registered_ext().id())
                       : e.has_master_arbitration() ? "master arbitration"
                       : e.has_history()            ? "history"
                       : e.has_commit()             ? "commit confirmed"
                       : e.has_depth()              ? "depth"
                                                    : "unknown";
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "extensions are not supported (" + kind + ")");
}

void capabilities(const ly_ctx *ctx, ::gnmi::CapabilityResponse *resp) {
    for (const char *name : kModels) {
        // the interfaces' imports are in the context as imports only: their latest revision
        const lys_module *m = ly_ctx_get_module_implemented(ctx, name);
        if (!m) m = ly_ctx_get_module_latest(ctx, name);
        if (!m) continue;
        auto *md = resp->add_supported_models();
        md->set_name(m->name);
        md->set_organization(m->org ? m->org : "");
        md->set_version(module_version(m));
    }
    resp->add_supported_encodings(::gnmi::JSON_IETF);
    resp->add_supported_encodings(::gnmi::JSON);
    resp->add_supported_encodings(::gnmi::PROTO);
    resp->set_gnmi_version("0.10.0");
}

grpc::Status read_path(Device &dev, const ResolvedPath &p, DataKind kind, lyd_node **tree,
                       std::vector<const lyd_node *> *matches, int64_t at_ns) {
    *tree = nullptr;
    matches->clear();
    lyd_node *filter = path_filter(dev.ctx(), p);
    MaybeError e = dev.read(filter != nullptr, filter, kind != DataKind::Config, tree, at_ns);
    lyd_free_all(filter);
    if (e) return status_of(*e);
    if (kind == DataKind::State && *tree) {
        keep_state(nullptr, tree);
        if (*tree) *tree = lyd_first_sibling(*tree);
    }
    *matches = path_match(*tree, p);
    return grpc::Status::OK;
}

grpc::Status get(Device &dev, const ::gnmi::GetRequest &req, ::gnmi::GetResponse *resp) {
    if (grpc::Status s = check_extensions(req.extension()); !s.ok()) return s;
    if (grpc::Status s = check_encoding(req.encoding()); !s.ok()) return s;
    if (!req.use_models().empty())
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "use_models is not supported: every model is used");
    DataKind kind = req.type() == ::gnmi::GetRequest::CONFIG ? DataKind::Config
                    : req.type() == ::gnmi::GetRequest::ALL  ? DataKind::All
                                                             : DataKind::State;
    ::gnmi::Path root;
    for (int i = 0; i < std::max(1, req.path_size()); ++i) {
        const ::gnmi::Path &path = req.path_size() ? req.path(i) : root;
        ResolvedPath p;
        if (grpc::Status s = resolve_path(dev.ctx(), req.prefix(), path, &p); !s.ok()) return s;
        lyd_node *tree = nullptr;
        std::vector<const lyd_node *> matches;
        int64_t at = now_ns(); // the notification's timestamp is the time the values are of
        grpc::Status s = read_path(dev, p, kind, &tree, &matches, at);
        if (s.ok() && matches.empty()) s = grpc::Status(grpc::StatusCode::NOT_FOUND, "nothing at " + p.text);
        auto *n = resp->add_notification();
        n->set_timestamp(at);
        if (!p.target.empty()) n->mutable_prefix()->set_target(p.target);
        for (const lyd_node *m : matches) {
            if (!s.ok()) break;
            s = encode_node(m, req.encoding(), p.origin, n);
        }
        lyd_free_all(tree);
        if (!s.ok()) return s;
    }
    return grpc::Status::OK;
}

} // namespace octdev::gnmi

// The NETCONF operations' registration, the helpers they share, and the operations of
// sessions, schemas and subscriptions; reads and datastore operations have files of their own.
#include "netconf/dev_rpc.hpp"

#include <libnetconf2/netconf.h>
#include <libnetconf2/messages_server.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>

#include <cstring>
#include <string>

#include "core/dev_candidate.hpp"
#include "core/dev_confirm.hpp"
#include "core/dev_device.hpp"
#include "netconf/dev_monitoring.hpp"
#include "netconf/dev_nc_error.hpp"
#include "netconf/dev_notify.hpp"
#include "netconf/dev_rpc_util.hpp"
#include "netconf/dev_server.hpp"
#include "netconf/dev_xpath.hpp"

namespace octdev {

namespace rpc {

// The objects the operations act on, shared by the callbacks here and in the other rpc files.
// rpc_register fills it without a lock, so registration has to finish before a session is served.
Targets g;

// Looks among the direct children and returns the first whose name matches, whatever its module;
// null when there is none. The node still belongs to the request.
const lyd_node *param(const lyd_node *rpc, const char *name) {
    for (const lyd_node *c = lyd_child(rpc); c; c = c->next)
        if (!std::strcmp(LYD_NAME(c), name)) return c;
    return nullptr;
}

const char *param_value(const lyd_node *rpc, const char *name) {
    const lyd_node *p = param(rpc, name);
    return p ? lyd_get_value(p) : nullptr;
}

nc_server_reply *reply_error(const RpcError &e) {
    lyd_node *err = error_to_nc(g.dev->ctx(), e);
    return err ? nc_server_reply_err(err) : nullptr;
}

nc_server_reply *reply_or_ok(const MaybeError &e) { return e ? reply_error(*e) : nc_server_reply_ok(); }

// The reply whose output "data" holds value: a data tree or a string, owned (freed here
// when the reply cannot be built).
nc_server_reply *reply_any(const lyd_node *rpc, void *value, LYD_ANYDATA_VALUETYPE type) {
    lyd_node *output = nullptr;
    if (lyd_dup_single(rpc, nullptr, 0, &output) != LY_SUCCESS ||
        lyd_new_any(output, nullptr, "data", value, 1, type, 1, nullptr) != LY_SUCCESS) {
        if (type == LYD_ANYDATA_DATATREE)
            lyd_free_all(static_cast<lyd_node *>(value));
        else
            free(value);
        lyd_free_all(output);
        return reply_error(rpc_error(ErrTag::OpFailed, "", "cannot build the reply"));
    }
    return nc_server_reply_data(output, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

// The XML content of an anyxml parameter as a data tree: typed where the schema allows,
// opaque elsewhere (filters, value-less deletes), for the device to judge. libyang has
// already parsed it so with the request: that tree is used as it is (*owned stays null).
MaybeError parse_any(const lyd_node *any, const lyd_node **tree, lyd_node **owned) {
    *tree = nullptr;
    *owned = nullptr;
    auto *a = reinterpret_cast<const lyd_node_any *>(any);
    if (a->value_type == LYD_ANYDATA_DATATREE) {
        *tree = a->value.tree;
        return std::nullopt;
    }
    char *text = nullptr;
    if (lyd_any_value_str(any, &text) != LY_SUCCESS)
        return rpc_error(ErrTag::OpFailed, "", std::string("cannot read ") + LYD_NAME(any));
    MaybeError e;
    if (text && *text &&
        lyd_parse_data_mem(g.dev->ctx(), text, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, owned) != LY_SUCCESS) {
        const char *msg = ly_errmsg(g.dev->ctx());
        const char *path = ly_errpath(g.dev->ctx());
        e = rpc_error(ErrTag::InvalidValue, path ? path : "", msg ? msg : "cannot parse the content");
    }
    free(text);
    *tree = *owned;
    return e;
}

// A filter without a type attribute counts as a subtree filter; with one, the exact value xpath
// makes the difference.
bool is_xpath_filter(const lyd_node *filter) {
    for (const lyd_meta *m = filter->meta; m; m = m->next)
        if (!std::strcmp(m->name, "type")) return !std::strcmp(lyd_get_meta_value(m), "xpath");
    return false;
}

// The datastore a parameter (target, source) names: running, candidate, startup, or "config"
// for an inline configuration; "" when it names none.
std::string datastore_of(const lyd_node *rpc, const char *name) {
    // The answer is the name of the parameter's first child: a target that holds a candidate
    // element gives "candidate", a missing or childless target gives "".
    const lyd_node *p = param(rpc, name);
    const lyd_node *c = p ? lyd_child(p) : nullptr;
    return c ? LYD_NAME(c) : "";
}

MaybeError only_running_or_candidate(const std::string &ds) {
    if (ds == "running" || ds == "candidate") return std::nullopt;
    if (ds.empty()) { // target or source left out: a mandatory element is missing
        RpcError e = rpc_error(ErrTag::MissingElem, "", "no datastore named: running or candidate");
        e.type = ErrType::Prot;
        return e;
    }
    return rpc_error(ErrTag::OpNotSupported, "", "datastore " + (ds.empty() ? std::string("(none)") : ds) +
                                                      ": the device has running and candidate only");
}

Author author_of(nc_session *s) {
    Author a = author_netconf(nc_session_get_id(s));
    g.mon->session_info(a.session, &a.user, &a.source);
    return a;
}

} // namespace rpc

namespace {

using namespace rpc;

nc_server_reply *rpc_kill_session(lyd_node *rpc, nc_session *s) {
    const char *v = param_value(rpc, "session-id");
    uint32_t sid = v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
    uint32_t self = nc_session_get_id(s);
    if (sid == self)
        return reply_error(rpc_error(ErrTag::InvalidValue, "", "a session cannot kill itself; use close-session"));
    if (!server_kill_session(sid, self))
        return reply_error(rpc_error(ErrTag::InvalidValue, "", "no session " + std::to_string(sid)));
    g.dev->session_ended(sid);
    g.cand->session_ended(sid);
    return nc_server_reply_ok();
}

nc_server_reply *rpc_close_session(lyd_node *, nc_session *s) {
    // the lock goes with the session at once, before the client can send anything else
    g.dev->session_ended(nc_session_get_id(s));
    nc_session_set_term_reason(s, NC_SESSION_TERM_CLOSED);
    return nc_server_reply_ok();
}

// The formats get-schema serves: each module and submodule in YANG and in YIN, as libyang
// prints them. A format left out means YANG.
struct SchemaFormat {
    const char *identity;
    LYS_OUTFORMAT out;
};
constexpr SchemaFormat kSchemaFormats[] = {{"yang", LYS_OUT_YANG}, {"yin", LYS_OUT_YIN}};

// The identity name of a format parameter (an identityref of any module), "yang" when absent.
std::string format_name(const lyd_node *p) {
    if (!p) return "yang";
    const lyd_value &v = reinterpret_cast<const lyd_node_term *>(p)->value;
    // An identity of the same name in another module must not pass for yang or yin, so it turns
    // into "", which no row of kSchemaFormats matches.
    if (v.realtype && v.realtype->basetype == LY_TYPE_IDENT && v.ident)
        return std::string(v.ident->module->name) == "ietf-netconf-monitoring" ? v.ident->name : "";
    return lyd_get_value(p);
}

// The module or submodule of that name: of that revision, or the only one in the context.
MaybeError find_schema(const char *id, const char *version, const lys_module **mod, const lysp_submodule **sub) {
    *mod = nullptr;
    *sub = nullptr;
    std::string what = std::string(id) + (version && *version ? std::string("@") + version : "");
    int found = 0;
    uint32_t idx = 0;
    while (const lys_module *m = ly_ctx_get_module_iter(g.dev->ctx(), &idx)) {
        if (!std::strcmp(m->name, id) && (!version || !std::strcmp(version, m->revision ? m->revision : ""))) {
            *mod = m;
            ++found;
        }
        if (!m->parsed) continue;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(m->parsed->includes, i) {
            const lysp_submodule *s = m->parsed->includes[i].submodule;
            const char *rev = s && s->revs ? s->revs[0].date : "";
            if (s && !std::strcmp(s->name, id) && (!version || !std::strcmp(version, rev)) && s != *sub) {
                *sub = s;
                ++found;
            }
        }
    }
    if (found == 0) return rpc_error(ErrTag::InvalidValue, "", "no schema " + what);
    if (found > 1) {
        RpcError e = rpc_error(ErrTag::OpFailed, "", "several revisions of " + what + ": name the version");
        e.app_tag = "data-not-unique";
        return e;
    }
    return std::nullopt;
}

LY_ERR print_submodule(char **text, const lysp_submodule *sub, LYS_OUTFORMAT format) {
    ly_out *out = nullptr;
    if (ly_out_new_memory(text, 0, &out) != LY_SUCCESS) return LY_EMEM;
    LY_ERR e = lys_print_submodule(out, sub, format, 0, 0);
    // On failure the last argument makes ly_out_free release the buffer too, and *text is nulled
    // because it would point at freed memory. On success the buffer stays and becomes the caller's
    // to free.
    ly_out_free(out, nullptr, e != LY_SUCCESS);
    if (e != LY_SUCCESS) *text = nullptr;
    return e;
}

nc_server_reply *rpc_get_schema(lyd_node *rpc, nc_session *) {
    const char *id = param_value(rpc, "identifier");
    if (!id) return reply_error(rpc_error(ErrTag::MissingElem, "", "get-schema without identifier"));
    std::string format = format_name(param(rpc, "format"));
    const SchemaFormat *fmt = nullptr;
    for (const SchemaFormat &f : kSchemaFormats)
        if (format == f.identity) fmt = &f;
    if (!fmt)
        return reply_error(rpc_error(ErrTag::InvalidValue, "", std::string("schema ") + id + " is not served in format " +
                                                                   (format.empty() ? lyd_get_value(param(rpc, "format"))
                                                                                   : format) +
                                                                   ": only yang and yin"));
    const lys_module *mod = nullptr;
    const lysp_submodule *sub = nullptr;
    if (MaybeError e = find_schema(id, param_value(rpc, "version"), &mod, &sub)) return reply_error(*e);
    char *text = nullptr;
    LY_ERR pe = sub ? print_submodule(&text, sub, fmt->out) : lys_print_mem(&text, mod, fmt->out, 0);
    if (pe != LY_SUCCESS || !text)
        return reply_error(rpc_error(ErrTag::OpFailed, "", std::string("cannot print schema ") + id));
    return reply_any(rpc, text, LYD_ANYDATA_STRING);
}

// create-subscription on the NETCONF stream, without replay.
nc_server_reply *rpc_create_subscription(lyd_node *rpc, nc_session *s) {
    const char *stream = param_value(rpc, "stream");
    if (stream && std::strcmp(stream, "NETCONF"))
        return reply_error(rpc_error(ErrTag::InvalidValue, "", std::string("no stream ") + stream +
                                                                   ": the device has only the NETCONF stream"));
    if (param(rpc, "startTime"))
        return reply_error(rpc_error(ErrTag::OpNotSupported, "", "replay is not offered: subscribe without startTime"));
    if (param(rpc, "stopTime"))
        return reply_error(rpc_error(ErrTag::MissingElem, "", "stopTime needs startTime"));
    const lyd_node *filter = param(rpc, "filter");
    lyd_node *owned = nullptr;
    std::string xpath;
    if (filter && is_xpath_filter(filter)) {
        if (MaybeError e = xpath_select_of(filter, &xpath)) return reply_error(*e);
    } else if (filter) {
        const lyd_node *tree = nullptr;
        if (MaybeError e = parse_any(filter, &tree, &owned)) return reply_error(*e);
        if (tree && !owned && lyd_dup_siblings(tree, nullptr, LYD_DUP_RECURSIVE, &owned) != LY_SUCCESS)
            return reply_error(rpc_error(ErrTag::OpFailed, "", "cannot keep the filter"));
        if (!owned) return reply_error(rpc_error(ErrTag::InvalidValue, "", "an empty filter selects nothing"));
    }
    return reply_or_ok(g.notifier->subscribe(s, owned, xpath));
}

} // namespace

// The setters return 0 on success, and the chain stops at the first failure. Explicit is the basic
// with-defaults mode; the flags add the further modes a client may ask for.
bool rpc_capabilities() {
    return !nc_server_set_capability("urn:ietf:params:netconf:capability:notification:1.0") &&
           !nc_server_set_capability("urn:ietf:params:netconf:capability:interleave:1.0") &&
           !nc_server_set_capab_withdefaults(NC_WD_EXPLICIT, NC_WD_ALL | NC_WD_ALL_TAG | NC_WD_TRIM);
}

// Stops at the first path that ctx does not know, for example because its module is not loaded.
// Rows before it keep their callbacks, so after false the context may be half set up.
bool rpc_register(ly_ctx *ctx, Device *dev, Candidate *cand, ConfirmedCommit *confirm, Monitoring *mon,
                  Notifier *notifier) {
    rpc::g = rpc::Targets{dev, cand, confirm, mon, notifier};
    const struct {
        const char *path;
        nc_rpc_clb cb;
    } table[] = {
        {"/ietf-netconf:get", rpc::get},
        {"/ietf-netconf:get-config", rpc::get_config},
        {"/ietf-netconf:edit-config", rpc::edit_config},
        {"/ietf-netconf:validate", rpc::validate},
        {"/ietf-netconf:lock", rpc::lock},
        {"/ietf-netconf:unlock", rpc::unlock},
        {"/ietf-netconf:kill-session", rpc_kill_session},
        {"/ietf-netconf:copy-config", rpc::copy_config},
        {"/ietf-netconf:commit", rpc::commit},
        {"/ietf-netconf:discard-changes", rpc::discard_changes},
        {"/ietf-netconf:cancel-commit", rpc::cancel_commit},
        {"/ietf-netconf:close-session", rpc_close_session},
        {"/ietf-netconf-monitoring:get-schema", rpc_get_schema},
        {"/octelemetry-netconf-notification:create-subscription", rpc_create_subscription},
    };
    for (auto &t : table) {
        const lysc_node *n = lys_find_path(ctx, nullptr, t.path, 0);
        if (!n) return false;
        // libnetconf2 takes an operation's callback from the priv pointer of its schema node, so
        // nothing else may be stored there. The lookup returns a const node, hence the cast.
        const_cast<lysc_node *>(n)->priv = reinterpret_cast<void *>(t.cb);
    }
    return true;
}

} // namespace octdev

#include "netconf/dev_rpc.hpp"

#include <libnetconf2/netconf.h>
#include <libnetconf2/messages_server.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>

#include <cstring>
#include <string>

#include "core/dev_device.hpp"
#include "core/dev_filter.hpp"
#include "netconf/dev_monitoring.hpp"
#include "netconf/dev_server.hpp"

namespace octdev {

namespace {

Device *g_dev = nullptr;
Monitoring *g_mon = nullptr;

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
    lyd_node *err = error_to_nc(g_dev->ctx(), e);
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
        return reply_error(rpc_error(NC_ERR_OP_FAILED, "", "cannot build the reply"));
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
        return rpc_error(NC_ERR_OP_FAILED, "", std::string("cannot read ") + LYD_NAME(any));
    MaybeError e;
    if (text && *text &&
        lyd_parse_data_mem(g_dev->ctx(), text, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, owned) != LY_SUCCESS) {
        const char *msg = ly_errmsg(g_dev->ctx());
        const char *path = ly_errpath(g_dev->ctx());
        e = rpc_error(NC_ERR_INVALID_VALUE, path ? path : "", msg ? msg : "cannot parse the content");
    }
    free(text);
    *tree = *owned;
    return e;
}

bool is_xpath_filter(const lyd_node *filter) {
    for (const lyd_meta *m = filter->meta; m; m = m->next)
        if (!std::strcmp(m->name, "type")) return !std::strcmp(lyd_get_meta_value(m), "xpath");
    return false;
}

// The front end's own state (sessions, schemas, the YANG library) as the filter selects it.
MaybeError add_monitoring(bool has_filter, const lyd_node *filter, lyd_node **data) {
    if (!Monitoring::wanted(has_filter, filter)) return std::nullopt;
    lyd_node *mon = g_mon->build(g_dev->ctx(), {{"running", g_dev->lock_holder()}});
    if (!mon) {
        const char *msg = ly_errmsg(g_dev->ctx());
        return rpc_error(NC_ERR_OP_FAILED, "", std::string("cannot build the monitoring data") + (msg ? std::string(": ") + msg : ""));
    }
    lyd_node *sel = mon;
    if (has_filter) {
        sel = nullptr;
        bool ok = filter_apply(filter, mon, &sel);
        lyd_free_all(mon);
        if (!ok) {
            lyd_free_all(sel);
            return rpc_error(NC_ERR_OP_FAILED, "", "cannot build the reply");
        }
    }
    if (sel && *data) lyd_insert_sibling(*data, sel, data);
    else if (sel) *data = sel;
    return std::nullopt;
}

nc_server_reply *do_read(lyd_node *rpc, bool with_state) {
    const lyd_node *filter = param(rpc, "filter");
    const lyd_node *ftree = nullptr;
    lyd_node *owned = nullptr;
    if (filter) {
        if (is_xpath_filter(filter))
            return reply_error(rpc_error(NC_ERR_OP_NOT_SUPPORTED, "", "xpath filters are not supported"));
        if (MaybeError e = parse_any(filter, &ftree, &owned)) return reply_error(*e);
    }
    lyd_node *data = nullptr;
    MaybeError e = g_dev->read(filter != nullptr, ftree, with_state, &data);
    if (!e && with_state) e = add_monitoring(filter != nullptr, ftree, &data);
    lyd_free_all(owned);
    if (e) {
        lyd_free_all(data);
        return reply_error(*e);
    }
    // printed here into memory at once: libnetconf2 would print the tree piece by piece
    // into its session buffer, which takes about twice as long for a large reply
    char *text = nullptr;
    LY_ERR pe = data ? lyd_print_mem(&text, data, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK) : LY_SUCCESS;
    lyd_free_all(data);
    if (pe != LY_SUCCESS) return reply_error(rpc_error(NC_ERR_OP_FAILED, "", "cannot print the reply"));
    return reply_any(rpc, text, LYD_ANYDATA_XML);
}

nc_server_reply *rpc_get(lyd_node *rpc, nc_session *) { return do_read(rpc, true); }

nc_server_reply *rpc_get_config(lyd_node *rpc, nc_session *) { return do_read(rpc, false); }

nc_server_reply *rpc_edit_config(lyd_node *rpc, nc_session *s) {
    EditOptions opt;
    if (const char *d = param_value(rpc, "default-operation")) op_parse(d, &opt.default_op);
    if (const char *t = param_value(rpc, "test-option")) opt.test_only = !std::strcmp(t, "test-only");
    if (const char *eo = param_value(rpc, "error-option"); eo && !std::strcmp(eo, "continue-on-error"))
        return reply_error(rpc_error(NC_ERR_OP_NOT_SUPPORTED, "", "error-option continue-on-error is not supported: "
                                                                  "an edit is applied whole or not at all"));
    const lyd_node *config = param(rpc, "config");
    if (!config) return reply_error(rpc_error(NC_ERR_MISSING_ELEM, "", "edit-config without config"));
    const lyd_node *tree = nullptr;
    lyd_node *owned = nullptr;
    if (MaybeError e = parse_any(config, &tree, &owned)) return reply_error(*e);
    MaybeError e = g_dev->edit(nc_session_get_id(s), tree, opt);
    lyd_free_all(owned);
    return reply_or_ok(e);
}

nc_server_reply *rpc_validate(lyd_node *rpc, nc_session *) {
    const lyd_node *source = param(rpc, "source");
    const lyd_node *config = source ? param(source, "config") : nullptr;
    if (!config) return reply_or_ok(g_dev->validate_running());
    const lyd_node *tree = nullptr;
    lyd_node *owned = nullptr;
    if (MaybeError e = parse_any(config, &tree, &owned)) return reply_error(*e);
    MaybeError e = g_dev->validate_config(tree);
    lyd_free_all(owned);
    return reply_or_ok(e);
}

nc_server_reply *rpc_lock(lyd_node *, nc_session *s) {
    MaybeError e = g_dev->lock(nc_session_get_id(s));
    if (!e) g_mon->lock_changed("running", nc_session_get_id(s));
    return reply_or_ok(e);
}

nc_server_reply *rpc_unlock(lyd_node *, nc_session *s) { return reply_or_ok(g_dev->unlock(nc_session_get_id(s))); }

nc_server_reply *rpc_kill_session(lyd_node *rpc, nc_session *s) {
    const char *v = param_value(rpc, "session-id");
    uint32_t sid = v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
    uint32_t self = nc_session_get_id(s);
    if (sid == self)
        return reply_error(rpc_error(NC_ERR_INVALID_VALUE, "", "a session cannot kill itself; use close-session"));
    if (!server_kill_session(sid, self))
        return reply_error(rpc_error(NC_ERR_INVALID_VALUE, "", "no session " + std::to_string(sid)));
    g_dev->session_ended(sid);
    return nc_server_reply_ok();
}

nc_server_reply *rpc_close_session(lyd_node *, nc_session *s) {
    // the lock goes with the session at once, before the client can send anything else
    g_dev->session_ended(nc_session_get_id(s));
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
    while (const lys_module *m = ly_ctx_get_module_iter(g_dev->ctx(), &idx)) {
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
    if (found == 0) return rpc_error(NC_ERR_INVALID_VALUE, "", "no schema " + what);
    if (found > 1) {
        RpcError e = rpc_error(NC_ERR_OP_FAILED, "", "several revisions of " + what + ": name the version");
        e.app_tag = "data-not-unique";
        return e;
    }
    return std::nullopt;
}

LY_ERR print_submodule(char **text, const lysp_submodule *sub, LYS_OUTFORMAT format) {
    ly_out *out = nullptr;
    if (ly_out_new_memory(text, 0, &out) != LY_SUCCESS) return LY_EMEM;
    LY_ERR e = lys_print_submodule(out, sub, format, 0, 0);
    ly_out_free(out, nullptr, e != LY_SUCCESS);
    if (e != LY_SUCCESS) *text = nullptr;
    return e;
}

nc_server_reply *rpc_get_schema(lyd_node *rpc, nc_session *) {
    const char *id = param_value(rpc, "identifier");
    if (!id) return reply_error(rpc_error(NC_ERR_MISSING_ELEM, "", "get-schema without identifier"));
    std::string format = format_name(param(rpc, "format"));
    const SchemaFormat *fmt = nullptr;
    for (const SchemaFormat &f : kSchemaFormats)
        if (format == f.identity) fmt = &f;
    if (!fmt)
        return reply_error(rpc_error(NC_ERR_INVALID_VALUE, "", std::string("schema ") + id + " is not served in format " +
                                                                   (format.empty() ? lyd_get_value(param(rpc, "format"))
                                                                                   : format) +
                                                                   ": only yang and yin"));
    const lys_module *mod = nullptr;
    const lysp_submodule *sub = nullptr;
    if (MaybeError e = find_schema(id, param_value(rpc, "version"), &mod, &sub)) return reply_error(*e);
    char *text = nullptr;
    LY_ERR pe = sub ? print_submodule(&text, sub, fmt->out) : lys_print_mem(&text, mod, fmt->out, 0);
    if (pe != LY_SUCCESS || !text)
        return reply_error(rpc_error(NC_ERR_OP_FAILED, "", std::string("cannot print schema ") + id));
    return reply_any(rpc, text, LYD_ANYDATA_STRING);
}

} // namespace

bool rpc_register(ly_ctx *ctx, Device *dev, Monitoring *mon) {
    g_dev = dev;
    g_mon = mon;
    const struct {
        const char *path;
        nc_rpc_clb cb;
    } table[] = {
        {"/ietf-netconf:get", rpc_get},
        {"/ietf-netconf:get-config", rpc_get_config},
        {"/ietf-netconf:edit-config", rpc_edit_config},
        {"/ietf-netconf:validate", rpc_validate},
        {"/ietf-netconf:lock", rpc_lock},
        {"/ietf-netconf:unlock", rpc_unlock},
        {"/ietf-netconf:kill-session", rpc_kill_session},
        {"/ietf-netconf:close-session", rpc_close_session},
        {"/ietf-netconf-monitoring:get-schema", rpc_get_schema},
    };
    for (auto &t : table) {
        const lysc_node *n = lys_find_path(ctx, nullptr, t.path, 0);
        if (!n) return false;
        const_cast<lysc_node *>(n)->priv = reinterpret_cast<void *>(t.cb);
    }
    return true;
}

} // namespace octdev

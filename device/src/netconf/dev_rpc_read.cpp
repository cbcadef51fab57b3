// get and get-config: the selection (subtree or XPath), the datastore read, the front end's
// monitoring data, with-defaults, and the printed reply.
#include <libnetconf2/netconf.h>
#include <libnetconf2/messages_server.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>

#include <cstring>
#include <string>

#include "core/dev_candidate.hpp"
#include "core/dev_device.hpp"
#include "core/dev_filter.hpp"
#include "netconf/dev_monitoring.hpp"
#include "netconf/dev_rpc_util.hpp"
#include "netconf/dev_sideband.hpp"
#include "netconf/dev_withdefaults.hpp"
#include "netconf/dev_xpath.hpp"

namespace octdev::rpc {

namespace {

// The front end's own state (sessions, schemas, the YANG library) as the filter selects it.
MaybeError add_monitoring(bool has_filter, const lyd_node *filter, lyd_node **data) {
    if (!Monitoring::wanted(has_filter, filter)) return std::nullopt;
    lyd_node *mon = g.mon->build(g.dev->ctx(), {{"running", g.dev->lock_holder()}, {"candidate", g.cand->lock_holder()}});
    if (!mon) {
        const char *msg = ly_errmsg(g.dev->ctx());
        return rpc_error(ErrTag::OpFailed, "", std::string("cannot build the monitoring data") + (msg ? std::string(": ") + msg : ""));
    }
    lyd_node *sel = mon;
    if (has_filter) {
        sel = nullptr;
        bool ok = filter_apply(filter, mon, &sel);
        lyd_free_all(mon);
        if (!ok) {
            lyd_free_all(sel);
            return rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
        }
    }
    if (sel && *data) lyd_insert_sibling(*data, sel, data);
    else if (sel) *data = sel;
    return std::nullopt;
}

// The reply of a read: data printed here into memory at once (libnetconf2 would print the
// tree piece by piece into its session buffer, which takes about twice as long for a large
// reply). Frees data.
nc_server_reply *reply_data(lyd_node *rpc, lyd_node *data, NC_WD_MODE wd) {
    char *text = nullptr;
    uint32_t flags = LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK | wd_print_flags(wd);
    LY_ERR pe = data ? lyd_print_mem(&text, data, LYD_XML, flags) : LY_SUCCESS;
    lyd_free_all(data);
    if (pe != LY_SUCCESS) return reply_error(rpc_error(ErrTag::OpFailed, "", "cannot print the reply"));
    if (text && wd == NC_WD_ALL_TAG) {
        char *tagged = strdup(wd_tag_namespace(text).c_str());
        free(text);
        if (!tagged) return reply_error(rpc_error(ErrTag::OpFailed, "", "cannot print the reply"));
        text = tagged;
    }
    return reply_any(rpc, text, LYD_ANYDATA_XML);
}

// What a get or get-config selects: a subtree filter, or an XPath expression with the subtree
// filter that pre-selects for it (none: read everything).
struct Selection {
    bool has_filter = false;
    const lyd_node *subtree = nullptr;
    lyd_node *owned = nullptr;
    std::string xpath;
    ~Selection() { lyd_free_all(owned); }
};

MaybeError selection_of(const lyd_node *filter, Selection *sel) {
    if (!filter) return std::nullopt;
    if (!is_xpath_filter(filter)) {
        sel->has_filter = true;
        return parse_any(filter, &sel->subtree, &sel->owned);
    }
    if (MaybeError e = xpath_select_of(filter, &sel->xpath)) return e;
    std::string pre = xpath_prefilter(g.dev->ctx(), sel->xpath);
    if (!pre.empty() && lyd_parse_data_mem(g.dev->ctx(), pre.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0,
                                           &sel->owned) == LY_SUCCESS) {
        sel->has_filter = true;
        sel->subtree = sel->owned;
    }
    return std::nullopt;
}

// Selects from data (already selected by the subtree filter) what the XPath expression and
// the default nodes of the mode add or take. Frees data on failure.
MaybeError finish_selection(const Selection &sel, NC_WD_MODE wd, bool with_state, lyd_node **data) {
    bool defaults = wd_needs_defaults(wd);
    if (defaults && !wd_add_defaults(*data, with_state)) return rpc_error(ErrTag::OpFailed, "", "cannot add the defaults");
    lyd_node *out = nullptr;
    MaybeError e;
    if (!sel.xpath.empty()) {
        e = xpath_select(sel.xpath, *data, &out);
    } else if (defaults && sel.has_filter) {
        // the defaults the filter selects, and no others
        if (!filter_apply(sel.subtree, *data, &out)) e = rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
    } else {
        return std::nullopt;
    }
    lyd_free_all(*data);
    *data = e ? nullptr : out;
    if (e) lyd_free_all(out);
    return e;
}

// A read of running in the explicit defaults mode by a subtree filter (or none), printed
// straight from the datastore (what the filter keeps whole is not copied) and, for a session
// of the transport, sent beside libnetconf2's reply (sideband).
nc_server_reply *read_printed(lyd_node *rpc, const Selection &sel, bool with_state, nc_session *session) {
    XmlPrinter out;
    MaybeError e = g.dev->read_xml(sel.has_filter, sel.subtree, with_state, out);
    if (!e && with_state && Monitoring::wanted(sel.has_filter, sel.subtree)) {
        lyd_node *mon = nullptr;
        e = add_monitoring(false, nullptr, &mon);
        if (!e && !(sel.has_filter ? filter_print(sel.subtree, mon, out) : (out.siblings(mon), out.ok())))
            e = rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
        lyd_free_all(mon);
    }
    if (e) return reply_error(*e);
    size_t len = out.size();
    char *text = out.release();
    if (!text) return reply_error(rpc_error(ErrTag::OpFailed, "", "cannot print the reply"));
    if (len && session && sideband::put(nc_session_get_id(session), text, len)) {
        text = strdup(sideband::marker().c_str());
        if (!text) return reply_error(rpc_error(ErrTag::OpFailed, "", "cannot print the reply"));
    } else if (!len) {
        free(text);
        text = nullptr;
    }
    return reply_any(rpc, text, LYD_ANYDATA_XML);
}

nc_server_reply *do_read(lyd_node *rpc, bool with_state, nc_session *session) {
    Selection sel;
    if (MaybeError e = selection_of(param(rpc, "filter"), &sel)) return reply_error(*e);
    NC_WD_MODE wd = wd_mode_of(rpc);
    std::string source = with_state ? "running" : datastore_of(rpc, "source");
    if (MaybeError e = only_running_or_candidate(source)) return reply_error(*e);
    if (source == "running" && sel.xpath.empty() && wd == NC_WD_EXPLICIT) return read_printed(rpc, sel, with_state, session);
    lyd_node *data = nullptr;
    MaybeError e = source == "candidate" ? g.cand->read(sel.has_filter, sel.subtree, &data)
                                         : g.dev->read(sel.has_filter, sel.subtree, with_state, &data);
    if (!e && with_state) e = add_monitoring(sel.has_filter, sel.subtree, &data);
    if (!e) e = finish_selection(sel, wd, with_state, &data);
    if (e) {
        lyd_free_all(data);
        return reply_error(*e);
    }
    return reply_data(rpc, data, wd);
}

} // namespace

nc_server_reply *get(lyd_node *rpc, nc_session *s) { return do_read(rpc, true, s); }

nc_server_reply *get_config(lyd_node *rpc, nc_session *s) { return do_read(rpc, false, s); }


} // namespace octdev::rpc

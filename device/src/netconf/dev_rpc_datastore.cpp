// The datastore operations: edit-config, validate, lock and unlock of running and candidate,
// copy-config, commit (also confirmed), cancel-commit, discard-changes.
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
#include "netconf/dev_rpc_util.hpp"

namespace octdev::rpc {

nc_server_reply *edit_config(lyd_node *rpc, nc_session *s) {
    EditOptions opt;
    if (const char *d = param_value(rpc, "default-operation")) op_parse(d, &opt.default_op);
    if (const char *t = param_value(rpc, "test-option")) opt.test_only = !std::strcmp(t, "test-only");
    if (const char *eo = param_value(rpc, "error-option"); eo && !std::strcmp(eo, "continue-on-error"))
        return reply_error(rpc_error(ErrTag::OpNotSupported, "", "error-option continue-on-error is not supported: "
                                                                  "an edit is applied whole or not at all"));
    std::string target = datastore_of(rpc, "target");
    if (MaybeError e = only_running_or_candidate(target)) return reply_error(*e);
    const lyd_node *config = param(rpc, "config");
    if (!config) return reply_error(rpc_error(ErrTag::MissingElem, "", "edit-config without config"));
    const lyd_node *tree = nullptr;
    lyd_node *owned = nullptr;
    if (MaybeError e = parse_any(config, &tree, &owned)) return reply_error(*e);
    uint32_t sid = nc_session_get_id(s);
    MaybeError e = target == "candidate" ? g.cand->edit(sid, tree, opt.default_op, opt.test_only)
                                         : g.dev->edit(author_of(s), tree, opt);
    lyd_free_all(owned);
    return reply_or_ok(e);
}

nc_server_reply *validate(lyd_node *rpc, nc_session *) {
    std::string source = datastore_of(rpc, "source");
    if (source == "candidate") return reply_or_ok(g.cand->validate());
    const lyd_node *p = param(rpc, "source");
    const lyd_node *config = p ? param(p, "config") : nullptr;
    // Running, a missing source and unsupported names come through here. The check refuses the
    // last two, which leaves running; candidate was answered above.
    if (!config) {
        if (MaybeError e = only_running_or_candidate(source)) return reply_error(*e);
        return reply_or_ok(g.dev->validate_running());
    }
    const lyd_node *tree = nullptr;
    lyd_node *owned = nullptr;
    if (MaybeError e = parse_any(config, &tree, &owned)) return reply_error(*e);
    MaybeError e = g.dev->validate_config(tree);
    lyd_free_all(owned);
    return reply_or_ok(e);
}

nc_server_reply *lock(lyd_node *rpc, nc_session *s) {
    std::string target = datastore_of(rpc, "target");
    if (MaybeError e = only_running_or_candidate(target)) return reply_error(*e);
    uint32_t sid = nc_session_get_id(s);
    MaybeError e = target == "candidate" ? g.cand->lock(sid) : g.dev->lock(sid);
    // Monitoring hears of the lock after it was granted, so a refused request is not reported as
    // one.
    if (!e) g.mon->lock_changed(target.c_str(), sid);
    return reply_or_ok(e);
}

nc_server_reply *unlock(lyd_node *rpc, nc_session *s) {
    std::string target = datastore_of(rpc, "target");
    if (MaybeError e = only_running_or_candidate(target)) return reply_error(*e);
    uint32_t sid = nc_session_get_id(s);
    return reply_or_ok(target == "candidate" ? g.cand->unlock(sid) : g.dev->unlock(sid));
}

// copy-config between running and candidate, or of an inline configuration to the candidate.
nc_server_reply *copy_config(lyd_node *rpc, nc_session *s) {
    std::string target = datastore_of(rpc, "target"), source = datastore_of(rpc, "source");
    uint32_t sid = nc_session_get_id(s);
    if (target == "candidate" && source == "running") return reply_or_ok(g.cand->discard(sid));
    if (target == "running" && source == "candidate") return reply_or_ok(g.confirm->commit(author_of(s), CommitRequest{}));
    if (target == "candidate" && source == "config") {
        const lyd_node *p = param(rpc, "source");
        const lyd_node *tree = nullptr;
        lyd_node *owned = nullptr;
        if (MaybeError e = parse_any(param(p, "config"), &tree, &owned)) return reply_error(*e);
        MaybeError e = g.cand->replace(sid, tree);
        lyd_free_all(owned);
        return reply_or_ok(e);
    }
    if (target == source)
        return reply_error(rpc_error(ErrTag::InvalidValue, "", "copy-config of " + target + " onto itself"));
    return reply_error(rpc_error(ErrTag::OpNotSupported, "", "copy-config from " + source + " to " + target +
                                                              ": the device copies running <-> candidate and a "
                                                              "configuration to candidate"));
}

nc_server_reply *commit(lyd_node *rpc, nc_session *s) {
    CommitRequest r;
    r.confirmed = param(rpc, "confirmed") != nullptr;
    if (const char *t = param_value(rpc, "confirm-timeout")) r.timeout_s = static_cast<uint32_t>(std::strtoul(t, nullptr, 10));
    if (const char *p = param_value(rpc, "persist")) r.persist = p;
    if (const char *p = param_value(rpc, "persist-id")) r.persist_id = p;
    if (!r.confirmed && param(rpc, "confirm-timeout"))
        return reply_error(rpc_error(ErrTag::InvalidValue, "", "confirm-timeout without confirmed"));
    if (!r.confirmed && r.persist) return reply_error(rpc_error(ErrTag::InvalidValue, "", "persist without confirmed"));
    return reply_or_ok(g.confirm->commit(author_of(s), r));
}

// Without persist-id, id stays empty and the session id alone tells cancel() who asks.
nc_server_reply *cancel_commit(lyd_node *rpc, nc_session *s) {
    std::optional<std::string> id;
    if (const char *p = param_value(rpc, "persist-id")) id = p;
    return reply_or_ok(g.confirm->cancel(nc_session_get_id(s), id));
}

nc_server_reply *discard_changes(lyd_node *, nc_session *s) {
    return reply_or_ok(g.cand->discard(nc_session_get_id(s)));
}


} // namespace octdev::rpc

// The front end's own monitoring data: sessions, counters, schemas, capabilities and
// the YANG library.
#include "netconf/dev_monitoring.hpp"

#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>

#include <cstring>

#include "netconf/dev_builder.hpp"

namespace octdev {

namespace {

constexpr const char *kNcmNs = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring";
constexpr const char *kYanglibNs = "urn:ietf:params:xml:ns:yang:ietf-yang-library";

std::string date_time(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The counters are zero-based 32-bit values that wrap.
void counter(TreeBuilder &b, lyd_node *parent, const char *name, uint64_t value) {
    // The cast does the wrapping: 4294967296 is reported as 0.
    b.term(parent, name, std::to_string(static_cast<uint32_t>(value)));
}

// One schema list entry per format of each module and submodule of the context.
void add_schema(TreeBuilder &b, lyd_node *schemas, const char *name, const char *rev, const char *ns) {
    // A missing revision becomes an empty version, because the list entry is created with all
    // three of its keys.
    for (const char *format : {"yang", "yin"}) {
        lyd_node *e = b.list(schemas, "schema", name, rev ? rev : "", format);
        b.term(e, "namespace", ns);
        b.term(e, "location", "NETCONF");
    }
}

} // namespace

Monitoring::Monitoring() : start_(time(nullptr)) {}

void Monitoring::session_started(const nc_session *s, const std::string &user, const std::string &host) {
    Session info;
    // The transport is told apart by the host alone: an empty one means the local socket.
    info.transport = host.empty() ? "octelemetry-netconf-transport:unix-socket" : "ietf-netconf-monitoring:netconf-ssh";
    info.user = user;
    info.host = host;
    info.login = nc_session_get_start_time(s);
    std::lock_guard<std::mutex> g(mutex_);
    // An entry already held under the same id is replaced, so its counters start again from zero.
    sessions_[nc_session_get_id(s)] = std::move(info);
    ++in_sessions_;
}

void Monitoring::session_ended(const nc_session *s) {
    NC_SESSION_TERM_REASON r = nc_session_get_term_reason(s);
    std::lock_guard<std::mutex> g(mutex_);
    // erase() answers 0 for an unknown id, so a session reported twice is counted once at most. A
    // timeout counts as dropped too, as does every reason but closed and killed. Once the entry is
    // gone session_info() fails, which is why the notifier must report the end before this runs.
    if (sessions_.erase(nc_session_get_id(s)) && r != NC_SESSION_TERM_CLOSED && r != NC_SESSION_TERM_KILLED)
        ++dropped_;
}

bool Monitoring::session_info(uint32_t sid, std::string *user, std::string *host) const {
    // The strings are copied out under the lock, so the caller keeps no reference to an entry that
    // another thread may erase.
    std::lock_guard<std::mutex> g(mutex_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return false;
    *user = it->second.user;
    *host = it->second.host;
    return true;
}

void Monitoring::bad_hello() {
    std::lock_guard<std::mutex> g(mutex_);
    ++bad_hellos_;
}

// The member pointer picks the same counter in the totals and in the session. The total goes up
// even when the session is no longer listed, so the totals are not the sum of the live sessions.
void Monitoring::count(uint32_t sid, uint64_t Counters::*field) {
    std::lock_guard<std::mutex> g(mutex_);
    ++(total_.*field);
    if (auto it = sessions_.find(sid); it != sessions_.end()) ++(it->second.c.*field);
}

void Monitoring::rpc_in(uint32_t sid) { count(sid, &Counters::in_rpcs); }
void Monitoring::bad_rpc(uint32_t sid) { count(sid, &Counters::in_bad_rpcs); }
void Monitoring::rpc_error_out(uint32_t sid) { count(sid, &Counters::out_rpc_errors); }
void Monitoring::notification_out(uint32_t sid) { count(sid, &Counters::out_notifications); }

void Monitoring::lock_changed(const char *datastore, uint32_t sid) {
    std::lock_guard<std::mutex> g(mutex_);
    // A release stores sid 0, which matches no holder in netconf_state(), so an old lock time is
    // not reported for a later lock.
    locks_[datastore] = LockTime{sid, time(nullptr)};
}

bool Monitoring::wanted(bool has_filter, const lyd_node *filter) {
    // No filter selects everything, while a filter that is present but has no nodes falls through
    // the loop and selects nothing.
    if (!has_filter) return true;
    for (const lyd_node *f = filter; f; f = f->next) {
        const char *name = LYD_NAME(f);
        std::string ns;
        // A filter node that matched no schema is opaque and carries its namespace in its own
        // name. One without a namespace matches by name alone, so a bare yang-library is wanted,
        // but one in the monitoring namespace is not.
        if (f->schema) ns = f->schema->module->ns;
        else if (const char *m = reinterpret_cast<const lyd_node_opaq *>(f)->name.module_ns) ns = m;
        bool ncm = !std::strcmp(name, "netconf-state");
        bool lib = !std::strcmp(name, "yang-library") || !std::strcmp(name, "modules-state");
        if ((ncm && (ns.empty() || ns == kNcmNs)) || (lib && (ns.empty() || ns == kYanglibNs))) return true;
    }
    return false;
}

lyd_node *Monitoring::netconf_state(ly_ctx *ctx, const std::vector<DatastoreLock> &datastores) const {
    TreeBuilder b{ly_ctx_get_module_implemented(ctx, "ietf-netconf-monitoring")};
    if (!b.mod) return nullptr;
    lyd_node *top = b.inner(nullptr, "netconf-state");

    lyd_node *caps = b.inner(top, "capabilities");
    // the hello announces the YANG 1.0 modules as capabilities, the 1.1 ones through the library
    if (const char **cpblts = nc_server_get_cpblts_version(ctx, LYS_VERSION_1_0)) {
        for (size_t i = 0; cpblts[i]; ++i) {
            b.term(caps, "capability", cpblts[i]);
            // Each string holds a reference in the context's dictionary and is released there,
            // while the array itself is plain heap memory for free().
            lydict_remove(ctx, cpblts[i]);
        }
        free(cpblts);
    }

    // Held to the end, so that lock times, sessions and totals all come from one moment. Nothing
    // called from here on may take this mutex again.
    std::lock_guard<std::mutex> g(mutex_);
    lyd_node *ds = b.inner(top, "datastores");
    for (const DatastoreLock &d : datastores) {
        lyd_node *e = b.list(ds, "datastore", d.name);
        // An unlocked datastore is still listed, with its name only.
        if (!d.holder) continue;
        auto it = locks_.find(d.name);
        // The recorded time counts only if it was recorded for the present holder. If session 7
        // holds the lock but the record names session 5, the time of this read is given instead.
        time_t since = it != locks_.end() && it->second.sid == d.holder ? it->second.since : time(nullptr);
        lyd_node *gl = b.inner(b.inner(e, "locks"), "global-lock");
        b.term(gl, "locked-by-session", std::to_string(d.holder));
        b.term(gl, "locked-time", date_time(since));
    }

    lyd_node *schemas = b.inner(top, "schemas");
    uint32_t idx = 0;
    // idx is the iterator's own position in the context; it must start at 0 and be left alone in
    // the loop.
    while (const lys_module *m = ly_ctx_get_module_iter(ctx, &idx)) {
        add_schema(b, schemas, m->name, m->revision, m->ns);
        // Submodules are reached only through the parsed form of a module, so without it just the
        // module itself is listed.
        if (!m->parsed) continue;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(m->parsed->includes, i) {
            const lysp_submodule *sub = m->parsed->includes[i].submodule;
            // A submodule has no namespace of its own and is listed with that of its module.
            if (sub) add_schema(b, schemas, sub->name, sub->revs ? sub->revs[0].date : nullptr, m->ns);
        }
    }

    lyd_node *sessions = b.inner(top, "sessions");
    for (const auto &[sid, s] : sessions_) {
        lyd_node *e = b.list(sessions, "session", std::to_string(sid).c_str());
        b.term(e, "transport", s.transport);
        b.term(e, "username", s.user);
        // Local socket sessions have no host, and the leaf is left out rather than sent empty.
        if (!s.host.empty()) b.term(e, "source-host", s.host);
        b.term(e, "login-time", date_time(s.login));
        counter(b, e, "in-rpcs", s.c.in_rpcs);
        counter(b, e, "in-bad-rpcs", s.c.in_bad_rpcs);
        counter(b, e, "out-rpc-errors", s.c.out_rpc_errors);
        counter(b, e, "out-notifications", s.c.out_notifications);
    }

    lyd_node *st = b.inner(top, "statistics");
    b.term(st, "netconf-start-time", date_time(start_));
    counter(b, st, "in-bad-hellos", bad_hellos_);
    counter(b, st, "in-sessions", in_sessions_);
    counter(b, st, "dropped-sessions", dropped_);
    // These come from total_, which keeps what ended sessions have counted.
    counter(b, st, "in-rpcs", total_.in_rpcs);
    counter(b, st, "in-bad-rpcs", total_.in_bad_rpcs);
    counter(b, st, "out-rpc-errors", total_.out_rpc_errors);
    counter(b, st, "out-notifications", total_.out_notifications);
    return b.done(top);
}

lyd_node *Monitoring::build(ly_ctx *ctx, const std::vector<DatastoreLock> &datastores) const {
    lyd_node *lib = nullptr;
    // the content-id libnetconf2 puts into the hello when no callback of ours is set
    if (ly_ctx_get_yanglib_data(ctx, &lib, "%u", ly_ctx_get_change_count(ctx)) != LY_SUCCESS) return nullptr;
    lyd_node *ncs = netconf_state(ctx, datastores);
    // The insert also moves lib to the first sibling, so the caller gets the head of the whole
    // list. On failure the two trees are still separate and each is freed; freeing a null ncs does
    // nothing.
    if (!ncs || lyd_insert_sibling(lib, ncs, &lib) != LY_SUCCESS) {
        lyd_free_all(ncs);
        lyd_free_all(lib);
        return nullptr;
    }
    return lib;
}

// r is a set of bits, so one result can raise two counters: a correct rpc answered with an error
// counts as in-rpcs and as out-rpc-errors. An error bit without either rpc bit counts nothing.
void monitoring_count(Monitoring *mon, const nc_session *s, int r) {
    uint32_t sid = nc_session_get_id(s);
    if (r & NC_PSPOLL_RPC) mon->rpc_in(sid);
    if (r & NC_PSPOLL_BAD_RPC) mon->bad_rpc(sid);
    if ((r & (NC_PSPOLL_RPC | NC_PSPOLL_BAD_RPC)) && (r & NC_PSPOLL_REPLY_ERROR)) mon->rpc_error_out(sid);
}

} // namespace octdev

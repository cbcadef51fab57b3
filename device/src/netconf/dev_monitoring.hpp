// What the NETCONF front end reports about itself: the sessions and their counters
// (ietf-netconf-monitoring, RFC 6022) and the YANG library of the context (RFC 8525),
// both built at each read from the live state.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ly_ctx;
struct lyd_node;
struct nc_session;

namespace octdev {

struct DatastoreLock {
    const char *name; // running, candidate
    uint32_t holder;  // session id, 0 when unlocked
};

class Monitoring {
public:
    Monitoring();

    // user and host ("" for a local socket) as the transport knows them.
    void session_started(const nc_session *s, const std::string &user, const std::string &host);
    // Closed by close-session or kill-session, or dropped (any other end).
    void session_ended(const nc_session *s);
    void bad_hello();
    // The user and source host of a live session; false when there is none.
    bool session_info(uint32_t sid, std::string *user, std::string *host) const;
    void rpc_in(uint32_t sid);
    void bad_rpc(uint32_t sid);
    void rpc_error_out(uint32_t sid);
    void notification_out(uint32_t sid);
    // A datastore's global lock taken (sid) or released (0), for locked-time.
    void lock_changed(const char *datastore, uint32_t sid);

    // Whether the filter siblings (or no filter) ask for any of the trees below.
    static bool wanted(bool has_filter, const lyd_node *filter);
    // The yang-library and modules-state trees (content-id as the hello's) and
    // netconf-state, as siblings; datastores with their lock holders (0: unlocked).
    // Null on failure.
    lyd_node *build(ly_ctx *ctx, const std::vector<DatastoreLock> &datastores) const;

private:
    struct Counters {
        uint64_t in_rpcs = 0, in_bad_rpcs = 0, out_rpc_errors = 0, out_notifications = 0;
    };
    struct Session {
        std::string transport; // identity, module-qualified
        std::string user, host;
        time_t login = 0;
        Counters c;
    };
    struct LockTime {
        uint32_t sid = 0;
        time_t since = 0;
    };
    void count(uint32_t sid, uint64_t Counters::*field);
    lyd_node *netconf_state(ly_ctx *ctx, const std::vector<DatastoreLock> &datastores) const;

    mutable std::mutex mutex_;
    time_t start_;
    std::map<uint32_t, Session> sessions_;
    std::map<std::string, LockTime> locks_;
    Counters total_;
    uint64_t in_sessions_ = 0, dropped_ = 0, bad_hellos_ = 0;
};

// Counts one nc_ps_poll() result of session s: a correct rpc, a bad one, an error reply.
void monitoring_count(Monitoring *mon, const nc_session *s, int poll_result);

} // namespace octdev

// NETCONF event notifications (RFC 5277) on the NETCONF stream: create-subscription,
// and the base notifications of RFC 6470 (netconf-config-change after every commit of
// running whoever made it, netconf-session-start and -end, netconf-confirmed-commit).
//
// Notifications are built where they happen (a commit event, a session's start or end)
// and queued per subscribed session; one sender thread hands them to libnetconf2. A
// session's queue holds at most queue_limit notifications not yet handed over (when
// libnetconf2 cannot take them, e.g. while the session's own long rpc holds it); past
// that the session is ended. What libnetconf2 has written goes through the transport's
// bounded output queue, which ends a session that does not read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dev_device.hpp"
#include "core/dev_error.hpp"

struct ly_ctx;
struct lyd_node;
struct nc_session;

namespace octdev {

class Monitoring;

class Notifier {
public:
    // end_session(sid) ends a session whose queue overflowed (called on the sender
    // thread, with no lock held).
    Notifier(ly_ctx *ctx, Monitoring *mon, size_t queue_limit, std::function<void(uint32_t)> end_session);
    ~Notifier();
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    // create-subscription of s, before its reply: filter is a subtree filter (owned) or
    // null, xpath a select or "". Delivery starts once the reply is out (polled()).
    MaybeError subscribe(nc_session *s, lyd_node *filter, const std::string &xpath);
    // A session's nc_ps_poll() result: a pending subscription whose reply went out starts.
    void polled(nc_session *s, int poll_result);
    // The sessions' users and hosts come from the monitoring data: session_started after
    // the monitoring's, session_ended before it.
    void session_started(uint32_t sid);
    // Before the session is freed: no notification is handed to it afterwards.
    void session_ended(nc_session *s);
    // A commit of running: one netconf-config-change with the native edits.
    void commit(const CommitEvent &ev);
    // confirm_event: start, cancel, timeout, extend or complete; timeout_s for start and
    // extend (0: none); sid 0 for the device's own (a timeout).
    void confirmed_commit(const char *confirm_event, uint32_t sid, uint32_t timeout_s);

    static constexpr size_t kDefaultQueueLimit = 1000;

private:
    struct Sub;
    void publish(lyd_node *tree);
    void run();
    bool next(Sub **sub, std::shared_ptr<lyd_node> *item, std::string *time);

    ly_ctx *ctx_;
    Monitoring *mon_;
    size_t limit_;
    std::function<void(uint32_t)> end_session_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::map<uint32_t, std::unique_ptr<Sub>> subs_;
    uint32_t last_sid_ = 0;           // the session served last, for the round
    std::vector<uint32_t> to_end_;    // sessions whose queue overflowed
    bool stop_ = false;
    std::thread sender_;
};

} // namespace octdev

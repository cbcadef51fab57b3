// Notifications: their trees, the subscriptions, the per-session queues and the sender.
#include "netconf/dev_notify.hpp"

#include <libnetconf2/messages_server.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "core/dev_change.hpp"
#include "core/dev_filter.hpp"
#include "core/dev_tree.hpp"
#include "netconf/dev_builder.hpp"
#include "netconf/dev_monitoring.hpp"
#include "netconf/dev_xpath.hpp"

namespace octdev {

namespace {

constexpr const char *kNotifModule = "ietf-netconf-notifications";
constexpr int kSendTimeoutMs = 100; // waiting for the session's lock; then the item waits its turn again

std::string event_time(int64_t ns) {
    time_t secs = static_cast<time_t>(ns / 1000000000);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // The fraction is written right after the n characters of the date and padded to nine digits:
    // 1500000000 ns gives 1970-01-01T00:00:01.500000000Z.
    std::snprintf(buf + n, sizeof buf - n, ".%09lldZ", static_cast<long long>(ns % 1000000000));
    return buf;
}

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The common session parameters of RFC 6470 (username, session-id, source-host).
void session_params(TreeBuilder &b, lyd_node *parent, const std::string &user, uint32_t sid, const std::string &host) {
    // An empty name is replaced, so the username leaf always has a value.
    b.term(parent, "username", user.empty() ? "unknown" : user);
    b.term(parent, "session-id", std::to_string(sid));
    if (!host.empty()) b.term(parent, "source-host", host);
}

// One edit per changed subtree of the diff: create, delete, or replace of a leaf's value
// (or of an entry's place); nodes with operation none only lead to their changed children.
void diff_edits(TreeBuilder &b, lyd_node *parent, const lyd_node *diff, const char *inherited) {
    for (const lyd_node *n = diff; n && b.ok; n = n->next) {
        const char *op = change_own_op(n);
        // A node without an operation of its own takes that of its nearest ancestor that has one.
        // At the top, where nothing is inherited, it is treated like none and only its children
        // are looked at.
        if (!op) op = inherited;
        if (op && std::strcmp(op, "none")) {
            std::string path = tree_path(n);
            if (path.empty()) {
                // Clearing ok also stops the loops of the outer calls, so no partial list of edits
                // goes on growing.
                b.ok = false;
                return;
            }
            lyd_node *e = b.list(parent, "edit");
            b.term(e, "target", path);
            b.term(e, "operation", !std::strcmp(op, "create") ? "create" : !std::strcmp(op, "delete") ? "delete" : "replace");
            // The subtree is not entered: a created container with five leaves gives one edit, not
            // six.
            continue;
        }
        diff_edits(b, parent, lyd_child(n), op);
    }
}

const char *term_reason(NC_SESSION_TERM_REASON r) {
    switch (r) {
    case NC_SESSION_TERM_CLOSED: return "closed";
    case NC_SESSION_TERM_KILLED: return "killed";
    case NC_SESSION_TERM_DROPPED: return "dropped";
    case NC_SESSION_TERM_TIMEOUT: return "timeout";
    case NC_SESSION_TERM_BADHELLO: return "bad-hello";
    default: return "other";
    }
}

} // namespace

// One session's subscription, guarded by the notifier's mutex_. subscribe() creates it inactive,
// polled() activates it, publish() fills the queue and run() empties it. While sending is set the
// sender uses it without the lock, so it must not be erased then.
struct Notifier::Sub {
    nc_session *session = nullptr;
    bool active = false;  // its create-subscription reply has gone out
    bool sending = false; // the sender is handing it an item
    bool overflowed = false; // its queue went past the limit: the session is being ended
    lyd_node *filter = nullptr;
    std::string xpath;
    std::deque<std::pair<std::shared_ptr<lyd_node>, std::string>> queue; // tree, event time
    ~Sub() { lyd_free_all(filter); }
};

Notifier::Notifier(ly_ctx *ctx, Monitoring *mon, size_t queue_limit, std::function<void(uint32_t)> end_session)
    : ctx_(ctx), mon_(mon), limit_(queue_limit), end_session_(std::move(end_session)) {
    // Started in the body, when all members are ready, since run() uses them at once.
    sender_ = std::thread([this] { run(); });
}

Notifier::~Notifier() {
    {
        // The flag is set under the lock, so the sender cannot miss it between its check and its
        // wait. It finishes a send in progress, but what is still queued is not sent.
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    sender_.join();
}

MaybeError Notifier::subscribe(nc_session *s, lyd_node *filter, const std::string &xpath) {
    std::lock_guard<std::mutex> g(mutex_);
    uint32_t sid = nc_session_get_id(s);
    if (subs_.count(sid) || nc_session_get_notif_status(s)) {
        lyd_free_all(filter);
        RpcError e = rpc_error(ErrTag::InUse, "", "this session has a subscription already");
        e.type = ErrType::Prot;
        return e;
    }
    auto sub = std::make_unique<Sub>();
    sub->session = s;
    sub->filter = filter;
    sub->xpath = xpath;
    subs_[sid] = std::move(sub);
    return std::nullopt;
}

void Notifier::polled(nc_session *s, int r) {
    // Only a correct rpc answered without an error starts a subscription. Activating it here, and
    // not in subscribe(), keeps notifications from overtaking the reply.
    if (!(r & NC_PSPOLL_RPC) || (r & NC_PSPOLL_REPLY_ERROR)) return;
    std::lock_guard<std::mutex> g(mutex_);
    auto it = subs_.find(nc_session_get_id(s));
    if (it == subs_.end() || it->second->active) return;
    it->second->active = true;
    // subscribe() reads this status too when it refuses a second subscription.
    nc_session_inc_notif_status(s);
    wake_.notify_all();
}

// Queues tree (owned) to every active subscription whose filter it passes.
void Notifier::publish(lyd_node *tree) {
    // A caller whose tree could not be built passes null here, and the event is dropped.
    if (!tree) return;
    // The queues share this one tree, and the last holder frees it. Sessions without a filter get
    // it as it is, so nothing may change it once it is queued.
    std::shared_ptr<lyd_node> whole(tree, lyd_free_all);
    // Taken once, so every subscriber sees the same time for the event.
    std::string time = event_time(now_ns());
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto &[sid, sub] : subs_) {
            if (!sub->active) continue;
            std::shared_ptr<lyd_node> item = whole;
            if (sub->filter || !sub->xpath.empty()) {
                lyd_node *sel = nullptr;
                // A subtree filter goes before an xpath. The two report success the opposite way,
                // hence the negation: xpath_select() answers with an error or nothing. An empty
                // selection means the event is not for this session.
                bool ok = sub->filter ? filter_apply(sub->filter, tree, &sel) : !xpath_select(sub->xpath, tree, &sel);
                if (!ok || !sel) {
                    lyd_free_all(sel);
                    continue;
                }
                item.reset(sel, lyd_free_all);
            }
            if (sub->overflowed) continue;
            // With a limit of 1000, the event that finds 1000 waiting ends the session. It is only
            // noted here, because end_session_ must run without the lock. overflowed stays set, so
            // the session is put on the list once.
            if (sub->queue.size() >= limit_) {
                sub->overflowed = true;
                sub->queue.clear();
                to_end_.push_back(sid);
                continue;
            }
            sub->queue.emplace_back(std::move(item), time);
        }
    }
    wake_.notify_all();
}

void Notifier::session_started(uint32_t sid) {
    std::string user, host;
    // The user and host are known only after the monitoring has registered the session; before
    // that, no event is sent.
    if (!mon_->session_info(sid, &user, &host)) return;
    TreeBuilder b{ly_ctx_get_module_implemented(ctx_, kNotifModule)};
    lyd_node *top = b.inner(nullptr, "netconf-session-start");
    session_params(b, top, user, sid, host);
    publish(b.done(top));
}

void Notifier::session_ended(nc_session *s) {
    uint32_t sid = nc_session_get_id(s);
    {
        std::unique_lock<std::mutex> g(mutex_);
        auto it = subs_.find(sid);
        if (it != subs_.end()) {
            // run() uses the subscription and its session with the lock released, so erasing
            // during a send would free them under it. The wait lets go of mutex_, which the sender
            // needs to clear the flag, and other changes to the map leave the iterator valid.
            idle_.wait(g, [&] { return !it->second->sending; });
            // Erased before the event below is published, so the ending session is not sent its
            // own end. The lock is also released by then, because publish() takes it again.
            subs_.erase(it);
        }
    }
    std::string user, host;
    if (!mon_->session_info(sid, &user, &host)) return;
    TreeBuilder b{ly_ctx_get_module_implemented(ctx_, kNotifModule)};
    lyd_node *top = b.inner(nullptr, "netconf-session-end");
    session_params(b, top, user, sid, host);
    NC_SESSION_TERM_REASON r = nc_session_get_term_reason(s);
    if (r == NC_SESSION_TERM_KILLED && nc_session_get_killed_by(s))
        b.term(top, "killed-by", std::to_string(nc_session_get_killed_by(s)));
    b.term(top, "termination-reason", term_reason(r));
    publish(b.done(top));
}

void Notifier::commit(const CommitEvent &ev) {
    TreeBuilder b{ly_ctx_get_module_implemented(ctx_, kNotifModule)};
    lyd_node *top = b.inner(nullptr, "netconf-config-change");
    lyd_node *by = b.inner(top, "changed-by");
    const Author &a = ev.author;
    if (a.protocol == Protocol::Netconf) {
        session_params(b, by, a.user, a.session, a.source);
    } else if (a.protocol != Protocol::Device) {
        session_params(b, by, a.user, 0, a.source); // another protocol's user: no NETCONF session
    } else {
        if (b.ok && lyd_new_term(by, b.mod, "server", nullptr, 0, nullptr) != LY_SUCCESS) b.ok = false;
    }
    b.term(top, "datastore", "running");
    diff_edits(b, top, ev.diff, nullptr);
    publish(b.done(top));
}

void Notifier::confirmed_commit(const char *confirm_event, uint32_t sid, uint32_t timeout_s) {
    TreeBuilder b{ly_ctx_get_module_implemented(ctx_, kNotifModule)};
    lyd_node *top = b.inner(nullptr, "netconf-confirmed-commit");
    std::string user, host;
    if (sid && mon_->session_info(sid, &user, &host)) session_params(b, top, user, sid, host);
    else session_params(b, top, "device", 0, "");
    b.term(top, "confirm-event", confirm_event);
    // Zero means no timeout applies, and the leaf is left out.
    if (timeout_s) b.term(top, "timeout", std::to_string(timeout_s));
    publish(b.done(top));
}

// The next item of an active subscription, round-robin by session id; the
// subscription is marked sending. False when there is none.
bool Notifier::next(Sub **sub, std::shared_ptr<lyd_node> *item, std::string *time) {
    // The round starts after the session served last: with sessions 3, 5 and 9 and 5 served last,
    // the order is 9, 3, 5. This works even if session 5 has gone since. The start may be the end
    // of the map, which the loop wraps round.
    auto it = subs_.upper_bound(last_sid_);
    for (size_t k = 0; k < subs_.size(); ++k, ++it) {
        if (it == subs_.end()) it = subs_.begin();
        Sub &s = *it->second;
        if (!s.active || s.sending || s.queue.empty()) continue;
        *item = std::move(s.queue.front().first);
        *time = std::move(s.queue.front().second);
        s.queue.pop_front();
        // Set under the same lock that chose the item, so session_ended() waits from this moment
        // on.
        s.sending = true;
        *sub = &s;
        last_sid_ = it->first;
        return true;
    }
    return false;
}

void Notifier::run() {
    std::unique_lock<std::mutex> g(mutex_);
    while (!stop_) {
        if (!to_end_.empty()) {
            // ended from here, with no lock held: the caller of publish() may hold the server's
            std::vector<uint32_t> ending;
            // The list is taken over while locked, so publish() can add to a fresh one while these
            // sessions are being ended.
            ending.swap(to_end_);
            g.unlock();
            for (uint32_t sid : ending) end_session_(sid);
            g.lock();
            continue;
        }
        Sub *sub = nullptr;
        std::shared_ptr<lyd_node> item;
        std::string time;
        if (!next(&sub, &item, &time)) {
            // Waiting releases mutex_; new events and activations wake it early.
            wake_.wait_for(g, std::chrono::milliseconds(200));
            continue;
        }
        nc_session *s = sub->session;
        // Sending may block for up to kSendTimeoutMs, and publishing has to go on meanwhile.
        g.unlock();
        // The notification only borrows the tree and the time string. Both must outlive it, so it
        // is freed before they are moved back into the queue.
        nc_server_notif *n = nc_server_notif_new(item.get(), time.data(), NC_PARAMTYPE_CONST);
        NC_MSG_TYPE r = n ? nc_server_notif_send(s, n, kSendTimeoutMs) : NC_MSG_ERROR;
        if (n) nc_server_notif_free(n);
        if (r == NC_MSG_NOTIF) mon_->notification_out(nc_session_get_id(s));
        g.lock();
        sub->sending = false;
        // A busy session gets the item back at the front, which keeps its events in order, and the
        // round moves on to the next session. After any other failure the item is dropped.
        if (r == NC_MSG_WOULDBLOCK) sub->queue.emplace_front(std::move(item), std::move(time));
        // Wakes a session_ended() that waits for this send; it goes on once the sender releases
        // the lock.
        idle_.notify_all();
    }
}

} // namespace octdev

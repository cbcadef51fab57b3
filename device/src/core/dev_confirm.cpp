// Confirmed commit: the pending state, the recorded change since the rollback point, the
// timer, and the way back.
#include "core/dev_confirm.hpp"

#include <cstring>

#include "core/dev_change.hpp"

namespace octdev {

namespace {

RpcError refusal(NC_ERR tag, const std::string &msg) { return rpc_error(tag, "", msg); }

// A libyang diff as a NETCONF edit: each node's yang:operation (create, delete, replace)
// becomes its ietf-netconf:operation, nodes of operation none only lead to the changes
// below them (the edit's default operation is none); the diff's other metadata goes.
bool diff_to_edit(ly_ctx *ctx, lyd_node *tree) {
    for (lyd_node *n = tree; n; n = n->next) {
        std::string op;
        for (lyd_meta *m = n->meta, *next = nullptr; m; m = next) {
            next = m->next;
            if (!m->annotation || std::strcmp(m->annotation->module->name, "yang")) continue;
            if (!std::strcmp(m->name, "operation")) op = lyd_get_meta_value(m);
            lyd_free_meta_single(m);
        }
        if (!op.empty() && op != "none") {
            const char *nc_op = op == "create" ? "create" : op == "delete" ? "delete" : "replace";
            if (lyd_new_meta(ctx, n, nullptr, "ietf-netconf:operation", nc_op, 0, nullptr) != LY_SUCCESS) return false;
        }
        if (!diff_to_edit(ctx, lyd_child(n))) return false;
    }
    return true;
}

} // namespace

ConfirmedCommit::ConfirmedCommit(Device *dev, Candidate *cand, EventFn on_event)
    : dev_(dev), cand_(cand), on_event_(std::move(on_event)) {
    listener_ = dev_->subscribe_commits([this](const CommitEvent &ev) { on_commit(ev); });
    timer_ = std::thread([this] { timer(); });
}

ConfirmedCommit::~ConfirmedCommit() {
    {
        std::lock_guard<std::mutex> g(op_mutex_);
        stop_ = true;
    }
    timer_cv_.notify_all();
    timer_.join();
    dev_->unsubscribe_commits(listener_);
    lyd_free_all(since_);
}

void ConfirmedCommit::on_commit(const CommitEvent &ev) {
    std::lock_guard<std::mutex> g(rec_mutex_);
    if (!recording_ || !ev.diff) return;
    if (lyd_diff_merge_all(&since_, ev.diff, 0) != LY_SUCCESS) rec_failed_ = true;
}

bool ConfirmedCommit::pending() {
    std::lock_guard<std::mutex> g(op_mutex_);
    return pending_;
}

MaybeError ConfirmedCommit::may_confirm(uint32_t sid, const std::optional<std::string> &persist_id) const {
    if (persist_id_) {
        if (!persist_id) return refusal(NC_ERR_OP_FAILED, "a persisted confirmed commit is pending: name its persist-id");
        if (*persist_id != *persist_id_) return refusal(NC_ERR_INVALID_VALUE, "no pending confirmed commit of this persist-id");
        return std::nullopt;
    }
    if (persist_id) return refusal(NC_ERR_INVALID_VALUE, "the pending confirmed commit has no persist-id");
    if (sid != owner_)
        return refusal(NC_ERR_OP_FAILED, "a confirmed commit of session " + std::to_string(owner_) +
                                             " is pending: only that session confirms or cancels it");
    return std::nullopt;
}

MaybeError ConfirmedCommit::commit(uint32_t sid, const CommitRequest &r) {
    std::unique_lock<std::mutex> g(op_mutex_);
    std::string who = "netconf session " + std::to_string(sid);
    if (!pending_) {
        if (r.persist_id) return refusal(NC_ERR_INVALID_VALUE, "no confirmed commit is pending");
        if (!r.confirmed) return cand_->commit(sid, who);
        {
            std::lock_guard<std::mutex> rg(rec_mutex_);
            recording_ = true;
            rec_failed_ = false;
        }
        MaybeError e = cand_->commit(sid, who);
        if (e) {
            // a failed confirmed commit arms nothing
            std::lock_guard<std::mutex> rg(rec_mutex_);
            recording_ = false;
            lyd_free_all(since_);
            since_ = nullptr;
            return e;
        }
        pending_ = true;
        owner_ = r.persist ? 0 : sid;
        persist_id_ = r.persist;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(r.timeout_s);
        timer_cv_.notify_all();
        g.unlock();
        on_event_("start", sid, r.timeout_s);
        return std::nullopt;
    }
    if (MaybeError e = may_confirm(sid, r.persist_id)) return e;
    if (MaybeError e = cand_->commit(sid, who)) return e; // the pending state stays as it was
    if (r.confirmed) {
        // a follow-up: same rollback point, a new timeout (and persist-id when given)
        if (r.persist) {
            persist_id_ = r.persist;
            owner_ = 0;
        }
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(r.timeout_s);
        timer_cv_.notify_all();
        g.unlock();
        on_event_("extend", sid, r.timeout_s);
        return std::nullopt;
    }
    pending_ = false;
    persist_id_.reset();
    {
        std::lock_guard<std::mutex> rg(rec_mutex_);
        recording_ = false;
        lyd_free_all(since_);
        since_ = nullptr;
    }
    g.unlock();
    on_event_("complete", sid, 0);
    return std::nullopt;
}

MaybeError ConfirmedCommit::rollback_locked() {
    lyd_node *since = nullptr;
    bool failed;
    {
        std::lock_guard<std::mutex> rg(rec_mutex_);
        recording_ = false;
        since = since_;
        since_ = nullptr;
        failed = rec_failed_;
    }
    pending_ = false;
    persist_id_.reset();
    owner_ = 0;
    if (failed) {
        lyd_free_all(since);
        return refusal(NC_ERR_OP_FAILED, "the change since the confirmed commit could not be recorded: nothing rolled back");
    }
    if (!since) return std::nullopt; // nothing changed since the rollback point
    lyd_node *back = change_reverse(since);
    lyd_free_all(since);
    if (!back || !diff_to_edit(dev_->ctx(), back)) {
        lyd_free_all(back);
        return refusal(NC_ERR_OP_FAILED, "cannot build the way back to the rollback point");
    }
    MaybeError e = dev_->transact(Device::kDeviceSession, {EditStep{back, Op::None}}, false, kRollbackAuthor);
    lyd_free_all(back);
    return e;
}

MaybeError ConfirmedCommit::cancel(uint32_t sid, const std::optional<std::string> &persist_id) {
    std::unique_lock<std::mutex> g(op_mutex_);
    if (!pending_) return refusal(NC_ERR_INVALID_VALUE, "no confirmed commit is pending");
    if (MaybeError e = may_confirm(sid, persist_id)) return e;
    MaybeError e = rollback_locked();
    timer_cv_.notify_all();
    g.unlock();
    on_event_("cancel", sid, 0);
    return e;
}

void ConfirmedCommit::session_ended(uint32_t sid) {
    std::unique_lock<std::mutex> g(op_mutex_);
    if (!pending_ || persist_id_ || owner_ != sid) return;
    rollback_locked();
    timer_cv_.notify_all();
    g.unlock();
    on_event_("cancel", sid, 0);
}

void ConfirmedCommit::timer() {
    std::unique_lock<std::mutex> g(op_mutex_);
    while (!stop_) {
        if (!pending_) {
            timer_cv_.wait(g);
            continue;
        }
        if (timer_cv_.wait_until(g, deadline_) == std::cv_status::timeout && pending_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            rollback_locked();
            g.unlock();
            on_event_("timeout", 0, 0);
            g.lock();
        }
    }
}

} // namespace octdev

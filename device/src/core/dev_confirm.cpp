// Confirmed commit: the pending state, the recorded change since the rollback point, the
// timer, and the way back.
#include "core/dev_confirm.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/dev_change.hpp"

namespace octdev {

namespace {

RpcError refusal(ErrTag tag, const std::string &msg) { return rpc_error(tag, "", msg); }

// A libyang diff as a NETCONF edit: each node's yang:operation (create, delete, replace)
// becomes its ietf-netconf:operation, nodes of operation none only lead to the changes
// below them (the edit's default operation is none); the diff's other metadata goes.
bool diff_to_edit(ly_ctx *ctx, lyd_node *tree) {
    for (lyd_node *n = tree; n; n = n->next) {
        std::string op;
        for (lyd_meta *m = n->meta, *next = nullptr; m; m = next) {
            // Read before the metadata is freed, as the free would take the link with it.
            next = m->next;
            if (!m->annotation || std::strcmp(m->annotation->module->name, "yang")) continue;
            if (!std::strcmp(m->name, "operation")) op = lyd_get_meta_value(m);
            lyd_free_meta_single(m);
        }
        // A node without an operation of its own gets none here either and follows its parent.
        if (!op.empty() && op != "none") {
            const char *nc_op = op == "create" ? "create" : op == "delete" ? "delete" : "replace";
            if (lyd_new_meta(ctx, n, nullptr, "ietf-netconf:operation", nc_op, 0, nullptr) != LY_SUCCESS) return false;
        }
        // A failure leaves the tree half converted; the caller can then only free it.
        if (!diff_to_edit(ctx, lyd_child(n))) return false;
    }
    return true;
}

} // namespace

ConfirmedCommit::ConfirmedCommit(Device *dev, Candidate *cand, EventFn on_event)
    : dev_(dev), cand_(cand), on_event_(std::move(on_event)) {
    listener_ = dev_->subscribe_commits([this](const CommitEvent &ev) { on_commit(ev); });
    // Started last, when the members that the thread uses are set up.
    timer_ = std::thread([this] { timer(); });
}

ConfirmedCommit::~ConfirmedCommit() {
    {
        std::lock_guard<std::mutex> g(op_mutex_);
        // Set under op_mutex_, which the timer thread holds whenever it tests the flag.
        stop_ = true;
        bool dirty;
        {
            // Released before save_locked(), which locks rec_mutex_ itself. A pending commit is
            // not rolled back here: its record is left for restore().
            std::lock_guard<std::mutex> rg(rec_mutex_);
            dirty = dirty_ && pending_;
        }
        // a stop with a confirmed commit pending: the record is up to date for the restart
        std::string err;
        if (dirty && !save_locked(false, &err))
            std::fprintf(stderr, "octelemetry-device: cannot save the rollback point: %s\n", err.c_str());
    }
    timer_cv_.notify_all();
    // The thread must be gone and the listener unsubscribed before since_ is freed, as both work
    // with it.
    timer_.join();
    dev_->unsubscribe_commits(listener_);
    lyd_free_all(since_);
}

void ConfirmedCommit::on_commit(const CommitEvent &ev) {
    {
        // Takes rec_mutex_ alone: commit() and rollback_locked() hold op_mutex_ while they run
        // transactions, so waiting for it here could deadlock.
        std::lock_guard<std::mutex> g(rec_mutex_);
        if (!recording_ || !ev.diff) return;
        if (lyd_diff_merge_all(&since_, ev.diff, 0) != LY_SUCCESS) rec_failed_ = true;
        // since_ now reaches up to this commit; the record names this number so that restore()
        // does not merge the same change twice.
        covered_ = ev.seq;
        dirty_ = true;
    }
    timer_cv_.notify_all(); // the timer thread brings the journal's record up to date
}

namespace {

// Keeps spaces and line breaks of a persist-id out of the record's first line, which is read word
// by word: "a b" becomes 612062.
std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string out;
    // Unsigned, so that a byte above 127 still gives an index from 0 to 15.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string unhex(const std::string &s) {
    std::string out;
    // Takes whole pairs of digits; a single one left at the end is ignored.
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// Wall clock time, because the deadline in the record must still mean something after a restart,
// when a steady clock cannot be compared with its old values.
int64_t wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The record: "octdev-rollback v1 seq=S owner=N persist=HEX|- deadline_ms=T\n" and the
// change since the point (changes after seq S are in the journal's later records).
struct Record {
    // The last commit that since_json covers.
    uint64_t seq = 0;
    // 0 when the commit was persisted, as no session owns it then.
    uint32_t owner = 0;
    std::optional<std::string> persist;
    // Milliseconds of the wall clock, as wall_ms() gives them.
    int64_t deadline_ms = 0;
    std::string since_json;
};

bool parse_record(const std::string &p, Record *r) {
    size_t nl = p.find('\n');
    if (nl == std::string::npos) return false;
    char persist[4096] = {0};
    unsigned long long seq = 0;
    unsigned owner = 0;
    long long deadline = 0;
    // All four fields must be read. The width of 4095 leaves room in the buffer for the closing
    // zero.
    if (std::sscanf(p.substr(0, nl).c_str(), "octdev-rollback v1 seq=%llu owner=%u persist=%4095s deadline_ms=%lld", &seq,
                    &owner, persist, &deadline) != 4)
        return false;
    r->seq = seq;
    r->owner = owner;
    // A lone "-" stands for no persist-id; hex() cannot produce it.
    if (std::strcmp(persist, "-")) r->persist = unhex(persist);
    r->deadline_ms = deadline;
    r->since_json = p.substr(nl + 1);
    return true;
}

} // namespace

// Needs op_mutex_ for the owner, persist-id and deadline, and rec_mutex_ for since_. With covered
// 41, owner 0 and persist-id "ab" the line starts "octdev-rollback v1 seq=41 owner=0
// persist=6162".
std::string ConfirmedCommit::payload_locked(uint64_t covered) const {
    char head[160];
    std::snprintf(head, sizeof head, "octdev-rollback v1 seq=%llu owner=%u persist=",
                  static_cast<unsigned long long>(covered), owner_);
    // The persist-id is added outside head, so its length does not matter to that buffer.
    return head + (persist_id_ ? hex(*persist_id_) : std::string("-")) +
           " deadline_ms=" + std::to_string(deadline_wall_ms_) + "\n" + (since_ ? change_print(since_) : "");
}

// Called with op_mutex_ held and rec_mutex_ free. owner_ and the deadlines keep their old values,
// which count only while pending_ is set.
void ConfirmedCommit::disarm_locked() {
    pending_ = false;
    persist_id_.reset();
    std::lock_guard<std::mutex> rg(rec_mutex_);
    recording_ = false;
    lyd_free_all(since_);
    since_ = nullptr;
}

bool ConfirmedCommit::save_locked(bool clear, std::string *error) {
    {
        // a failed save is not retried in a loop: the next change of the window tries again
        std::lock_guard<std::mutex> rg(rec_mutex_);
        // Cleared before the payload is built, so a commit that arrives during the save marks the
        // record as stale again.
        dirty_ = false;
    }
    // The callback runs under the device's data_mutex_ and then takes rec_mutex_. The locks must
    // keep that order, so do not call into the device with rec_mutex_ held.
    return dev_->save_rollback_point(
        [&](uint64_t last_commit) {
            // An empty payload is what restore() reads as "nothing pending".
            if (clear) return std::string();
            std::lock_guard<std::mutex> rg(rec_mutex_);
            // before any change of the window the point is the last commit itself
            return payload_locked(since_ ? covered_ : last_commit);
        },
        error);
}

bool ConfirmedCommit::pending() {
    std::lock_guard<std::mutex> g(op_mutex_);
    return pending_;
}

MaybeError ConfirmedCommit::may_confirm(uint32_t sid, const std::optional<std::string> &persist_id) const {
    if (persist_id_) {
        if (!persist_id) return refusal(ErrTag::OpFailed, "a persisted confirmed commit is pending: name its persist-id");
        if (*persist_id != *persist_id_) return refusal(ErrTag::InvalidValue, "no pending confirmed commit of this persist-id");
        return std::nullopt;
    }
    if (persist_id) return refusal(ErrTag::InvalidValue, "the pending confirmed commit has no persist-id");
    if (sid != owner_)
        return refusal(ErrTag::OpFailed, "a confirmed commit of session " + std::to_string(owner_) +
                                             " is pending: only that session confirms or cancels it");
    return std::nullopt;
}

MaybeError ConfirmedCommit::commit(const Author &who, const CommitRequest &r) {
    std::unique_lock<std::mutex> g(op_mutex_);
    uint32_t sid = who.session;
    if (!pending_) {
        if (r.persist_id) return refusal(ErrTag::InvalidValue, "no confirmed commit is pending");
        if (!r.confirmed) return cand_->commit(who);
        {
            std::lock_guard<std::mutex> rg(rec_mutex_);
            recording_ = true;
            rec_failed_ = false;
        }
        pending_ = true;
        owner_ = r.persist ? 0 : sid;
        persist_id_ = r.persist;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(r.timeout_s);
        deadline_wall_ms_ = wall_ms() + int64_t(r.timeout_s) * 1000;
        // the way back is durable before the change is made
        std::string err;
        MaybeError e;
        if (!save_locked(false, &err)) e = refusal(ErrTag::OpFailed, "cannot save the rollback point: " + err);
        if (!e) e = cand_->commit(who);
        if (e) {
            // a failed confirmed commit arms nothing
            disarm_locked();
            save_locked(true, &err);
            return e;
        }
        timer_cv_.notify_all();
        g.unlock();
        on_event_("start", sid, r.timeout_s);
        return std::nullopt;
    }
    if (MaybeError e = may_confirm(sid, r.persist_id)) return e;
    if (MaybeError e = cand_->commit(who)) return e; // the pending state stays as it was
    if (r.confirmed) {
        // a follow-up: same rollback point, a new timeout (and persist-id when given)
        if (r.persist) {
            persist_id_ = r.persist;
            owner_ = 0;
        }
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(r.timeout_s);
        deadline_wall_ms_ = wall_ms() + int64_t(r.timeout_s) * 1000;
        std::string err;
        if (!save_locked(false, &err))
            std::fprintf(stderr, "octelemetry-device: cannot save the confirmed commit's new timeout: %s\n", err.c_str());
        timer_cv_.notify_all();
        g.unlock();
        on_event_("extend", sid, r.timeout_s);
        return std::nullopt;
    }
    disarm_locked();
    std::string err;
    if (!save_locked(true, &err))
        std::fprintf(stderr, "octelemetry-device: cannot clear the confirmed commit's rollback point: %s\n", err.c_str());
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
        return refusal(ErrTag::OpFailed, "the change since the confirmed commit could not be recorded: nothing rolled back");
    }
    if (!since) {
        std::string err;
        save_locked(true, &err);
        return std::nullopt; // nothing changed since the rollback point
    }
    lyd_node *back = change_reverse(since);
    lyd_free_all(since);
    if (!back || !diff_to_edit(dev_->ctx(), back)) {
        lyd_free_all(back);
        return refusal(ErrTag::OpFailed, "cannot build the way back to the rollback point");
    }
    MaybeError e = dev_->transact(Author{}, {EditStep{back, Op::None}}, false); // the device's own change
    lyd_free_all(back);
    // nothing stays armed, also when the way back failed (the error says so)
    std::string err;
    if (!save_locked(true, &err))
        std::fprintf(stderr, "octelemetry-device: cannot clear the confirmed commit's rollback point: %s\n", err.c_str());
    if (e) std::fprintf(stderr, "octelemetry-device: the confirmed commit's rollback failed: %s\n", e->message.c_str());
    return e;
}

MaybeError ConfirmedCommit::cancel(uint32_t sid, const std::optional<std::string> &persist_id) {
    std::unique_lock<std::mutex> g(op_mutex_);
    if (!pending_) return refusal(ErrTag::InvalidValue, "no confirmed commit is pending");
    if (MaybeError e = may_confirm(sid, persist_id)) return e;
    MaybeError e = rollback_locked();
    timer_cv_.notify_all();
    g.unlock();
    on_event_("cancel", sid, 0);
    return e;
}

void ConfirmedCommit::session_ended(uint32_t sid) {
    std::unique_lock<std::mutex> g(op_mutex_);
    // A persisted commit outlives its session, and the end of a session that does not own the
    // pending commit has no effect.
    if (!pending_ || persist_id_ || owner_ != sid) return;
    rollback_locked();
    timer_cv_.notify_all();
    g.unlock();
    on_event_("cancel", sid, 0);
}

void ConfirmedCommit::timer() {
    // Held throughout, except while waiting and during the event call.
    std::unique_lock<std::mutex> g(op_mutex_);
    while (!stop_) {
        bool dirty;
        {
            std::lock_guard<std::mutex> rg(rec_mutex_);
            dirty = dirty_ && pending_;
        }
        // The record is brought up to date before any wait. save_locked() clears dirty_ even when
        // it fails, so the loop does not spin on an error.
        if (dirty) {
            std::string err;
            if (!save_locked(false, &err))
                std::fprintf(stderr, "octelemetry-device: cannot save the rollback point: %s\n", err.c_str());
            continue;
        }
        if (!pending_) {
            // With nothing pending there is no deadline; a new confirmed commit or the destructor
            // wakes the thread.
            timer_cv_.wait(g);
            continue;
        }
        // A timeout alone is not enough: the commit may have been settled, or a follow-up may have
        // moved deadline_, while the thread waited to get the lock back. The loop then starts over
        // with the new state.
        if (timer_cv_.wait_until(g, deadline_) == std::cv_status::timeout && pending_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            rollback_locked();
            g.unlock();
            on_event_("timeout", 0, 0);
            g.lock();
        }
    }
}

std::string ConfirmedCommit::restore() {
    Device::LoadedRollback lr = dev_->take_loaded_rollback();
    if (lr.payload.empty()) return "";
    std::unique_lock<std::mutex> g(op_mutex_);
    std::string err;
    Record rec;
    if (!parse_record(lr.payload, &rec)) {
        save_locked(true, &err);
        return "the journal's rollback point does not parse: dropped, nothing rolled back";
    }
    // With the record at 40 and the snapshot at 45, the changes between them cannot be reversed
    // one by one any more. Equal numbers are fine, as nothing is missing then.
    if (rec.seq < lr.snapshot_seq) {
        // the changes between the record and the snapshot are only in the snapshot now
        save_locked(true, &err);
        return "the rollback point of the pending confirmed commit is older than the snapshot: dropped, nothing rolled back";
    }
    lyd_node *since = nullptr;
    bool ok = rec.since_json.empty() || change_parse(dev_->ctx(), rec.since_json, &since, &err);
    for (const auto &[seq, json] : lr.changes) {
        // Changes up to rec.seq are already in since_json. With the record at 41 and changes 40 to
        // 43, only 42 and 43 are merged. After a failure the rest is skipped.
        if (!ok || seq <= rec.seq) continue;
        lyd_node *d = nullptr;
        ok = change_parse(dev_->ctx(), json, &d, &err) && lyd_diff_merge_all(&since, d, 0) == LY_SUCCESS;
        lyd_free_all(d);
    }
    if (!ok) {
        lyd_free_all(since);
        save_locked(true, &err);
        return "the change since the rollback point cannot be rebuilt: dropped, nothing rolled back";
    }
    {
        std::lock_guard<std::mutex> rg(rec_mutex_);
        since_ = since;
        recording_ = true;
        rec_failed_ = false;
        // The last change in the list is taken as the newest: 43 in the case above, or the
        // record's own number when there are none.
        covered_ = lr.changes.empty() ? rec.seq : std::max(rec.seq, lr.changes.back().first);
        // Makes the timer thread save the merged change as a new record.
        dirty_ = true;
    }
    pending_ = true;
    owner_ = rec.owner;
    persist_id_ = rec.persist;
    deadline_wall_ms_ = rec.deadline_ms;
    int64_t left = rec.deadline_ms - wall_ms();
    // Without a persist-id only the owning session could confirm, and it did not survive the
    // restart, so the commit is rolled back whatever time is left.
    if (!rec.persist || left <= 0) {
        MaybeError e = rollback_locked();
        std::string what = !rec.persist ? "without persist (its session is gone)" : "whose timeout passed while stopped";
        g.unlock();
        on_event_(rec.persist ? "timeout" : "cancel", 0, 0);
        return "a confirmed commit " + what + " was rolled back" + (e ? ": " + e->message : "");
    }
    // The steady deadline is rebuilt from the wall clock time still left, so time spent stopped
    // counts. With 90500 ms left the message says 90 s.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(left);
    timer_cv_.notify_all();
    return "a persisted confirmed commit is pending again, " + std::to_string(left / 1000) + " s left";
}

} // namespace octdev

// Confirmed commit (RFC 6241, 8.4, version 1.1) of the candidate.
//
// The rollback point is the running configuration before the first confirmed commit,
// kept as the change since then: every commit of running while a confirmed commit is
// pending (the confirmed ones, and any other session's or protocol's) is merged into one
// libyang diff. Going back is one ordinary transaction of that diff reversed (journaled
// and notified like any commit), so it undoes every change made in the window, whoever
// made it. A follow-up confirmed commit keeps the original point and sets a new timeout;
// a commit that fails changes nothing of the pending state (and arms nothing when none
// was pending).
//
// The pending state lives in the journal's rollback-point record: written before the
// first confirmed commit is applied (so a kill at any moment after leaves a way back),
// at each follow-up, confirmation or rollback, and after other commits in the window
// (from the timer thread). A restart (restore()) rebuilds the change since the point from
// the record and the journal's later changes; a confirmed commit without persist is then
// rolled back at once (its session is gone), a persisted one gets the rest of its
// timeout, or is rolled back when that has passed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/dev_candidate.hpp"
#include "core/dev_device.hpp"

namespace octdev {

struct CommitRequest {
    bool confirmed = false;
    uint32_t timeout_s = 600;                // confirm-timeout
    std::optional<std::string> persist;      // persist: the confirmed commit outlives the session
    std::optional<std::string> persist_id;   // persist-id: names a persisted confirmed commit
};

class ConfirmedCommit {
public:
    // on_event(confirm-event, sid, timeout_s) for the netconf-confirmed-commit notification:
    // start, extend, complete, cancel, timeout (sid 0 for the timeout).
    using EventFn = std::function<void(const char *, uint32_t, uint32_t)>;
    ConfirmedCommit(Device *dev, Candidate *cand, EventFn on_event);
    ~ConfirmedCommit();
    ConfirmedCommit(const ConfirmedCommit &) = delete;
    ConfirmedCommit &operator=(const ConfirmedCommit &) = delete;

    // A commit of the candidate: plain, confirmed, follow-up or confirming.
    MaybeError commit(const Author &who, const CommitRequest &r);
    // cancel-commit: goes back to the rollback point.
    MaybeError cancel(uint32_t sid, const std::optional<std::string> &persist_id);
    // The end of a session that issued a pending confirmed commit without persist: going back.
    void session_ended(uint32_t sid);
    bool pending();
    // After Device::load(): takes up a confirmed commit the journal holds. Returns what
    // happened, for the log ("" when nothing was pending).
    std::string restore();

private:
    void on_commit(const CommitEvent &ev);
    MaybeError rollback_locked(); // op_mutex_ held
    MaybeError may_confirm(uint32_t sid, const std::optional<std::string> &persist_id) const;
    void timer();
    std::string payload_locked(uint64_t covered) const; // op_mutex_ and rec_mutex_ held
    bool save_locked(bool clear, std::string *error);   // op_mutex_ held
    void disarm_locked();                               // no commit pending, nothing recorded; op_mutex_ held

    Device *dev_;
    Candidate *cand_;
    EventFn on_event_;
    uint64_t listener_ = 0;

    std::mutex op_mutex_; // one confirmed-commit operation at a time (never held by on_commit)
    bool pending_ = false;
    uint32_t owner_ = 0;              // the session of a confirmed commit without persist
    std::optional<std::string> persist_id_;
    std::chrono::steady_clock::time_point deadline_;
    int64_t deadline_wall_ms_ = 0; // the deadline as CLOCK_REALTIME, for the journal

    std::mutex rec_mutex_; // guards the recording below; taken by the commit listener
    bool recording_ = false;
    lyd_node *since_ = nullptr; // the change of running since the rollback point, as one diff
    bool rec_failed_ = false;
    uint64_t covered_ = 0;      // the last commit merged into since_
    bool dirty_ = false;        // since_ has changes the journal's record lacks

    std::condition_variable timer_cv_;
    bool stop_ = false;
    std::thread timer_;
};

} // namespace octdev

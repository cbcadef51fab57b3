// The candidate datastore, kept as a change set against running: the ordered edits made to
// it since the last commit or discard (each a copy of the client's configuration with its
// default operation and author), never a second copy of the configuration. An edit of the
// candidate is checked by applying every kept edit and the new one to running and undoing
// them; a read applies them for the read; a commit is one transaction of them all on the
// running configuration of that moment, so it fails, changing nothing, where they no
// longer apply. The cost of each follows the size of the change, not of the datastore
// (a read also costs what a read of running costs).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/dev_device.hpp"

namespace octdev {

class Candidate {
public:
    explicit Candidate(Device *dev) : dev_(dev) {}
    ~Candidate();
    Candidate(const Candidate &) = delete;
    Candidate &operator=(const Candidate &) = delete;

    // An edit-config of the candidate: checked against running with the kept edits; kept
    // unless test_only.
    MaybeError edit(uint32_t sid, const lyd_node *config, Op default_op, bool test_only);
    // copy-config of a whole configuration to the candidate: the candidate becomes it.
    MaybeError replace(uint32_t sid, const lyd_node *config);
    MaybeError read(bool has_filter, const lyd_node *filter, lyd_node **out);
    MaybeError validate();
    // The kept edits as one transaction of running; the candidate is then empty again.
    MaybeError commit(const Author &who);
    MaybeError discard(uint32_t sid);

    MaybeError lock(uint32_t sid);
    MaybeError unlock(uint32_t sid);
    uint32_t lock_holder();
    // A session's end: its lock goes; when every kept edit is its own, they go too.
    void session_ended(uint32_t sid);

private:
    struct Edit {
        lyd_node *config; // owned copy
        Op default_op;
        uint32_t sid;
    };
    std::vector<EditStep> steps_locked(const lyd_node *more = nullptr, Op more_op = Op::Merge) const;
    MaybeError lock_check(uint32_t sid) const; // mutex_ held
    void clear_locked();

    Device *dev_;
    std::mutex mutex_; // one candidate operation at a time
    std::vector<Edit> edits_;
    uint32_t lock_sid_ = 0;
};

} // namespace octdev

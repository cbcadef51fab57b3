// The journal's changes folded at the start on helper processes, while the device parses
// its snapshot: each helper takes a contiguous share of the change records, parses them
// and merges them in order into one net change (libyang's diff merge), which it hands back
// as diff JSON with the list entries whose place the merge loses. Applying the shares in
// order gives the tree the records give one by one, sibling order included; on any failure
// the caller replays the records one by one, which names the record at fault.
//
// Helpers are processes, not threads: each has the context and the records by fork(), so
// they share no string dictionary and no allocator arena with the device or each other.
// They are started only while the process has no other thread.
#pragma once

#include <libyang/libyang.h>

#include <string>
#include <sys/types.h>
#include <vector>

#include "store/dev_store.hpp"

namespace octdev {

class ReplayFold {
public:
    // Starts up to `helpers` helpers over the Change records (none when they hold fewer than
    // `min_bytes` bytes in all, when fork() fails, or when other threads run).
    ReplayFold(const ly_ctx *ctx, const std::vector<StoreRecord> &records, unsigned helpers, size_t min_bytes);
    ~ReplayFold(); // ends and reaps helpers not yet taken
    ReplayFold(const ReplayFold &) = delete;
    ReplayFold &operator=(const ReplayFold &) = delete;

    bool started() const { return !helpers_.empty(); }
    unsigned helpers() const { return unsigned(helpers_.size()); }
    // A share's net change (diff JSON; "" when none), and the paths of the list entries to
    // move to the end of their lists after it, in this order.
    struct Share {
        std::string net;
        std::vector<std::string> moved;
    };
    // Waits for every helper: the shares in order; false when any helper failed.
    bool take(std::vector<Share> *shares);

private:
    struct Helper {
        pid_t pid;
        int fd; // the read end of its pipe
    };
    void end_helpers();
    std::vector<Helper> helpers_;
};

// The number of helpers worth starting here: 4 when the process may run on two cores or
// more, else none.
unsigned replay_helpers_default();

} // namespace octdev

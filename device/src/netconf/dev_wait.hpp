// Waiting for client input without spinning. libnetconf2's nc_ps_poll() looks at
// its sessions in steps of 100 us until its timeout ends, so a thread parked in it
// keeps a core busy; the poll threads call it with no timeout instead and park here,
// in poll(2) on libnetconf2's ends of the sessions' socketpairs, until one of them
// has input (the transport writes only complete messages into them).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include <poll.h>

namespace octdev {

class InputWaiter {
public:
    InputWaiter();
    ~InputWaiter();
    InputWaiter(const InputWaiter &) = delete;
    InputWaiter &operator=(const InputWaiter &) = delete;

    // A session's descriptor to watch, or to watch no longer (before it is closed).
    void watch(int fd);
    void unwatch(int fd);
    // Sessions were added or removed, or the server stops: wakes the waiting thread
    // and has it look at the descriptors again. Async-signal-safe.
    void changed();
    // Blocks until a watched descriptor is readable, changed() is called or timeout_ms
    // passes. One thread waits at a time; the others queue behind it.
    void wait(int timeout_ms);

private:
    void collect();

    int wake_fd_ = -1;
    std::atomic<uint64_t> generation_{1};
    uint64_t seen_ = 0;
    std::mutex mutex_;     // the waiting thread
    std::mutex set_mutex_; // watched_
    std::set<int> watched_;
    std::vector<pollfd> fds_;
};

} // namespace octdev

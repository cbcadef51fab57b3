// Waiting for client input without spinning, one session to a thread. libnetconf2's
// nc_ps_poll() looks at its sessions in steps of 100 us until its timeout ends, and
// writes its reply under the session's IO lock with that same timeout, so it is called
// only on a session known to have input (each session has a pollsession of its own),
// with a timeout long enough for a notification written at the same moment. The poll
// threads wait here, in poll(2) on libnetconf2's ends of the sessions' socketpairs
// (the transport writes only complete messages into them), and each takes one
// session with input, which no other thread is given until it is released. Sessions with
// input are taken in turn (by descriptor, after the one taken last), so that sessions that
// always have their next request ready do not keep the others waiting.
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
    // Has the descriptor taken as if it had input (a session ended from elsewhere).
    void kick(int fd);
    // Wakes the waiting thread (the server stops). Async-signal-safe.
    void changed();
    // A watched descriptor with input, now held by the caller until release(), or -1
    // after timeout_ms or a changed(). One thread waits at a time; the others queue.
    int take(int timeout_ms);
    void release(int fd);

private:
    int claim_ready(); // set_mutex_ held

    int wake_fd_ = -1;
    std::mutex mutex_;     // the waiting thread
    std::mutex set_mutex_; // the sets
    std::set<int> watched_, claimed_, kicked_;
    std::vector<pollfd> fds_;
    int last_taken_ = -1; // sessions with input are taken in turn after this one
};

} // namespace octdev

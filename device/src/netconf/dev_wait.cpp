/*
 * Hands out descriptors that have input, one holder at a time. A taken descriptor goes into a
 * claimed set that later polls leave out, until release puts it back. Changes to the sets also
 * write to an eventfd that sits first in the poll list, so a sleeping take returns and the next
 * one builds its list afresh. One mutex admits a single poller; the other guards the sets and is
 * not held during poll.
 */
#include "netconf/dev_wait.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace octdev {

InputWaiter::InputWaiter() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

InputWaiter::~InputWaiter() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

void InputWaiter::changed() {
    uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void InputWaiter::watch(int fd) {
    {
        std::lock_guard<std::mutex> g(set_mutex_);
        watched_.insert(fd);
    }
    changed();
}

void InputWaiter::unwatch(int fd) {
    std::lock_guard<std::mutex> g(set_mutex_);
    watched_.erase(fd);
    claimed_.erase(fd);
    kicked_.erase(fd);
}

void InputWaiter::kick(int fd) {
    {
        std::lock_guard<std::mutex> g(set_mutex_);
        if (watched_.count(fd)) kicked_.insert(fd);
    }
    changed();
}

void InputWaiter::release(int fd) {
    {
        std::lock_guard<std::mutex> g(set_mutex_);
        claimed_.erase(fd);
    }
    changed(); // the waiting thread watches it again
}

int InputWaiter::claim_ready() {
    for (auto it = kicked_.begin(); it != kicked_.end(); ++it) {
        // A kick on a descriptor that is still held stays pending until its release.
        if (claimed_.count(*it)) continue;
        int fd = *it;
        kicked_.erase(it);
        claimed_.insert(fd);
        return last_taken_ = fd;
    }
    return -1;
}

int InputWaiter::take(int timeout_ms) {
    std::lock_guard<std::mutex> g(mutex_);
    {
        std::lock_guard<std::mutex> s(set_mutex_);
        if (int fd = claim_ready(); fd >= 0) return fd;
        fds_.clear();
        fds_.push_back({wake_fd_, POLLIN, 0});
        for (int fd : watched_)
            if (!claimed_.count(fd)) fds_.push_back({fd, POLLIN, 0});
    }
    if (poll(fds_.data(), fds_.size(), timeout_ms) <= 0) return -1;
    uint64_t count = 0;
    if (fds_[0].revents & POLLIN) (void)!read(wake_fd_, &count, sizeof count);
    std::lock_guard<std::mutex> s(set_mutex_);
    // Kicks made during the poll show up here, not as revents.
    if (int fd = claim_ready(); fd >= 0) return fd;
    // fds_[1..] are in the order of the descriptors: start after the one taken last
    size_t n = fds_.size(), start = 1;
    while (start < n && fds_[start].fd <= last_taken_) ++start;
    // With 5, 7 and 9 polled and 7 taken last, start is 3 and the order is 9, 5, 7.
    for (size_t k = 0; k + 1 < n; ++k) {
        const pollfd &p = fds_[1 + (start - 1 + k) % (n - 1)];
        // a descriptor closed meanwhile is no longer watched
        if (!p.revents || !watched_.count(p.fd) || claimed_.count(p.fd)) continue;
        claimed_.insert(p.fd);
        return last_taken_ = p.fd;
    }
    return -1;
}

} // namespace octdev

#include "netconf/dev_wait.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace octdev {

InputWaiter::InputWaiter() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

InputWaiter::~InputWaiter() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

void InputWaiter::changed() {
    generation_.fetch_add(1);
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
    {
        std::lock_guard<std::mutex> g(set_mutex_);
        watched_.erase(fd);
    }
    changed();
}

void InputWaiter::collect() {
    fds_.clear();
    if (wake_fd_ >= 0) fds_.push_back({wake_fd_, POLLIN, 0});
    std::lock_guard<std::mutex> g(set_mutex_);
    for (int fd : watched_) fds_.push_back({fd, POLLIN, 0});
}

void InputWaiter::wait(int timeout_ms) {
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t gen = generation_.load();
    if (gen != seen_) {
        collect();
        seen_ = gen;
    }
    if (fds_.empty()) {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    if (poll(fds_.data(), fds_.size(), timeout_ms) <= 0) return;
    uint64_t count = 0;
    if (fds_[0].fd == wake_fd_ && (fds_[0].revents & POLLIN)) (void)!read(wake_fd_, &count, sizeof count);
    // a descriptor that is gone or reused is dropped on the next look
    for (const pollfd &p : fds_)
        if (p.revents & (POLLNVAL | POLLERR)) seen_ = 0;
}

} // namespace octdev

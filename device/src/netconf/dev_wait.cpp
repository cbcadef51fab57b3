#include "netconf/dev_wait.hpp"

#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

// libnetconf2 does not hand out the descriptors of its sessions; they are the
// process's connected sockets (the listening ones excepted), so those are watched.
void InputWaiter::collect_sockets() {
    fds_.clear();
    if (wake_fd_ >= 0) fds_.push_back({wake_fd_, POLLIN, 0});
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    int own = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (*end || end == e->d_name || fd == own) continue;
        struct stat st {};
        int listening = 0;
        socklen_t len = sizeof listening;
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) continue;
        fds_.push_back({static_cast<int>(fd), POLLIN, 0});
    }
    closedir(dir);
}

void InputWaiter::wait(int timeout_ms) {
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t gen = generation_.load();
    if (gen != seen_) {
        collect_sockets();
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

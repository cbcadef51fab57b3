// The gNMI accept loop: one thread polls the listening socket, a wake pipe, and a
// duplicate of every connection handed to gRPC (a duplicate hangs up once the peer
// closes or gRPC shuts its side, so the count follows gRPC's without hooks into it).
#include "gnmi/gnmi_server_accept.hpp"

#include <grpcpp/server_builder.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>

namespace octdev::gnmi {

namespace {

constexpr int kShedPauseMs = 100; // after EMFILE: no accept for this long
constexpr int kBatch = 64;        // connections accepted per wake-up at most
constexpr double kShedLogSeconds = 10; // one line on standard error at most this often

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "HOST|PORT" of a peer, as the credentials check derives it from gRPC's peer text.
std::string peer_key(const sockaddr_storage &sa) {
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa.ss_family == AF_INET) {
        auto *a = reinterpret_cast<const sockaddr_in *>(&sa);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<const sockaddr_in6 *>(&sa);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    return std::string(text) + "|" + std::to_string(port);
}

bool fill_address(const std::string &address, uint16_t port, sockaddr_storage *sa, socklen_t *len) {
    *sa = {};
    auto *a4 = reinterpret_cast<sockaddr_in *>(sa);
    if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        *len = sizeof *a4;
        return true;
    }
    auto *a6 = reinterpret_cast<sockaddr_in6 *>(sa);
    if (inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) != 1) return false;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    *len = sizeof *a6;
    return true;
}

} // namespace

bool Acceptor::listen(const std::string &address, uint16_t port, std::string *error) {
    std::string where = "cannot listen for gNMI on " + address + " port " + std::to_string(port) + ": ";
    sockaddr_storage sa;
    socklen_t len = 0;
    if (!fill_address(address, port, &sa, &len)) {
        *error = where + "not a numeric address";
        return false;
    }
    listen_fd_ = socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (listen_fd_ < 0 || setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(listen_fd_, 1024) != 0 ||
        pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = where + std::strerror(errno);
        return false;
    }
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    fd_limit_ = rl.rlim_cur == RLIM_INFINITY ? 1L << 30 : long(rl.rlim_cur);
    return true;
}

void Acceptor::start(grpc::experimental::ExternalConnectionAcceptor *to) {
    to_ = to;
    thread_ = std::thread([this] { run(); });
}

void Acceptor::stop() {
    if (thread_.joinable()) {
        stop_ = true;
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    for (Conn &c : conns_) close(c.watch);
    conns_.clear();
    for (int *fd : {&listen_fd_, &wake_[0], &wake_[1], &spare_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void Acceptor::run() {
    std::vector<pollfd> fds;
    std::vector<short> events;
    while (!stop_) {
        bool paused = now() < paused_until_;
        fds.assign({{wake_[0], POLLIN, 0}, {paused ? -1 : listen_fd_, POLLIN, 0}});
        for (const Conn &c : conns_) fds.push_back({c.watch, POLLRDHUP, 0});
        if (poll(fds.data(), fds.size(), paused ? kShedPauseMs : -1) < 0 && errno != EINTR) break;
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        events.clear();
        for (size_t i = 2; i < fds.size(); ++i) events.push_back(fds[i].revents);
        reap(events);
        if (fds[1].revents & POLLIN) accept_ready();
    }
}

// Connections whose duplicate hung up are gone from gRPC too (or going): forgotten.
void Acceptor::reap(const std::vector<short> &events) {
    size_t kept = 0;
    for (size_t i = 0; i < conns_.size(); ++i) {
        if (i < events.size() && events[i] & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            close(conns_[i].watch);
            if (opt_.closed) opt_.closed(conns_[i].peer);
            continue;
        }
        conns_[kept++] = std::move(conns_[i]);
    }
    conns_.resize(kept);
}

void Acceptor::accept_ready() {
    for (int i = 0; i < kBatch && !stop_; ++i) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) shed(errno);
            return; // EAGAIN and the rest: poll again
        }
        if (!take(fd, peer_key(sa))) close(fd);
    }
}

// A connection within the limits goes to gRPC with a duplicate kept to watch it.
bool Acceptor::take(int fd, const std::string &peer) {
    long last_free = fd_limit_ - long(opt_.spare_fds); // lowest-number allocation: below it, all are taken
    if (conns_.size() >= opt_.max_connections || fd >= last_free) return false;
    int watch = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (watch < 0 || watch >= last_free) {
        if (watch >= 0) close(watch);
        return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conns_.push_back({watch, peer});
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters p;
    p.listener_fd = listen_fd_;
    p.fd = fd; // gRPC's from here on, closed by it
    to_->HandleNewConnection(&p);
    return true;
}

// Out of descriptors: the oldest waiting connection is taken with the spare one and
// closed (its client sees the close rather than a hang), and accepting pauses.
void Acceptor::shed(int error) {
    double t = now();
    if (t - logged_shed_ >= kShedLogSeconds) {
        std::fprintf(stderr, "octelemetry-device: gNMI accept: %s: connections are closed until descriptors are free\n",
                     std::strerror(error));
        logged_shed_ = t;
    }
    if (spare_ >= 0) {
        close(spare_);
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
        spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    paused_until_ = t + kShedPauseMs / 1000.0;
}

} // namespace octdev::gnmi

// The gNMI port's listening socket and its accept loop, ahead of gRPC: the device
// accepts each TCP connection itself, counts it before any TLS, and hands it to gRPC
// (which then runs the TLS handshake under its own deadline). gRPC's own accept loop
// gives up for good on the first "too many open files"; this one sheds a connection
// through a reserved descriptor, pauses, and accepts again once descriptors are free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace grpc::experimental {
class ExternalConnectionAcceptor;
}

namespace octdev::gnmi {

class Acceptor {
public:
    struct Options {
        size_t max_connections = 256; // open at once, TLS done or not; the next is closed at once
        size_t spare_fds = 64;        // descriptors kept free for the store and NETCONF
        std::function<void(const std::string &)> closed; // "HOST|PORT" of a connection gone
    };
    explicit Acceptor(Options opt) : opt_(std::move(opt)) {}
    ~Acceptor() { stop(); }
    // Binds and listens; false and *error when it cannot.
    bool listen(const std::string &address, uint16_t port, std::string *error);
    // Accepts on a thread of its own, each connection handed to `to`.
    void start(grpc::experimental::ExternalConnectionAcceptor *to);
    void stop();

private:
    struct Conn {
        int watch = -1;   // a duplicate of gRPC's descriptor: hangs up when either side ends
        std::string peer; // "HOST|PORT"
    };
    void run();
    void accept_ready();
    bool take(int fd, const std::string &peer);
    void shed(int error);
    void reap(const std::vector<short> &events);

    Options opt_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int spare_ = -1;       // /dev/null, closed for a moment to shed a connection at EMFILE
    long fd_limit_ = 0;    // the soft RLIMIT_NOFILE at the start
    double paused_until_ = 0;
    double logged_shed_ = -1e9; // when shed() last wrote its line
    grpc::experimental::ExternalConnectionAcceptor *to_ = nullptr;
    std::vector<Conn> conns_; // the loop's thread only
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace octdev::gnmi

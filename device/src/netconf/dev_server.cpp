#include "netconf/dev_server.hpp"

#include <libnetconf2/netconf.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "yangedge.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <list>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/dev_auth.hpp"
#include "netconf/dev_envelope.hpp"
#include "netconf/dev_ssh.hpp"
#include "netconf/dev_transport.hpp"
#include "netconf/dev_wait.hpp"

namespace octdev {

namespace {

std::atomic<bool> g_stop{false};
std::mutex g_ps_mutex; // guards g_sessions
std::string g_state_dir;
std::atomic<InputWaiter *> g_waiter{nullptr}; // set while server_run() runs
// Each session, by libnetconf2's end of its socketpair, with a pollsession of its own; g_ps_mutex.
struct Served {
    nc_session *session;
    nc_pollsession *ps;
};
std::map<int, Served> g_sessions;
// nc_ps_poll()'s timeout, which is also how long its reply waits for the session's IO lock
// (held while a notification is written): long, since it is only called with input there.
constexpr int kPollTimeoutMs = 2000;

constexpr int kAcceptWaitMs = 100;

// A socket file left by a server that is gone is removed; anything else at the path is kept.
bool clear_stale_socket(const std::string &path, std::string *error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + " exists and is not a socket";
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    bool live = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    if (fd >= 0) close(fd);
    if (live) {
        *error = "another server listens on " + path;
        return false;
    }
    unlink(path.c_str());
    return true;
}

// A UNIX stream socket of mode 0600 at the path, listening.
int listen_unix(const NetconfOptions &args, std::string *error) {
    if (args.unix_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        *error = "UNIX socket path too long: " + args.unix_path;
        return -1;
    }
    if (!clear_stale_socket(args.unix_path, error)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", args.unix_path.c_str());
    mode_t old = umask(0177); // the socket is created by bind(), with this mode
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    umask(old);
    if (!ok || listen(fd, 128) != 0) {
        *error = "cannot listen on UNIX socket " + args.unix_path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The user name of the peer of a UNIX connection (its uid when it has no name).
std::string peer_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "";
    passwd pw{}, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(cred.uid, &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
    return std::to_string(cred.uid);
}

class SocketStream : public ClientStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override { close(); }
    long read(char *buf, size_t n) override {
        ssize_t r = recv(fd_, buf, n, MSG_DONTWAIT);
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
        if (r < 0) errno = EAGAIN;
        return r;
    }
    long write(const char *buf, size_t n) override {
        ssize_t r = send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        return r;
    }
    int fd() const override { return fd_; }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void unix_accept_loop(int listen_fd, Transport &transport) {
    while (!g_stop.load()) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, kAcceptWaitMs) <= 0) continue;
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        auto stream = std::make_shared<std::unique_ptr<ClientStream>>(std::make_unique<SocketStream>(fd));
        transport.start(
            [stream, fd](double, std::string *user) {
                *user = peer_user(fd);
                return std::move(*stream);
            },
            [stream](const std::string &why) {
                std::string text = error_reply(std::nullopt, {"transport", "resource-denied", why, ""}) + "]]>]]>";
                (void)(*stream)->write(text.data(), text.size());
                (*stream)->close();
            });
    }
}

// libnetconf2 accepted the hello of a session on the transport's socketpair.
void session_started(nc_session *s, int fd) {
    nc_pollsession *ps = nc_ps_new();
    if (!ps || nc_ps_add_session(ps, s) != 0) {
        if (ps) nc_ps_free(ps);
        nc_session_free(s, nullptr);
        close(fd);
        return;
    }
    std::lock_guard<std::mutex> g(g_ps_mutex);
    g_sessions[fd] = {s, ps};
    g_waiter.load()->watch(fd);
}

// Frees a session libnetconf2 is done with, and its end of the socketpair; g_ps_mutex held.
void free_session(int fd, const ServerHooks &hooks) {
    auto it = g_sessions.find(fd);
    if (it == g_sessions.end()) return;
    Served served = it->second;
    g_sessions.erase(it);
    if (hooks.session_ended) hooks.session_ended(served.session);
    g_waiter.load()->unwatch(fd);
    nc_ps_del_session(served.ps, served.session);
    nc_ps_free(served.ps);
    nc_session_free(served.session, nullptr);
    close(fd);
}

// The poll threads. A request can wait long in the core while it holds its thread (a whole
// read waits for its turn), so when a thread takes a session's input and no other thread is
// left waiting for input, one more is started, up to kMaxPollThreads: the other sessions'
// requests (an edit behind looping readers) are not kept waiting for a free thread. The
// first kPollThreads stay; one started on demand ends once idle for kPollLingerMs while
// another thread waits for input, and with it what its requests kept on it for the next
// (the framework's per-thread translation memory, freed at the thread's end). Each thread
// holds at most one request and its reply, so the threads' memory is kMaxPollThreads such.
constexpr int kPollThreads = 4;
constexpr int kMaxPollThreads = 16;
constexpr int kPollLingerMs = 1000;
constexpr int kIdleWaitMs = 500;

void poll_loop(const ServerHooks &hooks, bool on_demand);

class Pollers {
public:
    void start(const ServerHooks &hooks) {
        std::lock_guard<std::mutex> g(m_);
        hooks_ = &hooks;
        for (int i = 0; i < kPollThreads; ++i) spawn(false);
    }
    // A session with input, or -1 after kIdleWaitMs; one thread waits for input at a time, the
    // others wait for that one (bounded, so that each sees its idle time). Starts another thread
    // when the caller was the last one waiting.
    int take() {
        std::unique_lock<std::mutex> g(m_);
        ++idle_;
        if (polling_ && !cv_.wait_for(g, std::chrono::milliseconds(kIdleWaitMs), [&] { return !polling_ || g_stop.load(); })) {
            --idle_;
            return -1;
        }
        if (g_stop.load()) {
            --idle_;
            return -1;
        }
        polling_ = true;
        g.unlock();
        int fd = g_waiter.load()->take(kIdleWaitMs);
        g.lock();
        polling_ = false;
        --idle_;
        cv_.notify_one();
        if (fd >= 0 && idle_ == 0 && live_ < kMaxPollThreads && !g_stop.load()) spawn(true);
        return fd;
    }
    // The threads waiting for the one that waits for input see a stop at once.
    void stopping() {
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }
    // True when a thread started on demand, idle since then, is to end now (another waits for input).
    bool may_end(std::chrono::steady_clock::time_point idle_since) {
        using namespace std::chrono;
        if (steady_clock::now() - idle_since < milliseconds(kPollLingerMs)) return false;
        std::lock_guard<std::mutex> g(m_);
        if (idle_ == 0) return false;
        --live_;
        ended_.push_back(std::this_thread::get_id());
        return true;
    }
    // After server_stop(): every thread, including any started meanwhile.
    void join_all() {
        for (;;) {
            std::thread t;
            {
                std::lock_guard<std::mutex> g(m_);
                if (threads_.empty()) break;
                t = std::move(threads_.front());
                threads_.pop_front();
            }
            t.join();
        }
        std::lock_guard<std::mutex> g(m_);
        live_ = 0;
        ended_.clear();
    }
    int live() {
        std::lock_guard<std::mutex> g(m_);
        return live_;
    }

private:
    void spawn(bool on_demand) { // m_ held
        for (std::thread::id id : ended_) // those gone no longer count; they are past their last lock
            for (auto it = threads_.begin(); it != threads_.end(); ++it)
                if (it->get_id() == id) {
                    it->join();
                    threads_.erase(it);
                    break;
                }
        ended_.clear();
        try {
            threads_.emplace_back(poll_loop, std::cref(*hooks_), on_demand);
            ++live_;
        } catch (const std::system_error &) {
            // no thread to be had now: the running ones serve, as they would at the cap
        }
    }

    std::mutex m_;
    std::condition_variable cv_; // polling_ is false again
    bool polling_ = false;       // a thread waits in the InputWaiter
    const ServerHooks *hooks_ = nullptr;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> ended_;
    int live_ = 0, idle_ = 0;
};

Pollers g_pollers;

// Has libnetconf2 read and answer the message of the session taken.
void serve(int fd, const ServerHooks &hooks) {
    nc_pollsession *ps = nullptr;
    {
        std::lock_guard<std::mutex> g(g_ps_mutex);
        auto it = g_sessions.find(fd);
        if (it != g_sessions.end()) ps = it->second.ps;
    }
    if (!ps) {
        g_waiter.load()->release(fd);
        return;
    }
    nc_session *s = nullptr;
    int r = nc_ps_poll(ps, kPollTimeoutMs, &s);
    if (s && hooks.polled) hooks.polled(s, r);
    if (r & (NC_PSPOLL_SESSION_TERM | NC_PSPOLL_SESSION_ERROR)) {
        std::lock_guard<std::mutex> g(g_ps_mutex);
        free_session(fd, hooks);
        return;
    }
    g_waiter.load()->release(fd);
}

// A poll thread takes a session with input (or one ended from elsewhere) and serves it;
// when there is none it waits (bounded, so that it sees a stop).
void poll_loop(const ServerHooks &hooks, bool on_demand) {
    auto idle_since = std::chrono::steady_clock::now();
    while (!g_stop.load()) {
        int fd = g_pollers.take();
        if (fd < 0) {
            if (on_demand && g_pollers.may_end(idle_since)) return;
            continue;
        }
        serve(fd, hooks);
        idle_since = std::chrono::steady_clock::now();
    }
    g_waiter.load()->changed(); // the thread waiting for input sees the stop at once
    g_pollers.stopping();
}

// Marks the session with that id ended for the given reason; its poll thread frees it.
bool end_session(uint32_t sid, NC_SESSION_TERM_REASON reason, uint32_t killer) {
    std::lock_guard<std::mutex> g(g_ps_mutex);
    for (auto &[fd, served] : g_sessions) {
        nc_session *s = served.session;
        if (nc_session_get_id(s) != sid) continue;
        nc_session_set_term_reason(s, reason);
        if (killer) nc_session_set_killed_by(s, killer);
        nc_session_set_status(s, NC_STATUS_INVALID);
        g_waiter.load()->kick(fd);
        return true;
    }
    return false;
}

} // namespace

void server_stop() {
    g_stop.store(true);
    if (InputWaiter *w = g_waiter.load()) w->changed();
}

bool server_kill_session(uint32_t sid, uint32_t killer) { return end_session(sid, NC_SESSION_TERM_KILLED, killer); }

bool server_end_session(uint32_t sid) { return end_session(sid, NC_SESSION_TERM_OTHER, 0); }

int server_poll_threads() { return g_pollers.live(); }

int server_run(const NetconfOptions &args, ly_ctx *ctx, const ServerHooks &hooks, std::string *error) {
    g_state_dir = args.state_dir;
    if (nc_server_init(ctx)) {
        *error = "cannot initialise the NETCONF server";
        return 1;
    }
    // In case the server loaded modules of its own.
    yangedge::guard_extensions(ctx);
    if (hooks.initialized && !hooks.initialized()) {
        *error = "cannot set the NETCONF capabilities";
        nc_server_destroy();
        return 1;
    }
    // libnetconf2 reads only hellos the transport has whole; this is a backstop
    nc_server_set_hello_timeout(static_cast<uint16_t>(std::ceil(args.hello_timeout)) + 1);
    nc_server_set_idle_timeout(0); // the transport's own idle timeout applies
    std::vector<std::string> key_paths;
    SshListener ssh;
    int unix_fd = listen_unix(args, error);
    bool ok = unix_fd >= 0;
    if (ok && args.ssh_address) {
        if (!auth_has_credentials(args.state_dir))
            std::fprintf(stderr, "octelemetry-device: no %s/passwd or %s/authorized_keys: nobody can log in over SSH\n",
                         args.state_dir.c_str(), args.state_dir.c_str());
        ok = auth_ensure_host_keys(args.state_dir, &key_paths, error) && ssh.listen(args, key_paths, error);
    }
    if (ok) {
        std::fprintf(stderr, "octelemetry-device: listening on %s%s\n", args.unix_path.c_str(),
                     args.ssh_address ? (" and SSH " + *args.ssh_address + ":" + std::to_string(args.ssh_port)).c_str() : "");
        InputWaiter waiter;
        g_waiter.store(&waiter);
        LoginBackoff backoff(args.login_backoff, args.login_backoff_loopback);
        {
            TransportHooks th;
            th.session_started = [](nc_session *s, int fd) { session_started(s, fd); };
            th.session_origin = hooks.session_started;
            th.bad_hello = hooks.bad_hello;
            Transport transport(args, th);
            g_pollers.start(hooks);
            std::thread unix_accept(unix_accept_loop, unix_fd, std::ref(transport));
            while (!g_stop.load()) {
                if (args.ssh_address) ssh.accept_one(transport, backoff, kAcceptWaitMs);
                else usleep(kAcceptWaitMs * 1000);
            }
            unix_accept.join();
            transport.stop();
            g_pollers.join_all();
        }
        std::lock_guard<std::mutex> g(g_ps_mutex);
        while (!g_sessions.empty()) free_session(g_sessions.begin()->first, hooks);
        g_waiter.store(nullptr);
    }
    if (unix_fd >= 0) {
        close(unix_fd);
        unlink(args.unix_path.c_str());
    }
    nc_server_destroy();
    return ok ? 0 : 1;
}

} // namespace octdev

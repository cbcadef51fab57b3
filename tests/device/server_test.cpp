// The NETCONF server's poll threads: sessions whose requests wait long in the device (here
// reads held by the test's own RPC callback) do not keep another session's request from
// being answered, and the threads started for them end once they are idle again.
#include <gtest/gtest.h>

#include <libnetconf2/messages_server.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dev_context.hpp"
#include "netconf/dev_server.hpp"

namespace {

constexpr const char *kEom = "]]>]]>";

// get-config requests wait here until the test opens it; every other request is answered at once.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool open = false;
    bool wait_entered(int n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return entered >= n; });
    }
    void let_go() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    void close_again() {
        std::lock_guard<std::mutex> g(m);
        open = false;
        entered = 0;
    }
    int now_entered() {
        std::lock_guard<std::mutex> g(m);
        return entered;
    }
};
Gate g_gate;

nc_server_reply *answer(lyd_node *rpc, nc_session *) {
    if (std::strcmp(LYD_NAME(rpc), "get-config") == 0) {
        std::unique_lock<std::mutex> g(g_gate.m);
        ++g_gate.entered;
        g_gate.cv.notify_all();
        g_gate.cv.wait(g, [] { return g_gate.open; });
    }
    return nc_server_reply_ok();
}

// A session over the UNIX socket in end-of-message framing.
class Client {
public:
    explicit Client(const std::string &path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool hello() {
        return send("<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
                    "urn:ietf:params:netconf:base:1.0</capability></capabilities></hello>") &&
               reply(10).find("session-id") != std::string::npos;
    }
    bool rpc(const std::string &id, const std::string &body) {
        return send("<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"" + id + "\">" + body + "</rpc>");
    }
    // The next message, or "" when none is whole within the seconds given.
    std::string reply(int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (size_t at = in_.find(kEom); at != std::string::npos) {
                std::string m = in_.substr(0, at);
                in_.erase(0, at + std::strlen(kEom));
                return m;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "";
            in_.append(buf, static_cast<size_t>(n));
        }
    }
    bool connected() const { return connected_; }

private:
    bool send(const std::string &m) {
        std::string all = m + kEom;
        return ::send(fd_, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
    }
    int fd_;
    bool connected_ = false;
    std::string in_;
};

// The server on a context of the device's modules, on a socket in a scratch directory; at the
// end the held reads go and the server stops, whatever the test found.
class Served {
public:
    Served() {
        std::string err;
        ly_log_options(LY_LOSTORE_LAST);
        ctx_ = octdev::context_new(octdev::context_search_dirs({}), &err);
        char tmpl[] = "/tmp/octdev-server-XXXXXX";
        if (!ctx_ || !mkdtemp(tmpl)) return;
        dir_ = tmpl;
        nc_set_global_rpc_clb(answer);
        args_.state_dir = dir_;
        args_.unix_path = dir_ + "/nc.sock";
        args_.max_user_sessions = args_.max_sessions; // every session here is the same user
        server_ = std::thread([this] {
            std::string error;
            if (octdev::server_run(args_, ctx_, hooks_, &error) != 0) std::fprintf(stderr, "server: %s\n", error.c_str());
        });
    }
    ~Served() {
        g_gate.let_go();
        octdev::server_stop();
        if (server_.joinable()) server_.join();
        if (ctx_) ly_ctx_destroy(ctx_);
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    // A session past its hello, once the server listens (bounded).
    std::unique_ptr<Client> session() {
        for (int i = 0; i < 200; ++i) {
            auto c = std::make_unique<Client>(args_.unix_path);
            if (c->connected()) return c->hello() ? std::move(c) : nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }
    bool ready() const { return ctx_ && !dir_.empty(); }

private:
    ly_ctx *ctx_ = nullptr;
    std::string dir_;
    octdev::NetconfOptions args_;
    octdev::ServerHooks hooks_;
    std::thread server_;
};

// Sessions that each send a read the gate holds.
std::vector<std::unique_ptr<Client>> readers(Served &served, int n) {
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < n; ++i) {
        auto c = served.session();
        if (!c || !c->rpc(std::to_string(i), "<get-config><source><running/></source></get-config>")) break;
        all.push_back(std::move(c));
    }
    return all;
}

// Bounded wait for the threads started on demand to end.
int threads_once_idle(int base) {
    for (int i = 0; i < 600 && octdev::server_poll_threads() > base; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return octdev::server_poll_threads();
}

// Eight sessions' reads wait in the device, more than the server's first poll threads; an
// edit of a ninth session is still answered while they wait, and the threads started for the
// readers end after them. Then twenty reads: no more threads than the cap wait in the device,
// and the reads beyond it are served once threads are free.
TEST(PollThreads, AnEditIsAnsweredWhileReadsWaitInTheDeviceUpToTheCap) {
    const int base = 4, cap = 16;
    Served served;
    ASSERT_TRUE(served.ready());
    auto held = readers(served, 8);
    ASSERT_EQ(held.size(), 8u);
    EXPECT_TRUE(g_gate.wait_entered(8)) << "reads waiting in the device: " << g_gate.now_entered();
    auto editor = served.session();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->rpc("e", "<edit-config><target><running/></target><config/></edit-config>"));
    std::string answer = editor->reply(10);
    EXPECT_NE(answer.find("<ok/>"), std::string::npos) << "the edit waited behind the reads: '" << answer << "'";
    EXPECT_GT(octdev::server_poll_threads(), base);
    g_gate.let_go();
    for (auto &r : held) EXPECT_NE(r->reply(30).find("<ok/>"), std::string::npos);
    EXPECT_EQ(threads_once_idle(base), base);
    ASSERT_TRUE(editor->rpc("f", "<edit-config><target><running/></target><config/></edit-config>"));
    EXPECT_NE(editor->reply(10).find("<ok/>"), std::string::npos);

    g_gate.close_again();
    held = readers(served, 20);
    ASSERT_EQ(held.size(), 20u);
    EXPECT_TRUE(g_gate.wait_entered(cap)) << "reads waiting in the device: " << g_gate.now_entered();
    EXPECT_EQ(octdev::server_poll_threads(), cap);
    EXPECT_EQ(g_gate.now_entered(), cap);
    g_gate.let_go();
    for (auto &r : held) EXPECT_NE(r->reply(30).find("<ok/>"), std::string::npos);
    EXPECT_EQ(threads_once_idle(base), base);
}

} // namespace

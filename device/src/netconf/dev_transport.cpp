#include "netconf/dev_transport.hpp"
#include "netconf/dev_sideband.hpp"

#include <libnetconf2/session_server.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "netconf/dev_envelope.hpp"
#include "netconf/dev_framing.hpp"
#include "netconf/dev_refusal.hpp"

namespace octdev {

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bounds what one turn of pump() reads from each side, so that neither side holds up the other.
// With the 64 KiB buffer that is four full reads.
constexpr size_t kReadChunk = 256 * 1024;
constexpr int kStopCheckMs = 200; // a connection thread looks at the stop request this often

WireError malformed(const std::string &why) { return {"rpc", "malformed-message", why, ""}; }

// libnetconf2 reads every session in chunked framing, whatever the client's: it reads a
// base:1.0 message byte by byte looking for its end marker (about a second for 4 MiB), and a
// chunk in a few large reads. The client's own framing is the transport's business.
const std::string kLncHello = std::string("<hello xmlns=\"") + kBaseNs +
                              "\"><capabilities><capability>urn:ietf:params:netconf:base:1.1</capability>"
                              "</capabilities></hello>";

} // namespace

struct Transport::Impl {
    NetconfOptions args;
    TransportHooks hooks;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    // Connections from start() to the end of their thread, including those still logging in.
    // per_user counts only those whose set-up succeeded.
    size_t sessions = 0;
    std::map<std::string, unsigned> per_user;
    std::list<std::thread> threads;
    // A thread cannot join itself, so it leaves its id here as its last step and a later start()
    // joins it.
    std::list<std::thread::id> finished;

    void reap(); // joins the threads that are done; mutex held
};

namespace {

// One client connection, from its set-up to its end, on its own thread.
class Connection {
public:
    // Output from libnetconf2 may be four times as large as a client's message, since replies such
    // as a whole configuration outgrow their requests.
    Connection(Transport::Impl &t, std::unique_ptr<ClientStream> s, std::string user)
        : t_(t), s_(std::move(s)), user_(std::move(user)), in_(t.args.max_message), out_(4 * t.args.max_message) {}
    ~Connection();
    void run(double hello_deadline);

private:
    bool pump(double hello_deadline);
    void on_input();
    void on_output();
    void dispatch();
    void forward(std::string &&payload, const Envelope &env);
    void reply(const std::optional<std::string> &id, const WireError &e);
    void end(const char *why) {
        if (!ending_) ending_ = why;
    }
    bool start_libnetconf2();
    void splice(const std::string &payload, sideband::Text text, Framer::Mode mode);
    bool flush_to_client();
    bool flush_to_lnc();
    double input_deadline() const;

    Transport::Impl &t_;
    std::unique_ptr<ClientStream> s_;
    std::string user_;
    Framer in_, out_;
    int lnc_fd_ = -1;     // our end of the socketpair
    std::thread hello_;
    std::shared_ptr<std::atomic<bool>> hello_handed_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<uint32_t> sid_{0}; // libnetconf2's session, once its hello is through
    bool hello_seen_ = false, server_hello_seen_ = false, v11_ = false;
    bool client_eof_ = false, lnc_eof_ = false;
    const char *ending_ = nullptr; // why the session ends once the output is out
    std::deque<std::string> inbox_; // complete messages not yet handed over
    size_t inbox_bytes_ = 0;
    bool outstanding_ = false;      // a handed-over rpc awaits its reply
    RefusalKey outstanding_key_;
    std::optional<std::string> outstanding_id_;
    std::string to_client_, to_lnc_;
    size_t to_client_at_ = 0, to_lnc_at_ = 0;
    double partial_since_ = 0, last_activity_ = 0, write_stuck_since_ = 0;
    bool subscribing_ = false, subscribed_ = false; // a session waiting for notifications is not idle
};

Connection::~Connection() {
    if (lnc_fd_ >= 0) {
        shutdown(lnc_fd_, SHUT_RDWR);
        close(lnc_fd_);
    }
    if (hello_.joinable()) hello_.join();
    if (uint32_t sid = sid_.load()) sideband::close(sid);
    s_->close();
}

// libnetconf2's session starts with the connection, so that its hello goes out at once
// (each peer sends its hello without waiting for the other's); the transport's own hello
// for it follows only once the client's has been checked.
bool Connection::start_libnetconf2() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    lnc_fd_ = sv[0];
    int lnc = sv[1];
    TransportHooks *hooks = &t_.hooks;
    std::string user = user_;
    std::string host = s_->peer_host();
    std::atomic<uint32_t> *sid = &sid_;
    hello_ = std::thread([hooks, lnc, user, host, sid, handed = hello_handed_] {
        nc_session *s = nullptr;
        if (nc_accept_inout(lnc, lnc, user.c_str(), &s) == NC_MSG_HELLO && s) {
            sideband::open(nc_session_get_id(s)); // before the session's first rpc
            sid->store(nc_session_get_id(s));
            if (hooks->session_origin) hooks->session_origin(s, user, host);
            hooks->session_started(s, lnc);
        } else {
            if (s) nc_session_free(s, nullptr);
            close(lnc);
            // a client that left before its hello, or whose hello the transport refused, is not
            // libnetconf2's refusal
            if (handed->load() && hooks->bad_hello) hooks->bad_hello();
        }
    });
    return true;
}

void Connection::reply(const std::optional<std::string> &id, const WireError &e) {
    to_client_ += Framer::frame(error_reply(id, e), v11_ ? Framer::Mode::Chunked : Framer::Mode::Eom);
}

// Each message's envelope is checked before libnetconf2 reads it (envelope_verdict).
// Nothing is answered before the server's hello has gone out.
void Connection::dispatch() {
    while (server_hello_seen_ && !outstanding_ && !inbox_.empty() && !ending_) {
        std::string payload = std::move(inbox_.front());
        inbox_.pop_front();
        inbox_bytes_ -= payload.size();
        Envelope env = envelope_read(payload);
        Verdict v = envelope_verdict(env, v11_);
        if (v.action == Verdict::Action::End) return end("malformed message");
        if (v.action == Verdict::Action::Reply) reply(v.message_id, v.error);
        else forward(std::move(payload), env);
    }
}

void Connection::forward(std::string &&payload, const Envelope &env) {
    outstanding_ = true;
    outstanding_key_ = refusal_key(payload.data(), payload.size());
    outstanding_id_ = env.message_id;
    // Only noted here; the session counts as subscribed when the reply turns out to be ok.
    subscribing_ = envelope_child_name(payload) == "create-subscription";
    to_lnc_ += Framer::frame(payload, Framer::Mode::Chunked);
}

void Connection::on_input() {
    std::string payload;
    for (;;) {
        Framer::Result r = in_.next(&payload);
        if (r == Framer::Result::NeedMore) {
            if (in_.partial() == 0) partial_since_ = 0;
            else if (partial_since_ == 0) partial_since_ = now();
            return;
        }
        if (r == Framer::Result::BadFraming) {
            reply(std::nullopt, malformed("bad chunked framing: " + in_.error()));
            return end("bad framing");
        }
        if (r == Framer::Result::TooBig) {
            reply(std::nullopt, {"rpc", "too-big",
                                 "a message may hold at most " + std::to_string(t_.args.max_message) + " bytes", ""});
            return end("message too big");
        }
        partial_since_ = 0;
        last_activity_ = now();
        if (!hello_seen_) {
            Envelope env = envelope_read(payload);
            v11_ = hello_has_base11(payload);
            if (!env.is("hello", kBaseNs) || (!v11_ && !hello_has_base10(payload))) {
                if (t_.hooks.bad_hello) t_.hooks.bad_hello(); // libnetconf2 never sees it
                return end("the client's hello is missing or names no base capability");
            }
            hello_seen_ = true;
            hello_handed_->store(true);
            to_lnc_ += Framer::frame(kLncHello, Framer::Mode::Eom);
            if (v11_) in_.set_mode(Framer::Mode::Chunked);
            continue;
        }
        inbox_bytes_ += payload.size();
        inbox_.push_back(std::move(payload));
    }
}

void Connection::on_output() {
    std::string payload;
    for (;;) {
        Framer::Result r = out_.next(&payload);
        if (r == Framer::Result::NeedMore) return;
        if (r != Framer::Result::Message) return end("libnetconf2's output does not frame");
        last_activity_ = now();
        if (!server_hello_seen_) {
            server_hello_seen_ = true;
            to_client_ += Framer::frame(payload, Framer::Mode::Eom);
            out_.set_mode(Framer::Mode::Chunked);
            continue;
        }
        Framer::Mode mode = v11_ ? Framer::Mode::Chunked : Framer::Mode::Eom;
        if (outstanding_ && envelope_read(payload).is("rpc-reply", kBaseNs)) {
            outstanding_ = false;
            sideband::Text text = sid_.load() ? sideband::take(sid_.load()) : sideband::Text{};
            ReplyFix fix = refusal_fix(outstanding_key_, outstanding_id_, v11_);
            if (fix.action != ReplyFix::Action::Keep) std::free(text.data);
            if (fix.action == ReplyFix::Action::End) return end("malformed message");
            if (fix.action == ReplyFix::Action::Replace) payload = std::move(fix.reply);
            if (subscribing_ && envelope_child_name(payload) == "ok") subscribed_ = true;
            if (fix.action == ReplyFix::Action::Keep && text.data) {
                splice(payload, text, mode);
                continue;
            }
        }
        to_client_ += Framer::frame(payload, mode);
    }
}

// The reply with the text its read left beside it in the marker's place, framed straight
// into the output (the text is not copied again). Frees the text.
void Connection::splice(const std::string &payload, sideband::Text text, Framer::Mode mode) {
    size_t at = payload.find(sideband::marker());
    if (at == std::string::npos) {
        to_client_ += Framer::frame(payload, mode);
    } else {
        std::string_view p(payload);
        Framer::frame_into(&to_client_, {p.substr(0, at), std::string_view(text.data, text.len),
                                         p.substr(at + sideband::marker().size())}, mode);
    }
    std::free(text.data);
}

// The stuck timer runs from the last progress: each written byte count resets it, and it starts
// again when something is left over. A slow client that keeps reading is therefore not cut off.
// False means the stream failed.
bool Connection::flush_to_client() {
    while (to_client_at_ < to_client_.size()) {
        long n = s_->write(to_client_.data() + to_client_at_, to_client_.size() - to_client_at_);
        if (n < 0) return false;
        if (n == 0) break;
        to_client_at_ += static_cast<size_t>(n);
        write_stuck_since_ = 0;
    }
    if (to_client_at_ == to_client_.size()) {
        to_client_.clear();
        to_client_at_ = 0;
    } else if (write_stuck_since_ == 0) {
        write_stuck_since_ = now();
    }
    return true;
}

bool Connection::flush_to_lnc() {
    while (to_lnc_at_ < to_lnc_.size()) {
        ssize_t n = send(lnc_fd_, to_lnc_.data() + to_lnc_at_, to_lnc_.size() - to_lnc_at_, MSG_DONTWAIT | MSG_NOSIGNAL);
        // A full socket is not a failure: the rest stays in to_lnc_ and pump() polls for POLLOUT.
        // False means libnetconf2's end is gone.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        to_lnc_at_ += static_cast<size_t>(n);
    }
    to_lnc_.clear();
    to_lnc_at_ = 0;
    return true;
}

// When the message being read must be complete: after the grace, at the minimum rate.
double Connection::input_deadline() const {
    if (!partial_since_) return 0;
    return partial_since_ + t_.args.message_timeout + static_cast<double>(in_.partial()) / static_cast<double>(t_.args.min_rate);
}

// One turn of the connection's loop; false once it is over.
bool Connection::pump(double hello_deadline) {
    double t = now();
    if (t_.stopping.load()) return false;
    // Holds the client back while its queued and partly read messages exceed one maximum message.
    // With a maximum of 1000, 600 queued and 300 partial still allow a read; 1001 together do not,
    // until dispatch() has taken some.
    bool want_read = !client_eof_ && !ending_ && inbox_bytes_ + in_.partial() <= t_.args.max_message;
    if (!want_read && partial_since_) partial_since_ = t; // the wait is ours, not the client's
    // Until both hellos have passed, only the hello deadline applies. It was fixed in
    // Transport::start(), so the time spent on the set-up counts too.
    if (!hello_seen_ || !server_hello_seen_) {
        if (t > hello_deadline) return false;
    } else if (double d = input_deadline(); d && t > d && !ending_) {
        reply(std::nullopt, malformed("the message arrives too slowly"));
        end("a message arrives too slowly");
    } else if (!outstanding_ && inbox_.empty() && !subscribed_ && t - last_activity_ > t_.args.idle_timeout) {
        return false;
    }
    if (write_stuck_since_ && t - write_stuck_since_ > t_.args.write_timeout) return false;
    // Bounds the memory taken by a client that does not read its replies or notifications.
    if (to_client_.size() - to_client_at_ > 4 * t_.args.max_message) return false;
    if (ending_ && to_client_at_ == to_client_.size()) return false;
    // When libnetconf2 has closed its end, the session lasts until its last output has been passed
    // on.
    if (lnc_eof_ && to_client_at_ == to_client_.size() && out_.partial() == 0) return false;
    // Requests received before the client's end of input are still served: the loop goes on while
    // one is queued or outstanding.
    if (client_eof_ && !outstanding_ && inbox_.empty()) return false;

    if (want_read && s_->buffered_input()) {
        // input a poll would not show: read it first
    } else {
        pollfd fds[2] = {{s_->fd(), 0, 0}, {lnc_fd_, 0, 0}};
        if (want_read) fds[0].events |= s_->read_events();
        if (to_client_at_ < to_client_.size()) fds[0].events |= s_->write_events();
        // POLLOUT only with something to send, since a writable socket would otherwise end every
        // poll at once. Before the hello there is no socketpair, and the count passed to poll()
        // leaves the second entry out.
        if (lnc_fd_ >= 0 && !lnc_eof_) fds[1].events = POLLIN | (to_lnc_.empty() ? 0 : POLLOUT);
        int wait_ms = kStopCheckMs;
        if (poll(fds, lnc_fd_ >= 0 ? 2 : 1, wait_ms) < 0 && errno != EINTR) return false;
    }
    char buf[65536];
    for (size_t got = 0; want_read && got < kReadChunk;) {
        long n = s_->read(buf, sizeof buf);
        if (n == 0) client_eof_ = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        in_.append(buf, static_cast<size_t>(n));
        // Framed after each read, so that a bad or oversized message ends the reading at once and
        // not after the whole chunk.
        on_input();
        if (ending_) break;
    }
    if (lnc_fd_ >= 0 && !lnc_eof_) {
        for (size_t got = 0; got < kReadChunk;) {
            ssize_t n = recv(lnc_fd_, buf, sizeof buf, MSG_DONTWAIT);
            // A read error counts as the end of libnetconf2's output, just like a closed socket.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lnc_eof_ = true;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            out_.append(buf, static_cast<size_t>(n));
            on_output();
        }
    }
    // No reply can come any more, so nothing should wait for one.
    if (lnc_eof_) outstanding_ = false;
    // Placed after the reads, so that a reply just received lets the next queued rpc go in the
    // same turn, and before the flushes, so that what it produces goes out without another poll.
    dispatch();
    if (!flush_to_client()) return false;
    // Not an immediate end: output already due to the client is still written first.
    if (lnc_fd_ >= 0 && !flush_to_lnc()) lnc_eof_ = true;
    return true;
}

void Connection::run(double hello_deadline) {
    last_activity_ = now();
    if (!start_libnetconf2()) return;
    while (pump(hello_deadline)) {
    }
    // a session that ended at either end's close (close-session, kill-session, the client's
    // end of input) ended well; one the transport ended for a fault, a deadline or a stop did not
    s_->set_exit_status(!ending_ && (lnc_eof_ || client_eof_) ? 0 : 1);
}

} // namespace

const std::string &transport_lnc_hello() { return kLncHello; }

void Transport::Impl::reap() {
    for (auto id = finished.begin(); id != finished.end();) {
        auto th = threads.begin();
        while (th != threads.end() && th->get_id() != *id) ++th;
        // An id without a thread in the list is left alone; stop() may have taken the thread out
        // before it finished.
        if (th == threads.end()) {
            ++id;
            continue;
        }
        // Does not deadlock with the mutex held: a thread adds its id under that mutex as its last
        // step, so by now it has only to exit.
        th->join();
        threads.erase(th);
        id = finished.erase(id);
    }
}

Transport::Transport(const NetconfOptions &args, TransportHooks hooks) : impl_(std::make_unique<Impl>()) {
    impl_->args = args;
    impl_->hooks = std::move(hooks);
}

Transport::~Transport() { stop(); }

size_t Transport::active() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->sessions;
}

// Called from the accept threads. refuse runs with the mutex held, so it must not call back into
// the Transport; setup runs on the new thread without it, as a login may take as long as the hello
// timeout.
void Transport::start(Setup setup, const std::function<void(const std::string &)> &refuse) {
    Impl &t = *impl_;
    std::lock_guard<std::mutex> g(t.mutex);
    t.reap();
    if (t.stopping.load()) return refuse("the device is stopping");
    if (t.sessions >= t.args.max_sessions)
        return refuse("too many sessions: at most " + std::to_string(t.args.max_sessions) + " at once");
    // Counted before the thread exists, so connections still logging in use up max_sessions as
    // well.
    ++t.sessions;
    double deadline = now() + t.args.hello_timeout;
    t.threads.emplace_back([&t, setup = std::move(setup), deadline] {
        std::string user;
        std::unique_ptr<ClientStream> stream = setup(deadline, &user);
        bool counted = false;
        if (stream) {
            std::unique_lock<std::mutex> g(t.mutex);
            unsigned &n = t.per_user[user];
            if (n >= t.args.max_user_sessions) {
                // Released before the client is written to, so that a slow connection does not
                // hold up the others.
                g.unlock();
                std::string text = Framer::frame(
                    error_reply(std::nullopt, {"transport", "resource-denied",
                                               "too many sessions of user " + user + ": at most " +
                                                   std::to_string(t.args.max_user_sessions),
                                               ""}),
                    Framer::Mode::Eom);
                (void)stream->write(text.data(), text.size());
                stream->close();
            } else {
                ++n;
                counted = true;
                g.unlock();
                // The Connection is a temporary: its destructor has joined the hello thread and
                // closed the stream before the counts go down below.
                Connection(t, std::move(stream), user).run(deadline);
            }
        }
        // a client's end is normal traffic: only a verbose device tells of it
        if (t.args.verbose)
            std::fprintf(stderr, "octelemetry-device: %s disconnected\n",
                         counted ? ("a session of " + user).c_str() : "a connection that did not log in");
        std::lock_guard<std::mutex> g(t.mutex);
        // Dropping the entry at zero keeps the map from growing with each user name ever seen.
        if (counted && --t.per_user[user] == 0) t.per_user.erase(user);
        --t.sessions;
        t.finished.push_back(std::this_thread::get_id());
    });
}

bool Transport::stopping() const { return impl_->stopping.load(); }

// May be called again, as the destructor does: the second call finds no threads. start() tests
// stopping under the mutex, so a thread is either in the list taken here or was never started.
void Transport::stop() {
    impl_->stopping.store(true);
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        // The threads are taken out and joined without the mutex, because each needs it to finish;
        // joining with it held would deadlock.
        threads.swap(impl_->threads);
        impl_->finished.clear();
    }
    for (auto &th : threads) th.join();
}

} // namespace octdev

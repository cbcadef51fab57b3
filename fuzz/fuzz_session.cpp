// Fuzz target of a NETCONF session's message reader: the input is the byte stream
// of a client (a hello, then messages in the framing the hello chose). It goes
// through the transport's framing and envelope checks, and each message they let
// through reaches a real libnetconf2 server session over a socketpair (in chunked
// framing, with the transport's own hello, as the transport hands it over), served by
// the device's own operations (on an empty datastore in a temporary directory) and
// its parse hook. After each handed-over rpc: exactly one rpc-reply comes back,
// to the rpc's message-id, or the session ends.
#include <libnetconf2/log.h>
#include <libnetconf2/netconf.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/dev_candidate.hpp"
#include "core/dev_confirm.hpp"
#include "core/dev_context.hpp"
#include "core/dev_device.hpp"
#include "core/dev_oc.hpp"
#include "fuzz_state_dir.hpp"
#include "netconf/dev_envelope.hpp"
#include "netconf/dev_framing.hpp"
#include "netconf/dev_monitoring.hpp"
#include "netconf/dev_notify.hpp"
#include "netconf/dev_refusal.hpp"
#include "netconf/dev_rpc.hpp"
#include "netconf/dev_transport.hpp"
#include "yangedge.hpp"
#include "fuzz_context.hpp"

namespace {

namespace fs = std::filesystem;
using octdev::Framer;

constexpr size_t kMaxMessage = 1 << 20;
constexpr int kMaxMessages = 64;

ly_ctx *g_ctx = nullptr;
octdev::OcTranslator *g_oc = nullptr;
fuzzdir::StateDir *g_dir = nullptr;

[[noreturn]] void fail(const std::string &what, const std::string &detail = "") {
    std::fprintf(stderr, "session property broken: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

// The server's side of one session: what libnetconf2 wrote, framed as it chose.
class ServerOutput {
public:
    explicit ServerOutput(int fd) : fd_(fd), framer_(64 << 20) {}
    void set_mode(Framer::Mode m) { framer_.set_mode(m); }
    // Next complete message, reading what is there; false when none is complete.
    bool next(std::string *msg) {
        char buf[65536];
        for (;;) {
            Framer::Result r = framer_.next(msg);
            if (r == Framer::Result::Message) return true;
            if (r != Framer::Result::NeedMore) fail("libnetconf2's output does not frame");
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return false;
            framer_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    Framer framer_;
};

// An attribute's text with the five predefined entities and ASCII character references
// decoded; nullopt for any other reference.
std::optional<std::string> unescape(const std::string &t) {
    static const std::pair<const char *, char> kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '&') {
            out += t[i];
            continue;
        }
        size_t semi = t.find(';', i);
        if (semi == std::string::npos) return std::nullopt;
        std::string ref = t.substr(i + 1, semi - i);
        bool named = false;
        for (auto [name, c] : kNamed)
            if (ref == name) out += c, named = true;
        if (!named) {
            if (ref.size() < 3 || ref[0] != '#') return std::nullopt;
            bool hex = ref[1] == 'x';
            char *end = nullptr;
            long code = std::strtol(ref.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
            if (*end != ';' || code <= 0 || code > 127) return std::nullopt;
            out += static_cast<char>(code);
        }
        i = semi;
    }
    return out;
}

void serve(nc_pollsession *ps, nc_session *s, int client, Framer &in, bool v11, ServerOutput &out) {
    std::string payload, reply;
    for (int i = 0; i < kMaxMessages && in.next(&payload) == Framer::Result::Message; ++i) {
        octdev::Envelope env = octdev::envelope_read(payload);
        octdev::Verdict v = octdev::envelope_verdict(env, v11);
        if (v.action == octdev::Verdict::Action::End) return;
        if (v.action == octdev::Verdict::Action::Reply) continue; // answered by the transport
        std::string framed = Framer::frame(payload, Framer::Mode::Chunked);
        if (send(client, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size())) return;
        nc_session *polled = nullptr;
        int r = nc_ps_poll(ps, 1000, &polled);
        if (r & (NC_PSPOLL_SESSION_TERM | NC_PSPOLL_SESSION_ERROR)) return;
        if (r & NC_PSPOLL_TIMEOUT) fail("a complete message was not read", payload);
        if (!out.next(&reply)) fail("an rpc got no reply", payload);
        // the transport's reply stands for libnetconf2's where the parse hook recorded one
        octdev::ReplyFix fix = octdev::refusal_fix(octdev::refusal_key(payload.data(), payload.size()), env.message_id, v11);
        if (fix.action == octdev::ReplyFix::Action::End) return;
        if (fix.action == octdev::ReplyFix::Action::Replace) reply = std::move(fix.reply);
        octdev::Envelope got = octdev::envelope_read(reply);
        if (!got.is("rpc-reply", octdev::kBaseNs)) fail("the answer is not an rpc-reply", reply);
        std::optional<std::string> want = unescape(*env.message_id);
        std::optional<std::string> have = got.message_id ? unescape(*got.message_id) : std::nullopt;
        if (want && have != want) fail("the reply lacks the rpc's message-id", payload + "\n->\n" + reply);
        if (nc_session_get_status(s) != NC_STATUS_RUNNING) return;
    }
}

void run(const std::string &input) {
    Framer in(kMaxMessage);
    in.append(input.data(), input.size());
    std::string hello;
    if (in.next(&hello) != Framer::Result::Message || !octdev::envelope_read(hello).is("hello", octdev::kBaseNs))
        return; // the transport ends a session that does not start with a hello
    bool v11 = octdev::hello_has_base11(hello);
    if (!v11 && !octdev::hello_has_base10(hello)) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
    int big = 4 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::string framed = Framer::frame(octdev::transport_lnc_hello(), Framer::Mode::Eom);
    nc_session *s = nullptr;
    if (send(sv[0], framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size()) &&
        nc_accept_inout(sv[1], sv[1], "fuzz", &s) == NC_MSG_HELLO && s) {
        ServerOutput out(sv[0]);
        std::string server_hello;
        if (!out.next(&server_hello)) fail("no server hello");
        if (v11) in.set_mode(Framer::Mode::Chunked);
        out.set_mode(Framer::Mode::Chunked);
        nc_pollsession *ps = nc_ps_new();
        nc_ps_add_session(ps, s);
        serve(ps, s, sv[0], in, v11, out);
        nc_ps_del_session(ps, s);
        nc_ps_free(ps);
    }
    if (s) nc_session_free(s, nullptr);
    close(sv[0]);
    close(sv[1]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    nc_verbosity(NC_VERB_ERROR);
    // libnetconf2 reports every refused message; the target checks the replies instead
    nc_set_print_clb_session([](const nc_session *, NC_VERB_LEVEL, const char *) {});
    g_ctx = fuzzctx::device_context();
    static octdev::OcTranslator oc(g_ctx);
    g_oc = &oc;
    static fuzzdir::StateDir dir("octdev-fuzz-session");
    g_dir = &dir;
    if (nc_server_init(g_ctx)) fail("libnetconf2 server");
    nc_server_set_hello_timeout(2); // a backstop: the hello handed over is always complete
    yangedge::guard_extensions(g_ctx);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_dir->restore_base(); // nothing kept: every input starts from an empty datastore
    octdev::Device dev(g_ctx, g_dir->path(), g_oc);
    std::string err;
    if (!dev.load(&err)) fail("load of an empty state directory", err);
    octdev::Candidate cand(&dev);
    octdev::Monitoring mon;
    octdev::Notifier notifier(g_ctx, &mon, 16, [](uint32_t) {});
    octdev::ConfirmedCommit confirm(&dev, &cand, [](const char *, uint32_t, uint32_t) {});
    if (!octdev::rpc_register(g_ctx, &dev, &cand, &confirm, &mon, &notifier)) fail("rpc callbacks");
    run(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}

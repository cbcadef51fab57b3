#include "netconf/dev_server.hpp"

#include <libnetconf2/netconf.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>
#include <libssh/libssh.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "yangedge.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/dev_auth.hpp"
#include "netconf/dev_wait.hpp"

namespace octdev {

namespace {

std::atomic<bool> g_stop{false};
nc_pollsession *g_ps = nullptr;
std::mutex g_ps_mutex; // guards session lookups against session removal
std::string g_state_dir;
std::atomic<InputWaiter *> g_waiter{nullptr}; // set while server_run() runs

constexpr int kPollThreads = 4;
constexpr const char *kUnixEndpt = "unix";
constexpr const char *kSshEndpt = "ssh";

int hostkey_clb(const char *, void *user_data, char **privkey_path, char **, NC_SSH_KEY_TYPE *) {
    *privkey_path = strdup(static_cast<const std::string *>(user_data)->c_str());
    return *privkey_path ? 0 : 1;
}

int passwd_clb(const nc_session *session, const char *password, void *) {
    const char *user = nc_session_get_username(session);
    return user && password && auth_password_ok(g_state_dir, user, password) ? 0 : 1;
}

int pubkey_clb(const nc_session *session, ssh_key key, void *) {
    const char *user = nc_session_get_username(session);
    return user && auth_pubkey_ok(g_state_dir, user, key) ? 0 : 1;
}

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

bool add_unix(const Args &args, std::string *error) {
    if (args.unix_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        *error = "UNIX socket path too long: " + args.unix_path;
        return false;
    }
    if (!clear_stale_socket(args.unix_path, error)) return false;
    // permissions first: the socket is created when the address is set
    if (nc_server_add_endpt(kUnixEndpt, NC_TI_UNIX) ||
        nc_server_endpt_set_perms(kUnixEndpt, 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1)) ||
        nc_server_endpt_set_address(kUnixEndpt, args.unix_path.c_str())) {
        *error = "cannot listen on UNIX socket " + args.unix_path;
        return false;
    }
    return true;
}

bool add_ssh(const Args &args, std::string *key_path, std::string *error) {
    if (!auth_ensure_host_key(args.state_dir, key_path, error)) return false;
    if (!auth_has_credentials(args.state_dir))
        std::fprintf(stderr, "octelemetry-device: no %s/passwd or %s/authorized_keys: nobody can log in over SSH\n",
                     args.state_dir.c_str(), args.state_dir.c_str());
    nc_server_ssh_set_hostkey_clb(hostkey_clb, key_path, nullptr);
    nc_server_ssh_set_passwd_auth_clb(passwd_clb, nullptr, nullptr);
    nc_server_ssh_set_pubkey_auth_clb(pubkey_clb, nullptr, nullptr);
    if (nc_server_add_endpt(kSshEndpt, NC_TI_LIBSSH) ||
        nc_server_endpt_set_address(kSshEndpt, args.ssh_address->c_str()) ||
        nc_server_endpt_set_port(kSshEndpt, args.ssh_port) ||
        nc_server_ssh_endpt_add_hostkey(kSshEndpt, "hostkey", -1) ||
        nc_server_ssh_endpt_set_auth_methods(kSshEndpt, NC_SSH_AUTH_PUBLICKEY | NC_SSH_AUTH_PASSWORD)) {
        *error = "cannot listen for SSH on " + *args.ssh_address + " port " + std::to_string(args.ssh_port);
        return false;
    }
    return true;
}

// A poll thread takes the next request of any session at once and, when there is
// none, waits for input on the session sockets (bounded, so that libnetconf2 still
// sees its idle and hello timeouts). When input shows up while the session is still
// held by another thread, the next look comes after a millisecond, not at once.
void poll_loop(const ServerHooks &hooks) {
    constexpr int kIdleWaitMs = 500;
    constexpr int kNothingDone = NC_PSPOLL_TIMEOUT | NC_PSPOLL_NOSESSIONS | NC_PSPOLL_ERROR;
    bool woke_for_nothing = false;
    while (!g_stop.load()) {
        nc_session *s = nullptr;
        int r = nc_ps_poll(g_ps, 0, &s);
        if (s && hooks.polled) hooks.polled(s, r);
        if (r & (NC_PSPOLL_SESSION_TERM | NC_PSPOLL_SESSION_ERROR)) {
            if (!s) continue;
            std::lock_guard<std::mutex> g(g_ps_mutex);
            if (nc_ps_del_session(g_ps, s) == 0) {
                if (hooks.session_ended) hooks.session_ended(s);
                nc_session_free(s, nullptr);
                g_waiter.load()->changed();
            }
            continue;
        }
        if (r & ~kNothingDone) {
            woke_for_nothing = false;
            continue;
        }
        if (woke_for_nothing) usleep(1000);
        g_waiter.load()->wait(kIdleWaitMs);
        woke_for_nothing = !g_stop.load();
    }
    g_waiter.load()->changed(); // the next thread in line sees the stop at once
}

void accept_loop(const ServerHooks &hooks) {
    while (!g_stop.load()) {
        nc_session *s = nullptr;
        NC_MSG_TYPE m = nc_accept(100, &s);
        if (m == NC_MSG_BAD_HELLO && hooks.bad_hello) hooks.bad_hello();
        if (m == NC_MSG_HELLO && s) {
            if (hooks.session_started) hooks.session_started(s);
            std::lock_guard<std::mutex> g(g_ps_mutex);
            nc_ps_add_session(g_ps, s);
            g_waiter.load()->changed();
        } else if (m == NC_MSG_ERROR) {
            usleep(20000);
        }
    }
}

} // namespace

void server_stop() {
    g_stop.store(true);
    if (InputWaiter *w = g_waiter.load()) w->changed();
}

bool server_kill_session(uint32_t sid, uint32_t killer) {
    std::lock_guard<std::mutex> g(g_ps_mutex);
    for (uint16_t i = 0; nc_session *s = nc_ps_get_session(g_ps, i); ++i) {
        if (nc_session_get_id(s) != sid) continue;
        nc_session_set_term_reason(s, NC_SESSION_TERM_KILLED);
        nc_session_set_killed_by(s, killer);
        nc_session_set_status(s, NC_STATUS_INVALID);
        g_waiter.load()->changed();
        return true;
    }
    return false;
}

int server_run(const Args &args, ly_ctx *ctx, const ServerHooks &hooks, std::string *error) {
    g_state_dir = args.state_dir;
    if (nc_server_init(ctx)) {
        *error = "cannot initialise the NETCONF server";
        return 1;
    }
    // In case the server loaded modules of its own.
    yangedge::guard_extensions(ctx);
    std::string key_path;
    g_ps = nc_ps_new();
    bool bound = g_ps && add_unix(args, error);
    bool ok = bound && (!args.ssh_address || add_ssh(args, &key_path, error));
    if (ok) {
        InputWaiter waiter;
        g_waiter.store(&waiter);
        std::vector<std::thread> pollers;
        for (int i = 0; i < kPollThreads; ++i) pollers.emplace_back(poll_loop, std::cref(hooks));
        accept_loop(hooks);
        for (auto &t : pollers) t.join();
        for (uint16_t i = 0; nc_session *s = nc_ps_get_session(g_ps, i); ++i)
            if (hooks.session_ended) hooks.session_ended(s);
        nc_ps_clear(g_ps, 1, nullptr);
        g_waiter.store(nullptr);
    }
    if (g_ps) nc_ps_free(g_ps);
    g_ps = nullptr;
    nc_server_destroy();
    if (bound) unlink(args.unix_path.c_str());
    return ok ? 0 : 1;
}

} // namespace octdev

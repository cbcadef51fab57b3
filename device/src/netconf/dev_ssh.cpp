#include "netconf/dev_ssh.hpp"

#include <arpa/inet.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/dev_auth.hpp"

namespace octdev {

namespace {

bool generate_rsa_pem(std::string *pem, std::string *error) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(3072), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !bio ||
        !PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        *error = "cannot generate the SSH host key";
        return false;
    }
    char *data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    pem->assign(data, static_cast<size_t>(len));
    return true;
}

// An Ed25519 or ECDSA key made by libssh, in the form libssh reads back.
bool generate_libssh_key(ssh_keytypes_e type, int bits, std::string *text, std::string *error) {
    ssh_key key = nullptr;
    char *b64 = nullptr;
    bool ok = ssh_pki_generate(type, bits, &key) == SSH_OK &&
              ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &b64) == SSH_OK;
    if (ok) text->assign(b64);
    if (b64) {
        explicit_bzero(b64, std::strlen(b64));
        ssh_string_free_char(b64);
    }
    ssh_key_free(key);
    if (!ok) *error = std::string("cannot generate the SSH host key of type ") + ssh_key_type_to_char(type);
    return ok;
}


// Seconds on the steady clock, the same clock the transport computes its deadlines with, so the
// two can be compared and wall-clock changes do not matter.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stays "?" when the peer cannot be read or is neither IPv4 nor IPv6. The text becomes the
// backoff's source and the session's peer host.
std::string peer_address(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    char text[INET6_ADDRSTRLEN] = "?";
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0) {
        if (sa.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&sa)->sin_addr, text, sizeof text);
        else if (sa.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_addr, text, sizeof text);
    }
    return text;
}

// The state of one connection's login, shared with libssh's callbacks.
struct Login {
    const std::string *state_dir;
    LoginBackoff *backoff;
    std::string source;
    std::string user;
    bool authenticated = false;
    bool subsystem = false;
    // Set by on_channel_open(). SshStream frees it after a successful set-up, fail() in set_up()
    // otherwise.
    ssh_channel channel = nullptr;
    ssh_server_callbacks_struct server_cb{};
    ssh_channel_callbacks_struct channel_cb{}; // libssh keeps pointers to both for the session's life
};

// The SSH channel of a logged-in session, as the transport reads and writes it.
class SshStream : public ClientStream {
public:
    SshStream(ssh_session s, ssh_channel c, std::unique_ptr<Login> l) : s_(s), c_(c), login_(std::move(l)) {}
    ~SshStream() override { close(); }
    long read(char *buf, size_t n) override {
        int r = ssh_channel_read_nonblocking(c_, buf, static_cast<uint32_t>(n), 0);
        if (r > 0) return r;
        if (r == SSH_ERROR || r == SSH_EOF || ssh_channel_is_eof(c_) || ssh_channel_is_closed(c_)) return 0;
        errno = EAGAIN;
        return -1;
    }
    long write(const char *buf, size_t n) override {
        uint32_t window = ssh_channel_window_size(c_);
        if (window == 0) return 0;
        int r = ssh_channel_write(c_, buf, static_cast<uint32_t>(std::min<size_t>(n, window)));
        return r == SSH_ERROR ? -1 : r;
    }
    int fd() const override { return ssh_get_fd(s_); }
    bool buffered_input() override { return ssh_channel_poll(c_, 0) > 0; }
    short write_events() const override {
        return (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) ? POLLOUT | POLLIN : POLLIN;
    }
    short read_events() const override { return POLLIN; }
    std::string peer_host() const override { return login_->source; }
    void set_exit_status(int status) override { exit_status_ = status; }
    // The channel's end as a client expects it (exit-status, EOF, close), written out
    // before the connection goes.
    void close() override {
        if (!s_) return;
        if (c_) {
            if (exit_status_ >= 0 && ssh_channel_is_open(c_))
                ssh_channel_request_send_exit_status(c_, exit_status_);
            ssh_channel_send_eof(c_);
            ssh_channel_close(c_);
            wait_for_client_close();
            ssh_channel_free(c_);
        }
        ssh_disconnect(s_);
        ssh_free(s_);
        s_ = nullptr;
        c_ = nullptr;
    }

private:
    // The client closes its end once it has the channel's close; until then (at most a
    // second) the session's packets are still handled, so that nothing sent is cut off.
    void wait_for_client_close() {
        ssh_event ev = ssh_event_new();
        if (!ev || ssh_event_add_session(ev, s_) != SSH_OK) {
            if (ev) ssh_event_free(ev);
            return;
        }
        double until = now() + kCloseFlushMs / 1000.0;
        while (ssh_is_connected(s_) && now() < until && ssh_event_dopoll(ev, 100) != SSH_ERROR) {
        }
        ssh_event_remove_session(ev, s_);
        ssh_event_free(ev);
    }
    static constexpr int kCloseFlushMs = 1000; // a client that does not read does not hold the close up longer
    ssh_session s_;
    ssh_channel c_;
    std::unique_ptr<Login> login_;
    int exit_status_ = -1;
};

// A checked login attempt: counted by the backoff, and on success the session's user.
int login_outcome(Login *l, const char *user, bool ok, bool known) {
    if (!ok) {
        l->backoff->failed(user, l->source, now(), known);
        return SSH_AUTH_DENIED;
    }
    l->backoff->succeeded(user, l->source);
    l->user = user;
    l->authenticated = true;
    return SSH_AUTH_SUCCESS;
}

// True when the key is listed for the user in the state directory's authorized_keys.
bool pubkey_listed(const std::string &dir, const std::string &user, ssh_key key) {
    for (const auto &[type, b64] : auth_listed_keys(dir, user)) {
        ssh_key listed = nullptr;
        if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &listed) != SSH_OK)
            continue;
        bool same = ssh_key_cmp(listed, key, SSH_KEY_CMP_PUBLIC) == 0;
        ssh_key_free(listed);
        if (same) return true;
    }
    return false;
}

int on_password(ssh_session, const char *user, const char *password, void *data) {
    auto *l = static_cast<Login *>(data);
    bool known = false;
    // inside a window the check runs all the same, its outcome ignored: a refusal costs
    // the same whether the window, the password or the name refused it
    bool ok = auth_password_ok(*l->state_dir, user, password, &known);
    if (!l->backoff->allowed(user, l->source, now())) return SSH_AUTH_DENIED;
    return login_outcome(l, user, ok, known);
}

int on_pubkey(ssh_session, const char *user, ssh_key_struct *key, char signature_state, void *data) {
    auto *l = static_cast<Login *>(data);
    if (!l->backoff->allowed(user, l->source, now())) return SSH_AUTH_DENIED;
    bool listed = pubkey_listed(*l->state_dir, user, key);
    if (signature_state == SSH_PUBLICKEY_STATE_NONE) return listed ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED; // a probe
    return login_outcome(l, user, signature_state == SSH_PUBLICKEY_STATE_VALID && listed, listed);
}

int on_subsystem(ssh_session, ssh_channel, const char *name, void *data) {
    auto *l = static_cast<Login *>(data);
    // SSH_ERROR refuses the request but leaves the channel open, so set_up() goes on waiting for a
    // netconf request until the deadline.
    if (std::strcmp(name, "netconf") != 0) return SSH_ERROR;
    l->subsystem = true;
    return SSH_OK;
}

ssh_channel on_channel_open(ssh_session s, void *data) {
    auto *l = static_cast<Login *>(data);
    // Returning null makes libssh refuse the channel.
    if (!l->authenticated || l->channel) return nullptr; // one channel a session
    l->channel = ssh_channel_new(s);
    l->channel_cb.userdata = l;
    l->channel_cb.channel_subsystem_request_function = on_subsystem;
    // Records the struct's size, which libssh uses to tell which callbacks the struct has room
    // for, so it must come before the struct is registered.
    ssh_callbacks_init(&l->channel_cb);
    ssh_set_channel_callbacks(l->channel, &l->channel_cb);
    return l->channel;
}

// Key exchange, login and the netconf channel before the deadline, else null.
std::unique_ptr<ClientStream> set_up(ssh_session s, const std::string &state_dir, LoginBackoff &backoff,
                                     const Transport &transport, double deadline, std::string *user) {
    // On the heap, so that the address given to libssh as userdata stays the same when ownership
    // moves to the SshStream.
    auto login = std::make_unique<Login>();
    login->state_dir = &state_dir;
    login->backoff = &backoff;
    login->source = peer_address(ssh_get_fd(s));
    ssh_server_callbacks_struct &cb = login->server_cb;
    cb.userdata = login.get();
    cb.auth_password_function = on_password;
    cb.auth_pubkey_function = on_pubkey;
    cb.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&cb);
    ssh_set_server_callbacks(s, &cb);
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    ssh_event ev = nullptr;
    auto over = [&] { return now() > deadline || transport.stopping(); };
    // set_up() owns the session from its first line, so each failure path must come through here
    // to release it. The null result tells Transport::start() that nobody logged in.
    auto fail = [&]() -> std::unique_ptr<ClientStream> {
        if (login->channel) ssh_channel_free(login->channel);
        if (ev) ssh_event_free(ev);
        ssh_disconnect(s);
        ssh_free(s);
        return nullptr;
    };
    // non-blocking throughout, so that the deadline and a stop are seen within 0.2 s
    ssh_set_blocking(s, 0);
    // SSH_AGAIN means the exchange needs more from the peer; other results than SSH_OK end the
    // connection. The poll keeps the retry from spinning.
    for (int rc; (rc = ssh_handle_key_exchange(s)) != SSH_OK;) {
        if (rc != SSH_AGAIN || over()) return fail();
        pollfd p{ssh_get_fd(s), POLLIN, 0};
        poll(&p, 1, 200);
    }
    ev = ssh_event_new();
    if (!ev || ssh_event_add_session(ev, s) != SSH_OK) return fail();
    // The three conditions are set by callbacks that run inside ssh_event_dopoll(), on this same
    // thread, so they need no lock.
    while (!(login->authenticated && login->channel && login->subsystem)) {
        if (over() || ssh_is_connected(s) == 0) return fail();
        if (ssh_event_dopoll(ev, 200) == SSH_ERROR) return fail();
    }
    // From here on the transport polls the descriptor itself, so the session leaves the event
    // before the event is freed.
    ssh_event_remove_session(ev, s);
    ssh_event_free(ev);
    *user = login->user;
    ssh_channel ch = login->channel;
    return std::make_unique<SshStream>(s, ch, std::move(login));
}

} // namespace

bool auth_ensure_host_keys(const std::string &dir, std::vector<std::string> *paths, std::string *error) {
    struct Kind {
        const char *name;
        ssh_keytypes_e type;
        int bits;
    };
    // the RSA key first: a device that had only it keeps it, and gets the others beside
    static const Kind kinds[] = {{"ssh_host_rsa_key", SSH_KEYTYPE_RSA, 3072},
                                 {"ssh_host_ecdsa_key", SSH_KEYTYPE_ECDSA_P256, 256},
                                 {"ssh_host_ed25519_key", SSH_KEYTYPE_ED25519, 0}};
    paths->clear();
    for (const Kind &k : kinds) {
        std::string path = dir + "/" + k.name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            std::string text;
            bool made = k.type == SSH_KEYTYPE_RSA ? generate_rsa_pem(&text, error)
                                                  : generate_libssh_key(k.type, k.bits, &text, error);
            bool written = made && auth_write_private(dir, k.name, text, error);
            explicit_bzero(text.data(), text.size());
            if (!written) return false;
        }
        paths->push_back(path);
    }
    return true;
}

bool SshListener::listen(const NetconfOptions &args, const std::vector<std::string> &host_keys, std::string *error) {
    state_dir_ = args.state_dir;
    ssh_bind b = ssh_bind_new();
    bind_ = b;
    unsigned port = args.ssh_port;
    bool keys = b != nullptr;
    for (const std::string &k : host_keys) // libssh keeps one key per type
        keys = keys && ssh_bind_options_set(b, SSH_BIND_OPTIONS_HOSTKEY, k.c_str()) == SSH_OK;
    if (!keys || ssh_bind_options_set(b, SSH_BIND_OPTIONS_BINDADDR, args.ssh_address->c_str()) != SSH_OK ||
        ssh_bind_options_set(b, SSH_BIND_OPTIONS_BINDPORT, &port) != SSH_OK || ssh_bind_listen(b) != SSH_OK) {
        *error = "cannot listen for SSH on " + *args.ssh_address + " port " + std::to_string(args.ssh_port) +
                 (b ? std::string(": ") + ssh_get_error(b) : std::string());
        return false;
    }
    return true;
}

SshListener::~SshListener() {
    if (bind_) ssh_bind_free(static_cast<ssh_bind>(bind_));
}

void SshListener::accept_one(Transport &transport, LoginBackoff &backoff, int timeout_ms) {
    auto b = static_cast<ssh_bind>(bind_);
    pollfd p{ssh_bind_get_fd(b), POLLIN, 0};
    // A timeout simply returns, which lets the caller's loop look at the stop request again.
    if (poll(&p, 1, timeout_ms) <= 0) return;
    ssh_session s = ssh_new();
    if (!s) return;
    if (ssh_bind_accept(b, s) != SSH_OK) {
        ssh_free(s);
        return;
    }
    // The set-up runs later on another thread and uses this listener's state_dir_, the backoff and
    // the transport by address. All three must outlive the connection threads; server_run()
    // ensures it by declaring them outside the transport's threads and joining those in
    // Transport::stop().
    const std::string *dir = &state_dir_;
    // The session passes to whichever of the two callbacks runs: set_up() frees it or hands it on,
    // and the refusal frees it itself. The refusal writes plain text to the socket because no key
    // exchange has taken place yet.
    transport.start(
        [s, dir, &backoff, &transport](double deadline, std::string *user) {
            return set_up(s, *dir, backoff, transport, deadline, user);
        },
        [s](const std::string &why) {
            // lines before the version string are allowed (RFC 4253, 4.2)
            std::string line = "octelemetry-device: " + why + "\r\n";
            (void)!::write(ssh_get_fd(s), line.data(), line.size());
            ssh_free(s);
        });
}

} // namespace octdev

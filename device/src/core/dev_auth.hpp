// SSH credentials of the device, all kept in the state directory:
//   ssh_host_rsa_key, ssh_host_ecdsa_key, ssh_host_ed25519_key
//                     the host keys (RSA 3072, ECDSA P-256, Ed25519), each generated when
//                     missing, mode 0600
//   authorized_keys   client public keys, one a line: "<key type> <base64> <user name>"
//   passwd            password hashes, one a line: "<user name>:<crypt(3) hash>"
// There is no built-in password or key: with neither file nobody can log in over SSH.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace octdev {

// True when the password matches the user's hash in dir/passwd; *known (when given) says
// whether passwd names the user. A refusal costs the same crypt(3) work whether the user
// is known or not: an unknown user's password is hashed with a stand-in setting (the
// first hash of the file, so the same method and cost), so that the time of a refusal
// does not tell valid user names apart.
bool auth_password_ok(const std::string &dir, const std::string &user, const std::string &password,
                      bool *known = nullptr);
// crypt(3) hashes computed by this process (the refusal's work, as the tests see it).
uint64_t auth_hashes_computed();
// The keys listed for the user in dir/authorized_keys: (key type, base64), in file order.
std::vector<std::pair<std::string, std::string>> auth_listed_keys(const std::string &dir, const std::string &user);
// Writes DIR/NAME (a key) through a temporary of a random name, mode 0600, that no link or
// existing file can redirect; false and *error when the old file (or none) stands.
bool auth_write_private(const std::string &dir, const std::string &name, const std::string &text, std::string *error);
// True when dir has at least one of the two credential files.
bool auth_has_credentials(const std::string &dir);

} // namespace octdev

#include <map>
#include <mutex>

namespace octdev {

// Failed logins, limited per user and per source address. After `free_failures`
// failures in a row a key (user or source) is refused for a window that starts at
// base seconds and doubles with each further failure, up to max_window; inside the
// window an attempt is refused, its outcome ignored and nothing slept. A success
// clears the user and the source.
// Only users of passwd (or authorized_keys) are counted: made-up names add nothing to
// the table. A loopback source is shared by every local client, so that one process's
// failures would lock out all the others: it is counted only when count_loopback says
// so; any other source always is.
class LoginBackoff {
public:
    explicit LoginBackoff(double base, bool count_loopback = false, unsigned free_failures = 3,
                          double max_window = 60)
        : base_(base), loopback_(count_loopback), free_(free_failures), max_(max_window) {}
    // False when user or source is inside its window (*wait: seconds left).
    bool allowed(const std::string &user, const std::string &source, double now, double *wait = nullptr);
    // known: the user is one of the device's (a made-up name is not counted).
    void failed(const std::string &user, const std::string &source, double now, bool known);
    void succeeded(const std::string &user, const std::string &source);
    size_t keys() const;

private:
    struct Key {
        unsigned failures = 0;
        double until = 0;
    };
    void fail_key(const std::string &key, double now);
    void prune(double now);
    bool counted(const std::string &source) const;

    double base_;
    bool loopback_;
    unsigned free_;
    double max_;
    mutable std::mutex mutex_;
    std::map<std::string, Key> keys_; // "u:<user>" and "s:<source>"
};

} // namespace octdev

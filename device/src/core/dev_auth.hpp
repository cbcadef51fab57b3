// SSH credentials of the device, all kept in the state directory:
//   ssh_host_rsa_key, ssh_host_ecdsa_key, ssh_host_ed25519_key
//                     the host keys (RSA 3072, ECDSA P-256, Ed25519), each generated when
//                     missing, mode 0600
//   authorized_keys   client public keys, one a line: "<key type> <base64> <user name>"
//   passwd            password hashes, one a line: "<user name>:<crypt(3) hash>"
// There is no built-in password or key: with neither file nobody can log in over SSH.
#pragma once

#include <string>
#include <vector>

struct ssh_key_struct;

namespace octdev {

// Paths of the host keys in dir (RSA, ECDSA P-256, Ed25519), each generated when missing; a key
// already there is kept as it is. False and *error on failure.
bool auth_ensure_host_keys(const std::string &dir, std::vector<std::string> *paths, std::string *error);
// True when the password matches the user's hash in dir/passwd.
bool auth_password_ok(const std::string &dir, const std::string &user, const std::string &password);
// True when the key is listed for the user in dir/authorized_keys.
bool auth_pubkey_ok(const std::string &dir, const std::string &user, ssh_key_struct *key);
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
// window an attempt is refused at once, its credentials unchecked and nothing slept.
// A success clears the user and the source.
class LoginBackoff {
public:
    explicit LoginBackoff(double base, unsigned free_failures = 3, double max_window = 60)
        : base_(base), free_(free_failures), max_(max_window) {}
    // False when user or source is inside its window (*wait: seconds left).
    bool allowed(const std::string &user, const std::string &source, double now, double *wait = nullptr);
    void failed(const std::string &user, const std::string &source, double now);
    void succeeded(const std::string &user, const std::string &source);

private:
    struct Key {
        unsigned failures = 0;
        double until = 0;
    };
    void fail_key(const std::string &key, double now);
    void prune(double now);

    double base_;
    unsigned free_;
    double max_;
    std::mutex mutex_;
    std::map<std::string, Key> keys_; // "u:<user>" and "s:<source>"
};

} // namespace octdev

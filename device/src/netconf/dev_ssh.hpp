// NETCONF over SSH, terminated here with libssh's server API: the listening
// socket, and per connection the key exchange, the login (password or public
// key, with the login backoff) and the "netconf" subsystem channel, all within
// the connection's hello deadline on its own thread. The channel's bytes then go
// through the same transport as a UNIX connection's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "netconf/dev_options.hpp"
#include "netconf/dev_transport.hpp"

namespace octdev {

class LoginBackoff;

// Paths of the host keys in dir (RSA, ECDSA P-256, Ed25519), each generated when missing; a key
// already there is kept as it is. False and *error on failure.
bool auth_ensure_host_keys(const std::string &dir, std::vector<std::string> *paths, std::string *error);

class SshListener {
public:
    // Listens on the address of args, offering every one of the host keys; false and *error
    // when it cannot.
    bool listen(const NetconfOptions &args, const std::vector<std::string> &host_keys, std::string *error);
    ~SshListener();
    // Waits up to timeout_ms for a connection and hands it to the transport.
    void accept_one(Transport &transport, LoginBackoff &backoff, int timeout_ms);

private:
    void *bind_ = nullptr; // ssh_bind
    std::string state_dir_;
};

} // namespace octdev

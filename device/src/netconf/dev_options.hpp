// What the NETCONF front end is told at its start: where it listens and its transport's
// limits (docs/device.md, "Transport"); times in seconds. The command line (dev_args.hpp)
// extends it with what the other layers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace octdev {

struct NetconfOptions {
    std::string state_dir;                  // passwd, authorized_keys and the SSH host key
    std::string unix_path;
    std::optional<std::string> ssh_address; // numeric loopback address
    uint16_t ssh_port = 0;
    bool verbose = false;
    double hello_timeout = 10;      // connect to a complete hello (SSH: key exchange and login too)
    double message_timeout = 10;    // a partial message's grace, then it must average min_rate
    size_t min_rate = 64 * 1024;    // bytes per second
    double write_timeout = 10;      // pending output the client does not read
    double idle_timeout = 600;      // no message either way
    size_t max_message = 64u << 20; // bytes of one message, and of the output held for a session
    unsigned max_sessions = 64;     // connections at once, logged in or not
    unsigned max_user_sessions = 16;
    double login_backoff = 1;       // first refusal window after repeated failed logins
    bool login_backoff_loopback = false; // count failed logins per loopback source too (shared by all local clients)
};

} // namespace octdev

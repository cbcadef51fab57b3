// Command line of octelemetry-device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace octdev {

struct Args {
    std::string state_dir;
    std::string unix_path;
    std::optional<std::string> ssh_address; // numeric loopback address
    uint16_t ssh_port = 0;
    std::vector<std::string> yang_paths;    // --yang-path, in the order given
    uint64_t compact_bytes = 0;             // --compact-bytes: journal size that starts a compaction (0: the default)
    bool verbose = false;
    std::optional<std::string> gnmi_address; // gNMI (gRPC over TLS) on a numeric loopback address
    uint16_t gnmi_port = 0;
    std::string gnmi_cert, gnmi_key;          // both or neither; default: generated in the state directory
    bool help = false;
    // Transport limits (docs/device.md, "Transport"); times in seconds.
    double hello_timeout = 10;      // connect to a complete hello (SSH: key exchange and login too)
    double message_timeout = 10;    // a partial message's grace, then it must average min_rate
    size_t min_rate = 64 * 1024;    // bytes per second
    double write_timeout = 10;      // pending output the client does not read
    double idle_timeout = 600;      // no message either way
    size_t max_message = 64u << 20; // bytes of one message, and of the output held for a session
    unsigned max_sessions = 64;     // connections at once, logged in or not
    unsigned max_user_sessions = 16;
    double login_backoff = 1;       // first refusal window after repeated failed logins
    bool version = false;                   // --version
    size_t notification_queue = 1000; // notifications a subscribed session may have waiting
    std::optional<uint32_t> interfaces; // --interfaces: how many simulated interfaces
    std::string interfaces_profile;     // --interfaces-profile: their profile file
};

inline constexpr uint32_t kMaxInterfaces = 100000;

// Parses argv; on failure returns nullopt and sets *error.
std::optional<Args> args_parse(int argc, char **argv, std::string *error);
// Splits "ADDRESS:PORT" or "[ADDRESS]:PORT" and checks that the address is a loopback address.
bool args_split_ssh(const std::string &text, std::string *address, uint16_t *port, std::string *error);
const char *args_usage();

} // namespace octdev

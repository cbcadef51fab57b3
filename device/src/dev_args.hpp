// Command line of octelemetry-device: the NETCONF front end's options and what the core,
// the store and the gNMI front end take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netconf/dev_options.hpp"

namespace octdev {

struct Args : NetconfOptions {
    std::vector<std::string> yang_paths;    // --yang-path, in the order given
    uint64_t compact_bytes = 0;             // --compact-bytes: journal size that starts a compaction (0: the default)
    size_t notification_queue = 1000; // notifications a subscribed session may have waiting
    std::optional<uint32_t> interfaces; // --interfaces: how many simulated interfaces
    std::string interfaces_profile;     // --interfaces-profile: their profile file
    // gNMI (gRPC over TLS) on a numeric loopback address (docs/gnmi.md, "Limits")
    std::optional<std::string> gnmi_address;
    uint16_t gnmi_port = 0;
    std::string gnmi_cert, gnmi_key;          // both or neither; default: generated in the state directory
    unsigned gnmi_max_connections = 256; // gNMI TCP connections at once, counted before TLS
    double gnmi_handshake_timeout = 10;  // gNMI connect to HTTP/2 settings, TLS included
    size_t gnmi_max_paths = 20000;          // Subscribe: subscriptions in one list
    size_t gnmi_queue_budget = 256u << 20;  // Subscribe: bytes waiting for all streams together
    bool help = false;    // --help
    bool version = false; // --version
};

inline constexpr uint32_t kMaxInterfaces = 100000;

// Parses argv; on failure returns nullopt and sets *error.
std::optional<Args> args_parse(int argc, char **argv, std::string *error);
// Splits "ADDRESS:PORT" or "[ADDRESS]:PORT" and checks that the address is a loopback address.
bool args_split_ssh(const std::string &text, std::string *address, uint16_t *port, std::string *error);
const char *args_usage();

} // namespace octdev

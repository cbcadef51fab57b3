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
    bool help = false;
};

// Parses argv; on failure returns nullopt and sets *error.
std::optional<Args> args_parse(int argc, char **argv, std::string *error);
// Splits "ADDRESS:PORT" or "[ADDRESS]:PORT" and checks that the address is a loopback address.
bool args_split_ssh(const std::string &text, std::string *address, uint16_t *port, std::string *error);
const char *args_usage();

} // namespace octdev

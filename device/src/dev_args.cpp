#include "dev_args.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace octdev {

namespace {

bool is_loopback(const std::string &addr) {
    in_addr a4{};
    if (inet_pton(AF_INET, addr.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, addr.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

} // namespace

const char *args_usage() {
    return "usage: octelemetry-device --state-dir DIR --unix PATH [--ssh ADDRESS:PORT] [--yang-path DIR]... [--verbose]\n"
           "  --state-dir DIR     running configuration, state files, SSH host key and client credentials\n"
           "  --unix PATH         NETCONF over this UNIX socket (mode 0600)\n"
           "  --ssh ADDRESS:PORT  NETCONF over SSH on a loopback address ([::1]:PORT for IPv6)\n"
           "  --yang-path DIR     search DIR (recursively) for YANG modules; repeatable; before\n"
           "                      OCTELEMETRY_YANG_PATH (colon-separated) and the build's defaults\n"
           "  --verbose           libnetconf2 and libyang messages to standard error\n"
           "  --compact-bytes N   compact the journal into a new snapshot once it holds N bytes\n"
           "                      (default: the size of the last snapshot, at least 1 MiB)\n";
}

bool args_split_ssh(const std::string &text, std::string *address, uint16_t *port, std::string *error) {
    std::string addr, port_text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "--ssh: expected [ADDRESS]:PORT, got '" + text + "'";
            return false;
        }
        addr = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            *error = "--ssh: expected ADDRESS:PORT (IPv6 as [ADDRESS]:PORT), got '" + text + "'";
            return false;
        }
        addr = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
        *error = "--ssh: bad port '" + port_text + "'";
        return false;
    }
    if (!is_loopback(addr)) {
        *error = "--ssh: '" + addr + "' is not a numeric loopback address (127.0.0.0/8 or ::1)";
        return false;
    }
    *address = addr;
    *port = static_cast<uint16_t>(value);
    return true;
}

std::optional<Args> args_parse(int argc, char **argv, std::string *error) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) {
                *error = opt + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (opt == "--help" || opt == "-h") {
            a.help = true;
        } else if (opt == "--verbose") {
            a.verbose = true;
        } else if (opt == "--state-dir") {
            if (!value(&a.state_dir)) return std::nullopt;
        } else if (opt == "--unix") {
            if (!value(&a.unix_path)) return std::nullopt;
        } else if (opt == "--yang-path") {
            if (!value(&v)) return std::nullopt;
            a.yang_paths.push_back(v);
        } else if (opt == "--compact-bytes") {
            if (!value(&v)) return std::nullopt;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), a.compact_bytes);
            if (ec != std::errc() || end != v.data() + v.size() || a.compact_bytes == 0) {
                *error = "--compact-bytes: expected a positive number of bytes, got '" + v + "'";
                return std::nullopt;
            }
        } else if (opt == "--ssh") {
            if (!value(&v)) return std::nullopt;
            std::string addr;
            if (!args_split_ssh(v, &addr, &a.ssh_port, error)) return std::nullopt;
            a.ssh_address = addr;
        } else {
            *error = "unknown option '" + opt + "'";
            return std::nullopt;
        }
    }
    if (a.help) return a;
    if (a.state_dir.empty() || a.unix_path.empty()) {
        *error = "--state-dir and --unix are required";
        return std::nullopt;
    }
    return a;
}

} // namespace octdev

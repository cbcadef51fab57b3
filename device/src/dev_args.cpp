#include "dev_args.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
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

bool number(const char *text, double lo, double hi, double *out) {
    char *end = nullptr;
    // strtod reports overflow through errno but does not reset it on success, so an older value
    // would look like a failure.
    errno = 0;
    double v = std::strtod(text, &end);
    // end == text catches empty or non-numeric text, and *end catches trailing text as in "10s".
    // The range test is written as a negation so that "nan", which compares false with both
    // bounds, is refused too.
    if (errno || end == text || *end || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// The transport limit options; true when opt is one (then *error is set on a bad value).
bool parse_limit(const std::string &opt, Args &a, int *i, int argc, char **argv, std::string *error) {
    struct Limit {
        const char *name;
        double lo, hi;
        std::function<void(double)> set;
    };
    // The table is built on each call because its setters capture this call's a. The bounds are
    // checked before a setter runs, which keeps its cast in range: 4294967295 is the largest
    // 32-bit unsigned value, and a lower bound of 1 keeps a fraction such as 0.5 from becoming 0.
    const Limit limits[] = {
        {"--hello-timeout", 0.05, 3600, [&](double v) { a.hello_timeout = v; }},
        {"--message-timeout", 0.05, 3600, [&](double v) { a.message_timeout = v; }},
        {"--write-timeout", 0.05, 3600, [&](double v) { a.write_timeout = v; }},
        {"--idle-timeout", 0.05, 86400, [&](double v) { a.idle_timeout = v; }},
        {"--login-backoff", 0.01, 3600, [&](double v) { a.login_backoff = v; }},
        {"--min-rate", 1, 1e9, [&](double v) { a.min_rate = static_cast<size_t>(v); }},
        {"--max-message-size", 1024, 4294967295.0, [&](double v) { a.max_message = static_cast<size_t>(v); }},
        {"--max-sessions", 1, 4096, [&](double v) { a.max_sessions = static_cast<unsigned>(v); }},
        {"--max-sessions-per-user", 1, 4096, [&](double v) { a.max_user_sessions = static_cast<unsigned>(v); }},
        {"--notification-queue", 1, 1e7, [&](double v) { a.notification_queue = static_cast<size_t>(v); }},
    };
    for (const Limit &l : limits) {
        if (opt != l.name) continue;
        double v = 0;
        if (*i + 1 >= argc) *error = opt + " needs a value";
        else if (!number(argv[++*i], l.lo, l.hi, &v)) *error = opt + ": bad value '" + argv[*i] + "'";
        else l.set(v);
        // A bad value also returns true, since the option was recognised; the caller tells the two
        // cases apart by *error. *i moves only when a value was there to consume.
        return true;
    }
    return false;
}

} // namespace

const char *args_usage() {
    return "usage: octelemetry-device --state-dir DIR --unix PATH [--ssh ADDRESS:PORT] [--yang-path DIR]... [--verbose]\n"
           "       [--gnmi ADDRESS:PORT [--gnmi-cert FILE --gnmi-key FILE]]\n"
           "       octelemetry-device --version | --help\n"
           "  --state-dir DIR     running configuration, state files, SSH host key and client credentials\n"
           "  --unix PATH         NETCONF over this UNIX socket (mode 0600)\n"
           "  --ssh ADDRESS:PORT  NETCONF over SSH on a loopback address ([::1]:PORT for IPv6)\n"
           "  --yang-path DIR     search DIR (recursively) for YANG modules; repeatable; before\n"
           "                      OCTELEMETRY_YANG_PATH (colon-separated) and the build's defaults\n"
           "  --verbose           libnetconf2 and libyang messages to standard error, clients'\n"
           "                      normal disconnects included\n"
           "  --version           the version\n"
           "  --hello-timeout S, --message-timeout S, --write-timeout S, --idle-timeout S,\n"
           "  --min-rate BYTES_PER_S, --max-message-size BYTES, --max-sessions N,\n"
           "  --max-sessions-per-user N, --login-backoff S\n"
           "                      transport limits (defaults 10 s, 10 s, 10 s, 600 s, 65536,\n"
           "                      67108864, 64, 16, 1 s)\n"
           "  --gnmi ADDRESS:PORT gNMI over TLS on a loopback address ([::1]:PORT for IPv6)\n"
           "  --gnmi-cert FILE    the gNMI server's certificate (PEM), with --gnmi-key FILE its key;\n"
           "                      default: STATE-DIR/gnmi.crt and gnmi.key, generated on the first start\n"
           "  --compact-bytes N   compact the journal into a new snapshot once it holds N bytes\n"
           "                      (default: the size of the last snapshot, at least 1 MiB)\n"
           "  --interfaces N      simulate N interfaces (0 to 100000; default 4, or the profile's count)\n"
           "  --interfaces-profile FILE\n"
           "                      the simulated interfaces' names, speeds, loads, error rates, flaps and\n"
           "                      seed (JSON, see docs/device.md)\n";
}

// "[::1]:830" has its bracket at index 4, so the address is "::1" and the port text starts at
// index 6. Without brackets a second colon is refused, because "::1:830" does not show where the
// address ends. *address and *port are written only once all checks have passed.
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
    // Comparing end with the end of the text refuses trailing characters, as in "830x"; an empty
    // port fails through ec. 65536 still fits in value and is caught by the range test, before the
    // cast to 16 bits would turn it into 0.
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
        } else if (opt == "--version") {
            a.version = true;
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
        } else if (opt == "--interfaces") {
            if (!value(&v)) return std::nullopt;
            uint32_t n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || end != v.data() + v.size() || n > kMaxInterfaces) {
                *error = "--interfaces: expected a number of interfaces up to " + std::to_string(kMaxInterfaces) +
                         ", got '" + v + "'";
                return std::nullopt;
            }
            a.interfaces = n;
        } else if (opt == "--interfaces-profile") {
            if (!value(&a.interfaces_profile)) return std::nullopt;
        } else if (opt == "--ssh") {
            if (!value(&v)) return std::nullopt;
            std::string addr;
            if (!args_split_ssh(v, &addr, &a.ssh_port, error)) return std::nullopt;
            a.ssh_address = addr;
        } else if (opt == "--gnmi") {
            if (!value(&v)) return std::nullopt;
            std::string addr;
            if (!args_split_ssh(v, &addr, &a.gnmi_port, error)) {
                if (error->rfind("--ssh", 0) == 0) error->replace(0, 5, "--gnmi");
                return std::nullopt;
            }
            a.gnmi_address = addr;
        } else if (opt == "--gnmi-cert") {
            if (!value(&a.gnmi_cert)) return std::nullopt;
        } else if (opt == "--gnmi-key") {
            if (!value(&a.gnmi_key)) return std::nullopt;
        } else if (parse_limit(opt, a, &i, argc, argv, error)) {
            if (!error->empty()) return std::nullopt;
        } else {
            *error = "unknown option '" + opt + "'";
            return std::nullopt;
        }
    }
    if (a.help || a.version) return a;
    if (a.state_dir.empty() || a.unix_path.empty()) {
        *error = "--state-dir and --unix are required";
        return std::nullopt;
    }
    if (a.gnmi_cert.empty() != a.gnmi_key.empty() || (!a.gnmi_cert.empty() && !a.gnmi_address)) {
        *error = "--gnmi-cert and --gnmi-key go together, with --gnmi";
        return std::nullopt;
    }
    return a;
}

} // namespace octdev

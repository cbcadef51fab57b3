// The address of a gRPC peer.
#include "gnmi/gnmi_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdlib>

namespace octdev::gnmi {

namespace {

bool numeric(const std::string &host, int family) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(family, host.c_str(), buf) == 1;
}

// A URI's %XX escapes decoded (gRPC writes "ipv6:%5B::1%5D:5000").
std::string percent_decoded(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool port_text(const std::string &p) {
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::strtoul(p.c_str(), nullptr, 10) <= 65535;
}

} // namespace

bool split_peer(const std::string &uri, std::string *host, std::string *port) {
    const std::string peer = percent_decoded(uri);
    host->clear();
    port->clear();
    size_t colon = peer.rfind(':');
    if (colon == std::string::npos || !port_text(peer.substr(colon + 1))) return false;
    std::string h;
    int family;
    if (peer.rfind("ipv4:", 0) == 0) {
        h = peer.substr(5, colon - 5);
        family = AF_INET;
    } else if (peer.rfind("ipv6:[", 0) == 0 && colon > 6 && peer[colon - 1] == ']') {
        h = peer.substr(6, colon - 7);
        family = AF_INET6;
    } else {
        return false;
    }
    if (!numeric(h, family)) return false;
    *host = h;
    *port = peer.substr(colon + 1);
    return true;
}

} // namespace octdev::gnmi

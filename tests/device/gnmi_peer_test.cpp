// The one reading of a gRPC peer's address: the login backoff's source, a Set's author and a
// live subscription's destination all see the IPv6 address without its brackets, and no
// address at all for a peer that has none.
#include <gtest/gtest.h>

#include <string>

#include "gnmi/gnmi_peer.hpp"

namespace {

using octdev::gnmi::split_peer;

TEST(GnmiPeer, SplitsNumericPeersAndRefusesOthers) {
    struct Case {
        const char *peer;
        bool ok;
        const char *host, *port;
    } cases[] = {
        {"ipv4:127.0.0.1:5000", true, "127.0.0.1", "5000"},
        {"ipv6:[::1]:5000", true, "::1", "5000"},
        {"ipv6:[fe80::1:2]:65535", true, "fe80::1:2", "65535"},
        {"ipv6:%5B::1%5D:5000", true, "::1", "5000"}, // as gRPC writes it
        {"unix:/run/gnmi.sock", false, "", ""},
        {"ipv4:127.0.0.1", false, "", ""},         // no port
        {"ipv4:127.0.0.1:65536", false, "", ""},   // no such port
        {"ipv6:::1:5000", false, "", ""},          // no brackets
        {"ipv4:[::1]:5000", false, "", ""},        // the family and the address disagree
        {"ipv4:localhost:5000", false, "", ""},    // not numeric
        {"ipv6:[::1\"]:5000", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        std::string host = "x", port = "y";
        EXPECT_EQ(split_peer(c.peer, &host, &port), c.ok) << c.peer;
        EXPECT_EQ(host, c.host) << c.peer;
        EXPECT_EQ(port, c.port) << c.peer;
    }
}

} // namespace

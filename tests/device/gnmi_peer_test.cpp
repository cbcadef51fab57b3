// The one reading of a gRPC peer's address: the login backoff's source, a Set's author, a
// live subscription's destination and the connection a persistent subscription marks all
// see the IPv6 address without its brackets, and no address at all for a peer that has none.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gnmi/gnmi_peer.hpp"
#include "gnmi/gnmi_persistent.hpp"

namespace {

using octdev::gnmi::mark_connection;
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

// A loopback connection in this process: the accepted end's DSCP after mark_connection of
// the peer text gRPC would give for it (the client end's address and port).
TEST(GnmiPeer, MarksTheConnectionOfThePeerInEitherFamily) {
    struct Case {
        int family;
        const char *form; // printf form of the peer text, given the port
    } cases[] = {
        {AF_INET, "ipv4:127.0.0.1:%u"},
        {AF_INET6, "ipv6:%%5B::1%%5D:%u"}, // as gRPC writes it
        {AF_INET6, "ipv6:[::1]:%u"},
    };
    for (const Case &c : cases) {
        sockaddr_storage sa{};
        socklen_t len;
        if (c.family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&sa);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&sa);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        int lfd = socket(c.family, SOCK_STREAM, 0), cfd = socket(c.family, SOCK_STREAM, 0);
        ASSERT_GE(lfd, 0);
        ASSERT_GE(cfd, 0);
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), len), 0) << c.form;
        ASSERT_EQ(listen(lfd, 1), 0);
        socklen_t got = len;
        ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &got), 0);
        ASSERT_EQ(connect(cfd, reinterpret_cast<sockaddr *>(&sa), len), 0);
        int afd = accept(lfd, nullptr, nullptr);
        ASSERT_GE(afd, 0);
        sockaddr_storage local{};
        got = sizeof local;
        ASSERT_EQ(getsockname(cfd, reinterpret_cast<sockaddr *>(&local), &got), 0);
        unsigned port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in *>(&local)->sin_port
                                                  : reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
        char peer[64];
        std::snprintf(peer, sizeof peer, c.form, port);
        EXPECT_TRUE(mark_connection(peer, 46)) << peer;
        int tos = 0;
        socklen_t tl = sizeof tos;
        if (c.family == AF_INET) getsockopt(afd, IPPROTO_IP, IP_TOS, &tos, &tl);
        else getsockopt(afd, IPPROTO_IPV6, IPV6_TCLASS, &tos, &tl);
        EXPECT_EQ(tos, 46 << 2) << peer;
        close(afd);
        close(cfd);
        close(lfd);
    }
    EXPECT_FALSE(mark_connection("unix:/run/gnmi.sock", 46));
}

} // namespace

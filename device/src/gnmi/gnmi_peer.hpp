// The address of a gRPC peer, read in one place: the login backoff's source, the author of
// a Set, a live subscription's destination.
#pragma once

#include <string>

namespace octdev::gnmi {

// Host and port of gRPC's peer text ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000"), the IPv6
// address without its brackets. False, with both "", for any other peer (a UNIX socket's,
// or text that is no numeric address and port).
bool split_peer(const std::string &peer, std::string *host, std::string *port);

} // namespace octdev::gnmi

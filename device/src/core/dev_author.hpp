// Who makes a change of the running configuration, in no protocol's terms: the front end
// it came through, its session there, the user and the peer's address. The core checks the
// running lock against it and hands it to the commit listeners; each front end describes it
// in its own words (NETCONF's changed-by: username, session-id, source-host).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace octdev {

enum class Protocol {
    Device,  // the device's own change (a confirmed commit's rollback)
    Netconf,
    Gnmi,
};

struct Author {
    Protocol protocol = Protocol::Device;
    uint32_t session = 0; // the front end's session id (a NETCONF session-id), 0 when it has none
    std::string user;     // the login name, "" for the device's own
    std::string source;   // the peer's numeric address, "" when local or unknown
};

inline Author author_netconf(uint32_t session, std::string user = {}, std::string source = {}) {
    return Author{Protocol::Netconf, session, std::move(user), std::move(source)};
}

inline Author author_gnmi(std::string user, std::string source) {
    return Author{Protocol::Gnmi, 0, std::move(user), std::move(source)};
}

} // namespace octdev

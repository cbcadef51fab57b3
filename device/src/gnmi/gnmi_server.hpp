// The gNMI server of the device: gRPC over TLS on one address, in the same process and
// on the same core as NETCONF; gRPC's callback API throughout: Capabilities, Get and
// Set run on a pool of eight threads, Subscribe streams are reactors (no thread per
// stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace octdev {
class Device;
}

namespace octdev::gnmi {

// The limits of Subscribe that an option sets (docs/gnmi.md, "Limits").
struct StreamLimits {
    size_t max_paths = 20000;          // subscriptions in one list: more is RESOURCE_EXHAUSTED
    size_t queue_budget = 256u << 20;  // bytes waiting for all streams together; beyond it the
                                       // streams holding the most are closed with RESOURCE_EXHAUSTED
};

struct ServerOptions {
    std::string address;   // numeric, as for SSH
    uint16_t port = 0;
    std::string state_dir; // passwd, and gnmi.crt / gnmi.key unless given
    std::string cert_file, key_file;
    double login_backoff = 1; // first refusal window (s) after repeated failed logins
    bool backoff_loopback = false;  // count failed logins per loopback source too
    size_t max_connections = 256;   // TCP connections at once, counted before TLS
    double handshake_timeout = 10;  // connect to the client's HTTP/2 settings, TLS included (s)
    double idle_timeout = 600;      // a connection without a call this long is closed (s)
    StreamLimits streams{};
};

// The limits of the server; each names the status it answers in docs/gnmi.md.
struct Limits {
    static constexpr int kMaxMessageBytes = 64 << 20;    // received and sent: RESOURCE_EXHAUSTED
    static constexpr int kMaxStreamsPerUser = 128;        // open Subscribe streams: RESOURCE_EXHAUSTED
    static constexpr int kMaxStreams = 1024;              // in all: RESOURCE_EXHAUSTED
    static constexpr size_t kQueueMessages = 1024;        // waiting for one subscriber: then RESOURCE_EXHAUSTED
    static constexpr size_t kQueueBytes = 16u << 20;      // the same, in bytes (one message always fits)
    static constexpr uint64_t kMinIntervalNs = 10000000; // sample and heartbeat: less is INVALID_ARGUMENT
    static constexpr size_t kSpareDescriptors = 64;      // kept free of gNMI connections, for the store and NETCONF
};

class Server {
public:
    virtual ~Server() = default;
    // Ends every stream (live subscriptions leave the datastore) and stops serving.
    virtual void stop() = 0;
};

// Listening when it returns; null and *error on failure.
std::unique_ptr<Server> server_start(Device &dev, const ServerOptions &opt, std::string *error);

} // namespace octdev::gnmi

// Persistent subscriptions streamed over gNMI dial-in: a collector asks for a configured
// subscription by name (a STREAM SubscriptionList with an encoding and no subscriptions,
// and the registered extension EID_EXPERIMENTAL whose msg is the name). Here: the
// request's check, the subscription's configuration read from the running datastore,
// the stream's plan made from it, the DSCP marking of the collector's connection, and
// the native operational entries of the open streams, built when they are read.
#pragma once

#include <grpcpp/support/status.h>
#include <libyang/libyang.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dev_device.hpp"
#include "gnmi.pb.h"
#include "gnmi/gnmi_subdata.hpp"

namespace octdev::gnmi {

struct PersistentPath {
    std::string text;       // as configured
    std::string unknown;    // why the path names no node of the models ("": it does)
    std::shared_ptr<std::atomic<int>> found = std::make_shared<std::atomic<int>>(-1); // the last sample's
};

struct PersistentProfile {
    std::string group;
    uint64_t sample_ms = 0; // 0: event based
    std::optional<uint64_t> heartbeat_ms;
    std::vector<PersistentPath> paths;
};

struct PersistentConfig {
    std::string name;
    std::string qos; // the DSCP's name, "" when not configured
    int dscp = -1;   // its code point
    std::vector<PersistentProfile> profiles;
};

// True when the request asks for a persistent subscription (an EID_EXPERIMENTAL
// extension on a subscription list); then *st is OK and *name set, or a refusal.
bool persistent_request(const ::gnmi::SubscribeRequest &req, std::string *name, grpc::Status *st);

// The subscription's configuration in the running datastore now: NOT_FOUND when there
// is no subscription of that name.
grpc::Status persistent_config(Device &dev, const std::string &name, PersistentConfig *out);

// One entry per sensor path that names a node of the models: sample-interval 0 is an
// ON_CHANGE entry, others sampled at it (at least the shortest interval); the
// heartbeat counts from the entry's last message.
void persistent_plan(const ly_ctx *ctx, const PersistentConfig &c, ::gnmi::Encoding enc, Plan *plan);

// Marks the TCP connection whose peer is the gRPC peer text ("ipv4:127.0.0.1:5000",
// "ipv6:%5B::1%5D:5000", read by split_peer)
// with the DSCP (IP_TOS or IPV6_TCLASS); false when no such socket or the platform refused.
bool mark_connection(const std::string &peer, int dscp);

// The native operational entries of the open persistent streams.
class LiveStreams {
public:
    struct Stream {
        std::shared_ptr<const PersistentConfig> config;
        std::string host; // the collector's address
        ::gnmi::Encoding encoding = ::gnmi::PROTO;
    };
    void put(uint64_t id, Stream s);
    void remove(uint64_t id);
    // The telemetry-model-driven tree of every entry, or null when none; for_openconfig
    // leaves out what the mapping does not take (the paths' status).
    lyd_node *build(const ly_ctx *ctx, bool for_openconfig) const;

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, Stream> streams_;
};

// The largest subscription id among the seeded native operational entries (0: none).
uint64_t seeded_oper_max_id(Device &dev);

} // namespace octdev::gnmi

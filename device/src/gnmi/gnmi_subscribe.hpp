// Subscribe streams: one reactor of gRPC's callback API per stream, with a bounded
// queue of responses (a subscriber too slow to read is closed with RESOURCE_EXHAUSTED);
// a fixed set of threads does the work of all streams: one for committed changes
// (ON_CHANGE, and the initial sync of STREAM subscriptions, in commit order), one for
// samples, heartbeats, polls and ONCE, a few that start the writes of a change. Each
// open STREAM subscription is a live entry of the private operational model's dynamic
// subscriptions while it lasts.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "gnmi.grpc.pb.h"

namespace octdev {
class Device;
}

namespace octdev::gnmi {

class Hub {
public:
    explicit Hub(Device &dev);
    ~Hub();
    Hub(const Hub &) = delete;
    Hub &operator=(const Hub &) = delete;

    grpc::ServerBidiReactor<::gnmi::SubscribeRequest, ::gnmi::SubscribeResponse> *open(grpc::CallbackServerContext *ctx,
                                                                                     const std::string &user);
    // A stream refused at once with this status.
    grpc::ServerBidiReactor<::gnmi::SubscribeRequest, ::gnmi::SubscribeResponse> *refuse(const grpc::Status &s);
    // Ends every stream with UNAVAILABLE and takes no more.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace octdev::gnmi

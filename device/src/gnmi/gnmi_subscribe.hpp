// Subscribe streams: one reactor of gRPC's callback API per stream, with a bounded
// queue of responses (a subscriber too slow to read is closed with RESOURCE_EXHAUSTED),
// and a budget of queued bytes for all streams together (beyond it the streams holding
// the most are closed first). Each stream's work (its initial sync, the changes that
// concern it, its samples and heartbeats, polls, ONCE) is done in turns of a few
// entries on pools of the device's threads, the stream whose turns cost least first,
// heavy streams on threads and a read lane of their own: a commit only records the
// change with each ON_CHANGE stream and wakes it, so no stream's work waits for
// another's. A full pass (sync, poll, ONCE) waits while its stream's queue holds 64
// messages or 1 MiB. Each open STREAM subscription is a live entry of the private operational
// model's dynamic subscriptions while it lasts.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "gnmi.grpc.pb.h"
#include "gnmi/gnmi_server.hpp"

namespace octdev {
class Device;
}

namespace octdev::gnmi {

class Hub {
public:
    Hub(Device &dev, const StreamLimits &limits);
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

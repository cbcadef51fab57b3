// The gRPC status of a refusal of the core (its rpc-error), from one table.
#pragma once

#include <grpcpp/support/status.h>

#include "core/dev_error.hpp"

namespace octdev::gnmi {

// The status for the error, its message "PATH: MESSAGE" (the path left out when unknown).
grpc::Status status_of(const RpcError &e);
// s with the client's values its message echoes cut (clip_echoes): what every call ends with.
grpc::Status clipped(const grpc::Status &s);

} // namespace octdev::gnmi

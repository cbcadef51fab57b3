// The gRPC status of a refusal of the core (its error), from one table, and of the front
// end's own refusals of a request.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

#include "core/dev_error.hpp"

namespace octdev::gnmi {

// The status for the error, its message "PATH: MESSAGE" (the path left out when unknown).
grpc::Status status_of(const RpcError &e);
// INVALID_ARGUMENT with the message.
inline grpc::Status invalid(const std::string &msg) { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, msg); }
// s with the client's values its message echoes cut (clip_echoes): what every call ends with.
grpc::Status clipped(const grpc::Status &s);

} // namespace octdev::gnmi

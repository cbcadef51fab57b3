// The gRPC status of a refusal of the core (its rpc-error), from one table.
#pragma once

#include <grpcpp/support/status.h>

#include "core/dev_error.hpp"

namespace octdev::gnmi {

// The status for the error, its message "PATH: MESSAGE" (the path left out when unknown).
grpc::Status status_of(const RpcError &e);

} // namespace octdev::gnmi

// The unary gNMI operations on the core: Capabilities, Get (through the core's read)
// and Set (one transaction of the core: deletes, then replaces, then updates). Free of
// the gRPC server, so that tests and the fuzz target call them directly.
#pragma once

#include <grpcpp/support/status.h>
#include <libyang/libyang.h>

#include <string>

#include "core/dev_device.hpp"
#include "gnmi.pb.h"
#include "gnmi/gnmi_path.hpp"

namespace octdev::gnmi {

enum class DataKind { All, Config, State };

grpc::Status check_extensions(const google::protobuf::RepeatedPtrField<::gnmi_ext::Extension> &ext);
void capabilities(const ly_ctx *ctx, ::gnmi::CapabilityResponse *resp);
// The data of one resolved path, as the core reads it (the caller frees *tree); *matches
// are the nodes the path names (empty: nothing there). Values that are functions of the
// time (the simulated interfaces) are read at at_ns (CLOCK_REALTIME; 0: now).
grpc::Status read_path(Device &dev, const ResolvedPath &p, DataKind kind, lyd_node **tree,
                       std::vector<const lyd_node *> *matches, int64_t at_ns = 0);
grpc::Status get(Device &dev, const ::gnmi::GetRequest &req, ::gnmi::GetResponse *resp);
// who names the author in the commit ("gnmi user NAME").
grpc::Status set(Device &dev, const ::gnmi::SetRequest &req, const std::string &who, ::gnmi::SetResponse *resp);

} // namespace octdev::gnmi

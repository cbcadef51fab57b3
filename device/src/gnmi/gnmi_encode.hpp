// Values of data nodes in gNMI encodings: JSON_IETF (RFC 7951; a node with children
// as the object of its children, a leaf as its bare value), JSON (the same text) and
// PROTO (typed scalars, one update per leaf).
#pragma once

#include <grpcpp/support/status.h>
#include <libyang/libyang.h>

#include <string>

#include "gnmi.pb.h"

namespace octdev::gnmi {

// UNIMPLEMENTED for an encoding the device does not serve.
grpc::Status check_encoding(::gnmi::Encoding e);
struct ResolvedPath;

// Appends to n the updates of node, a match of the request's path p (their paths below p's
// notification prefix): one for JSON encodings, one per leaf below it for PROTO.
grpc::Status encode_node(const lyd_node *node, ::gnmi::Encoding enc, const ResolvedPath &p, ::gnmi::Notification *n);
// The JSON text of the node's value (as in json_ietf_val).
std::string node_json(const lyd_node *node);
// A leaf's value as a typed scalar.
void leaf_typed(const lyd_node *leaf, ::gnmi::TypedValue *v);
int64_t now_ns();

} // namespace octdev::gnmi

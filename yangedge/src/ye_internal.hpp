// Helpers shared by the yangedge sources.
#pragma once

#include <string>
#include <vector>

#include "yangedge.hpp"

namespace yangedge {

// Every message libyang stored for ctx since the last clean, joined by "; ".
std::string last_messages(const ly_ctx *ctx);
// Stored errors as diagnostics (message, path, line), then cleaned.
std::vector<Diag> take_errors(const ly_ctx *ctx);

// Namespace URI of an opaque node (its module name resolved in JSON form).
const char *opaq_ns(const lyd_node_opaq *o);
// Module name of an opaque node.
const char *opaq_module(const lyd_node_opaq *o);
// The node's own ietf-netconf:operation (YFW_OP_*), if it has one.
std::optional<uint32_t> own_operation(const lyd_node *n);
// Instance path of a data node ("" when libyang cannot give one).
std::string node_path(const lyd_node *n);

} // namespace yangedge

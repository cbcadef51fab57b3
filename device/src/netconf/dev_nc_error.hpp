// The core's errors as libnetconf2's rpc-error trees: the one place that maps the core's
// error tags and types onto NETCONF's.
#pragma once

#include <libnetconf2/messages_server.h>

#include "core/dev_error.hpp"

struct ly_ctx;

namespace octdev {

NC_ERR nc_tag(ErrTag tag);
NC_ERR_TYPE nc_type(ErrType type);
// The error subtree for nc_server_reply_err(); null when libnetconf2 cannot build it.
lyd_node *error_to_nc(const ly_ctx *ctx, const RpcError &e);

} // namespace octdev

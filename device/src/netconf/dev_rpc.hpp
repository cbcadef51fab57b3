// libnetconf2 callbacks of the operations the device implements.
#pragma once

struct ly_ctx;

namespace octdev {

class Device;

// Sets the callbacks on the RPC schema nodes of ctx; they act on dev.
bool rpc_register(ly_ctx *ctx, Device *dev);

} // namespace octdev

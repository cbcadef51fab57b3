// libnetconf2 callbacks of the operations the device implements.
#pragma once

struct ly_ctx;

namespace octdev {

class Device;
class Monitoring;

// Sets the callbacks on the RPC schema nodes of ctx; they act on dev, and a get also
// reports mon's data.
bool rpc_register(ly_ctx *ctx, Device *dev, Monitoring *mon);

} // namespace octdev

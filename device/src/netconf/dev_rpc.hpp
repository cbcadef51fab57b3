// libnetconf2 callbacks of the operations the device implements.
#pragma once

struct ly_ctx;

namespace octdev {

class Candidate;
class ConfirmedCommit;
class Device;
class Monitoring;
class Notifier;

// Sets the callbacks on the RPC schema nodes of ctx; they act on dev and its candidate cand, a get also reports
// mon's data, create-subscription subscribes at notifier.
bool rpc_register(ly_ctx *ctx, Device *dev, Candidate *cand, ConfirmedCommit *confirm, Monitoring *mon,
                  Notifier *notifier);
// The capabilities that no module announces (notifications, interleave, with-defaults);
// after nc_server_init().
bool rpc_capabilities();

} // namespace octdev

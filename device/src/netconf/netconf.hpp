// The NETCONF front end's face: what the program uses to start it. Its options
// (dev_options.hpp), the server loop (dev_server.hpp), the rpc callbacks (dev_rpc.hpp), the
// monitoring data (dev_monitoring.hpp) and the notifications (dev_notify.hpp). The rest of
// the folder (transport, SSH, framing, the rpcs' own helpers in dev_rpc_util.hpp) is the
// front end's own.
#pragma once

#include "netconf/dev_monitoring.hpp"
#include "netconf/dev_notify.hpp"
#include "netconf/dev_options.hpp"
#include "netconf/dev_rpc.hpp"
#include "netconf/dev_server.hpp"

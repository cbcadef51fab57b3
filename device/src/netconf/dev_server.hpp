// The NETCONF server loop on libnetconf2: the UNIX and SSH endpoints, the
// session threads and the stop request of SIGTERM / SIGINT.
#pragma once

#include <functional>
#include <string>

#include "netconf/dev_options.hpp"

struct ly_ctx;
struct nc_session;

namespace octdev {

struct ServerHooks {
    std::function<void(nc_session *)> session_ended; // before the session is freed
    // after its hello, before its first rpc: the user and the peer's address ("" for UNIX)
    std::function<void(nc_session *, const std::string &user, const std::string &host)> session_started;
    std::function<void(nc_session *, int)> polled;     // a session's nc_ps_poll() result bits
    std::function<void()> bad_hello;                   // a connection whose hello failed
    std::function<bool()> initialized; // after nc_server_init(): capabilities; false stops the start
};

// Sets up libnetconf2 on ctx (whose RPC callbacks are already set), serves until
// server_stop() and closes every session. Returns 0, or 1 with *error.
int server_run(const NetconfOptions &args, ly_ctx *ctx, const ServerHooks &hooks, std::string *error);
// Async-signal-safe.
void server_stop();
// Kills the session with that id on behalf of killer; false when there is none.
bool server_kill_session(uint32_t sid, uint32_t killer);
// Ends the session with that id for a reason of the device's own (termination reason
// other); false when there is none.
bool server_end_session(uint32_t sid);
// The poll threads running now: 4, more on demand while every one is busy (at most 16).
int server_poll_threads();

} // namespace octdev

// An rpc-error of the device, turned into libnetconf2's error tree at the reply, and the cut of
// the client's values a message echoes.
#pragma once

#include <libnetconf2/messages_server.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct ly_ctx;

namespace octdev {

struct RpcError {
    NC_ERR tag = NC_ERR_OP_FAILED;
    NC_ERR_TYPE type = NC_ERR_TYPE_APP;
    std::string path;    // instance path of the offending node, "" when unknown
    std::string message;
    std::string app_tag; // the mapping library's error tag, "" when none
    uint32_t lock_holder = 0; // session id for lock-denied
};

using MaybeError = std::optional<RpcError>;

inline RpcError rpc_error(NC_ERR tag, std::string path, std::string message) {
    RpcError e;
    e.tag = tag;
    e.path = std::move(path);
    e.message = std::move(message);
    return e;
}

// lock-denied, a protocol error naming the session that holds what was asked for.
inline RpcError lock_denied(std::string message, uint32_t holder) {
    RpcError e = rpc_error(NC_ERR_LOCK_DENIED, "", std::move(message));
    e.type = NC_ERR_TYPE_PROT;
    e.lock_holder = holder;
    return e;
}

// An unlock by a session that does not hold the lock.
inline RpcError unlock_refused(std::string message) {
    RpcError e = rpc_error(NC_ERR_OP_FAILED, "", std::move(message));
    e.type = NC_ERR_TYPE_PROT;
    return e;
}

// The longest echo of a client's text that an error message keeps.
constexpr size_t kEchoMax = 256;
// text (a message or a path) with each echo of a client's value cut to kEchoMax bytes and
// "…": each quoted literal ('…' or "…", a path's keys among them) and each other run of
// text without a space; a message is cut to 16 such lengths in all. Linear in the text.
std::string clip_echoes(std::string_view text);

// The error subtree for nc_server_reply_err() (path and message clipped).
lyd_node *error_to_nc(const ly_ctx *ctx, const RpcError &e);

} // namespace octdev

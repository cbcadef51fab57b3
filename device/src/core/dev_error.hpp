// An error of the device's core, in no protocol's terms: the tag and type of RFC 6241's
// error set, the offending path, a message and what else a client needs (the mapping
// library's app tag, a lock's holder). Each front end maps it at its edge: NETCONF to an
// rpc-error (netconf/dev_nc_error.hpp), gNMI to a status (gnmi/gnmi_status.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <string_view>

namespace octdev {

// RFC 6241 appendix A's error-tag values.
enum class ErrTag {
    InUse,
    InvalidValue,
    TooBig,
    MissingAttr,
    BadAttr,
    UnknownAttr,
    MissingElem,
    BadElem,
    UnknownElem,
    UnknownNs,
    AccessDenied,
    LockDenied,
    ResDenied,
    RollbackFailed,
    DataExists,
    DataMissing,
    OpNotSupported,
    OpFailed,
    MalformedMsg,
};

// The layer an error belongs to (error-type): transport, rpc, protocol, application.
enum class ErrType { Tran, Rpc, Prot, App };

// The tag as RFC 6241 spells it ("invalid-value").
const char *err_tag_name(ErrTag tag);

struct RpcError {
    ErrTag tag = ErrTag::OpFailed;
    ErrType type = ErrType::App;
    std::string path;    // instance path of the offending node, "" when unknown
    std::string message;
    std::string app_tag; // the mapping library's error tag, "" when none
    uint32_t lock_holder = 0; // session id for lock-denied
};

using MaybeError = std::optional<RpcError>;

inline RpcError rpc_error(ErrTag tag, std::string path, std::string message) {
    RpcError e;
    e.tag = tag;
    e.path = std::move(path);
    e.message = std::move(message);
    return e;
}

// lock-denied, a protocol error naming the session that holds what was asked for.
inline RpcError lock_denied(std::string message, uint32_t holder) {
    RpcError e = rpc_error(ErrTag::LockDenied, "", std::move(message));
    e.type = ErrType::Prot;
    e.lock_holder = holder;
    return e;
}

// An unlock by a session that does not hold the lock.
inline RpcError unlock_refused(std::string message) {
    RpcError e = rpc_error(ErrTag::OpFailed, "", std::move(message));
    e.type = ErrType::Prot;
    return e;
}

// The longest echo of a client's text that an error message keeps.
constexpr size_t kEchoMax = 256;
// text (a message or a path) with each echo of a client's value cut to kEchoMax bytes and
// "…": each quoted literal ('…' or "…", a path's keys among them) and each other run of
// text without a space; a message is cut to 16 such lengths in all. Linear in the text.
std::string clip_echoes(std::string_view text);

} // namespace octdev

// The core's errors as libnetconf2's rpc-error trees.
#include "netconf/dev_nc_error.hpp"

#include <libyang/libyang.h>

#include <string>

namespace octdev {

NC_ERR nc_tag(ErrTag tag) {
    switch (tag) {
    case ErrTag::InUse: return NC_ERR_IN_USE;
    case ErrTag::InvalidValue: return NC_ERR_INVALID_VALUE;
    case ErrTag::TooBig: return NC_ERR_TOO_BIG;
    case ErrTag::MissingAttr: return NC_ERR_MISSING_ATTR;
    case ErrTag::BadAttr: return NC_ERR_BAD_ATTR;
    case ErrTag::UnknownAttr: return NC_ERR_UNKNOWN_ATTR;
    case ErrTag::MissingElem: return NC_ERR_MISSING_ELEM;
    case ErrTag::BadElem: return NC_ERR_BAD_ELEM;
    case ErrTag::UnknownElem: return NC_ERR_UNKNOWN_ELEM;
    case ErrTag::UnknownNs: return NC_ERR_UNKNOWN_NS;
    case ErrTag::AccessDenied: return NC_ERR_ACCESS_DENIED;
    case ErrTag::LockDenied: return NC_ERR_LOCK_DENIED;
    case ErrTag::ResDenied: return NC_ERR_RES_DENIED;
    case ErrTag::RollbackFailed: return NC_ERR_ROLLBACK_FAILED;
    case ErrTag::DataExists: return NC_ERR_DATA_EXISTS;
    case ErrTag::DataMissing: return NC_ERR_DATA_MISSING;
    case ErrTag::OpNotSupported: return NC_ERR_OP_NOT_SUPPORTED;
    case ErrTag::OpFailed: return NC_ERR_OP_FAILED;
    case ErrTag::MalformedMsg: return NC_ERR_MALFORMED_MSG;
    }
    return NC_ERR_OP_FAILED;
}

NC_ERR_TYPE nc_type(ErrType type) {
    switch (type) {
    case ErrType::Tran: return NC_ERR_TYPE_TRAN;
    case ErrType::Rpc: return NC_ERR_TYPE_RPC;
    case ErrType::Prot: return NC_ERR_TYPE_PROT;
    case ErrType::App: return NC_ERR_TYPE_APP;
    }
    return NC_ERR_TYPE_APP;
}

lyd_node *error_to_nc(const ly_ctx *ctx, const RpcError &e) {
    NC_ERR tag = nc_tag(e.tag);
    NC_ERR_TYPE type = nc_type(e.type);
    lyd_node *err = nullptr;
    switch (e.tag) {
    case ErrTag::LockDenied: err = nc_err(ctx, tag, e.lock_holder); break;
    case ErrTag::DataExists:
    case ErrTag::DataMissing:
    case ErrTag::MalformedMsg: err = nc_err(ctx, tag); break;
    case ErrTag::MissingElem:
    case ErrTag::BadElem:
    case ErrTag::UnknownElem: {
        std::string elem = e.path.empty() ? "" : e.path.substr(e.path.rfind('/') + 1);
        err = nc_err(ctx, tag, type, clip_echoes(elem).c_str());
        break;
    }
    case ErrTag::UnknownNs: err = nc_err(ctx, tag, type, "", ""); break;
    case ErrTag::MissingAttr:
    case ErrTag::BadAttr:
    case ErrTag::UnknownAttr: err = nc_err(ctx, tag, type, "operation", ""); break;
    default: err = nc_err(ctx, tag, type); break;
    }
    if (!err) return nullptr;
    if (!e.path.empty()) nc_err_set_path(err, clip_echoes(e.path).c_str());
    if (!e.message.empty()) nc_err_set_msg(err, clip_echoes(e.message).c_str(), "en");
    if (!e.app_tag.empty()) nc_err_set_app_tag(err, e.app_tag.c_str());
    return err;
}

} // namespace octdev

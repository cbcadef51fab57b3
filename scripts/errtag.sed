# The core's own error tags and types for libnetconf2's: run over code that builds or reads a
# RpcError (sed -i -f scripts/errtag.sed FILE...). Not over netconf/dev_nc_error.cpp, which
# maps the one onto the other.
s/\bNC_ERR_TYPE_APP\b/ErrType::App/g
s/\bNC_ERR_TYPE_PROT\b/ErrType::Prot/g
s/\bNC_ERR_TYPE_RPC\b/ErrType::Rpc/g
s/\bNC_ERR_TYPE_TRAN\b/ErrType::Tran/g
s/\bNC_ERR_TYPE\b/ErrType/g
s/\bNC_ERR_IN_USE\b/ErrTag::InUse/g
s/\bNC_ERR_INVALID_VALUE\b/ErrTag::InvalidValue/g
s/\bNC_ERR_TOO_BIG\b/ErrTag::TooBig/g
s/\bNC_ERR_MISSING_ATTR\b/ErrTag::MissingAttr/g
s/\bNC_ERR_BAD_ATTR\b/ErrTag::BadAttr/g
s/\bNC_ERR_UNKNOWN_ATTR\b/ErrTag::UnknownAttr/g
s/\bNC_ERR_MISSING_ELEM\b/ErrTag::MissingElem/g
s/\bNC_ERR_BAD_ELEM\b/ErrTag::BadElem/g
s/\bNC_ERR_UNKNOWN_ELEM\b/ErrTag::UnknownElem/g
s/\bNC_ERR_UNKNOWN_NS\b/ErrTag::UnknownNs/g
s/\bNC_ERR_ACCESS_DENIED\b/ErrTag::AccessDenied/g
s/\bNC_ERR_LOCK_DENIED\b/ErrTag::LockDenied/g
s/\bNC_ERR_RES_DENIED\b/ErrTag::ResDenied/g
s/\bNC_ERR_ROLLBACK_FAILED\b/ErrTag::RollbackFailed/g
s/\bNC_ERR_DATA_EXISTS\b/ErrTag::DataExists/g
s/\bNC_ERR_DATA_MISSING\b/ErrTag::DataMissing/g
s/\bNC_ERR_OP_NOT_SUPPORTED\b/ErrTag::OpNotSupported/g
s/\bNC_ERR_OP_FAILED\b/ErrTag::OpFailed/g
s/\bNC_ERR_MALFORMED_MSG\b/ErrTag::MalformedMsg/g
s/\bNC_ERR\b/ErrTag/g

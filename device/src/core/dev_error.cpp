// The names of the core's error tags.
#include "core/dev_error.hpp"

namespace octdev {

const char *err_tag_name(ErrTag tag) {
    switch (tag) {
    case ErrTag::InUse: return "in-use";
    case ErrTag::InvalidValue: return "invalid-value";
    case ErrTag::TooBig: return "too-big";
    case ErrTag::MissingAttr: return "missing-attribute";
    case ErrTag::BadAttr: return "bad-attribute";
    case ErrTag::UnknownAttr: return "unknown-attribute";
    case ErrTag::MissingElem: return "missing-element";
    case ErrTag::BadElem: return "bad-element";
    case ErrTag::UnknownElem: return "unknown-element";
    case ErrTag::UnknownNs: return "unknown-namespace";
    case ErrTag::AccessDenied: return "access-denied";
    case ErrTag::LockDenied: return "lock-denied";
    case ErrTag::ResDenied: return "resource-denied";
    case ErrTag::RollbackFailed: return "rollback-failed";
    case ErrTag::DataExists: return "data-exists";
    case ErrTag::DataMissing: return "data-missing";
    case ErrTag::OpNotSupported: return "operation-not-supported";
    case ErrTag::OpFailed: return "operation-failed";
    case ErrTag::MalformedMsg: return "malformed-message";
    }
    return "operation-failed";
}

} // namespace octdev

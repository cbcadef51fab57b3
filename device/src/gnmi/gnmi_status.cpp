// rpc-error tag (and app tag) -> gRPC status code, one row per rule; the first row
// that matches wins.
#include "gnmi/gnmi_status.hpp"

namespace octdev::gnmi {

namespace {

struct Row {
    ErrTag tag;
    const char *app_tag; // null: any
    grpc::StatusCode code;
};

const Row kTable[] = {
    {ErrTag::DataMissing, "instance-required", grpc::StatusCode::FAILED_PRECONDITION}, // a missing reference
    {ErrTag::DataMissing, nullptr, grpc::StatusCode::NOT_FOUND},
    {ErrTag::DataExists, nullptr, grpc::StatusCode::ALREADY_EXISTS},
    {ErrTag::LockDenied, nullptr, grpc::StatusCode::ABORTED}, // a NETCONF session holds the lock
    {ErrTag::InUse, nullptr, grpc::StatusCode::ABORTED},
    {ErrTag::InvalidValue, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::TooBig, nullptr, grpc::StatusCode::RESOURCE_EXHAUSTED},
    {ErrTag::MissingAttr, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::BadAttr, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::UnknownAttr, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::MissingElem, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::BadElem, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::UnknownElem, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::UnknownNs, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::MalformedMsg, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {ErrTag::AccessDenied, nullptr, grpc::StatusCode::PERMISSION_DENIED},
    {ErrTag::ResDenied, nullptr, grpc::StatusCode::RESOURCE_EXHAUSTED},
    {ErrTag::OpNotSupported, nullptr, grpc::StatusCode::UNIMPLEMENTED},
    {ErrTag::RollbackFailed, nullptr, grpc::StatusCode::INTERNAL},
    {ErrTag::OpFailed, nullptr, grpc::StatusCode::INTERNAL},
};

} // namespace

grpc::Status status_of(const RpcError &e) {
    grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
    for (const Row &r : kTable)
        if (r.tag == e.tag && (!r.app_tag || e.app_tag == r.app_tag)) {
            code = r.code;
            break;
        }
    std::string msg = e.path.empty() ? e.message : e.path + ": " + e.message;
    if (!e.app_tag.empty()) msg += " (" + e.app_tag + ")";
    return grpc::Status(code, clip_echoes(msg));
}

grpc::Status clipped(const grpc::Status &s) {
    if (s.ok() || s.error_message().size() <= kEchoMax) return s;
    return grpc::Status(s.error_code(), clip_echoes(s.error_message()), s.error_details());
}

} // namespace octdev::gnmi

// rpc-error tag (and app tag) -> gRPC status code, one row per rule; the first row
// that matches wins.
#include "gnmi/gnmi_status.hpp"

namespace octdev::gnmi {

namespace {

struct Row {
    NC_ERR tag;
    const char *app_tag; // null: any
    grpc::StatusCode code;
};

const Row kTable[] = {
    {NC_ERR_DATA_MISSING, "instance-required", grpc::StatusCode::FAILED_PRECONDITION}, // a missing reference
    {NC_ERR_DATA_MISSING, nullptr, grpc::StatusCode::NOT_FOUND},
    {NC_ERR_DATA_EXISTS, nullptr, grpc::StatusCode::ALREADY_EXISTS},
    {NC_ERR_LOCK_DENIED, nullptr, grpc::StatusCode::ABORTED}, // a NETCONF session holds the lock
    {NC_ERR_IN_USE, nullptr, grpc::StatusCode::ABORTED},
    {NC_ERR_INVALID_VALUE, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_TOO_BIG, nullptr, grpc::StatusCode::RESOURCE_EXHAUSTED},
    {NC_ERR_MISSING_ATTR, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_BAD_ATTR, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_UNKNOWN_ATTR, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_MISSING_ELEM, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_BAD_ELEM, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_UNKNOWN_ELEM, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_UNKNOWN_NS, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_MALFORMED_MSG, nullptr, grpc::StatusCode::INVALID_ARGUMENT},
    {NC_ERR_ACCESS_DENIED, nullptr, grpc::StatusCode::PERMISSION_DENIED},
    {NC_ERR_RES_DENIED, nullptr, grpc::StatusCode::RESOURCE_EXHAUSTED},
    {NC_ERR_OP_NOT_SUPPORTED, nullptr, grpc::StatusCode::UNIMPLEMENTED},
    {NC_ERR_ROLLBACK_FAILED, nullptr, grpc::StatusCode::INTERNAL},
    {NC_ERR_OP_FAILED, nullptr, grpc::StatusCode::INTERNAL},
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

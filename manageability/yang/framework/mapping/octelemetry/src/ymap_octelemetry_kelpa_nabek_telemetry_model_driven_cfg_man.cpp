// Hand-written functions of the native-configuration-to-OpenConfig direction:
// the value converters to high, the configuration-leaf suppression test and
// the list builders.
#include <string.h>

#include "ymap_octelemetry_frame.h"

namespace {

struct DscpName {
    const char *name;
    const char *number;
};

// Names are compared in this order; the first equal one answers.
constexpr DscpName k_dscp_numbers[21] = {
    {"default", "0"}, {"af11", "10"}, {"af12", "12"}, {"af13", "14"}, {"af21", "18"}, {"af22", "20"},
    {"af23", "22"},   {"af31", "26"}, {"af32", "28"}, {"af33", "30"}, {"af41", "34"}, {"af42", "36"},
    {"af43", "38"},   {"cs1", "8"},   {"cs2", "16"},  {"cs3", "24"},  {"cs4", "32"},  {"cs5", "40"},
    {"cs6", "48"},    {"cs7", "56"},  {"ef", "46"},
};

constexpr const char *k_oc_heartbeat_config =
    "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile/"
    "config/heartbeat-interval";
constexpr const char *k_oc_heartbeat_state =
    "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile/"
    "state/heartbeat-interval";

} // namespace

extern "C" {

YMAP_EXPORT const char *nabek_dscp_name_to_number(const char *name) {
    for (const DscpName &d : k_dscp_numbers) {
        int diff = 1;
        if (yfw_strcmp_s("nabek_dscp_name_to_number", d.name, strlen(d.name), name, &diff) == 0 && diff == 0)
            return d.number;
    }
    return name;
}

YMAP_EXPORT const char *openconfig_telemetry_convert_qos_to_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "qos: %s", ymap::or_null_text(in->value, "(null)"));
    const char *result = nabek_dscp_name_to_number(in->value);
    YMAP_TRACE(ctx, "End");
    return result;
}

YMAP_EXPORT int config_leaf_suppressed(yfw_map_ctx ctx) {
    const yfw_map_state *st = ctx ? ctx->state : nullptr;
    const yfw_request *r = st ? st->request_type : nullptr;
    if (!r) return 0;
    const bool plain = !(r->opt_1412 & 0x0f) && !(r->opt_1456 & 0x03) && !(r->opt_1480 & 0x03) &&
                       !(r->opt_1488 & 0x07) && !(r->opt_1548 & 0x3ffff) && !(r->opt_1552 & 0x03) &&
                       !(r->opt_1588 & 0x0f) && !(r->opt_1592 & 0x07) && !(r->opt_2298 & 0x01);
    return !plain && r->request_scope == 2;
}

YMAP_EXPORT ymap_status openconfig_telemetry_convert_hb_interval_to_high(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                         yfw_datatree *out) {
    YMAP_ENTRY(ctx, in, out);
    char buf[24] = {0};
    const char *value = nullptr;
    if (in->value) {
        YMAP_TRACE(ctx, "hb_msecs: %s", in->value);
        int64_t msecs = 0;
        if (!ymap::parse_interval(in->value, &msecs)) {
            ymap::report_error_tag(ctx, "heartbeat-interval");
            YMAP_TRACE(ctx, "End");
            return YMAP_ERR_BAD_VALUE;
        }
        snprintf(buf, sizeof buf, "%lu", (unsigned long)(msecs / 1000));
        value = buf;
    }
    ymap_status st = 0;
    if (!config_leaf_suppressed(ctx))
        st = yfw_map_datatree_add_path_flagged(ctx, out, k_oc_heartbeat_config, YMAP_NS_OPENCONFIG, value, nullptr,
                                               nullptr, 0, 0);
    if (ymap::is_read_all(ctx))
        st = yfw_map_datatree_add_path_flagged(ctx, out, k_oc_heartbeat_state, YMAP_NS_OPENCONFIG, value, nullptr,
                                               nullptr, 0, 0);
    YMAP_TRACE(ctx, "End");
    return st;
}

YMAP_EXPORT const char *openconfig_telemetry_local_source_addr_data_to_high(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                            yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "End");
    return in->value;
}

YMAP_EXPORT const char *openconfig_telemetry_convert_protocol_to_high(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                      yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    const char *v = in->value;
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "protocol: %s", ymap::or_null_text(v, "nil"));
    if (v && yfw_map_do_these_match(v, "dialin")) return "STREAM_GRPC";
    return nullptr;
}

YMAP_EXPORT const char *openconfig_telemetry_convert_encoding_to_high(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                      yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    const char *v = in->value;
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "encoding: %s", ymap::or_null_text(v, "nil"));
    if (v) {
        if (yfw_map_do_these_match(v, "gnmi-proto")) return "ENC_PROTO3";
        if (yfw_map_do_these_match(v, "gnmi-json")) return "ENC_JSON_IETF";
    }
    return nullptr;
}

} // extern "C"

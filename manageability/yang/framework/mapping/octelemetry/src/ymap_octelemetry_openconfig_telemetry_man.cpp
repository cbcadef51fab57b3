// Hand-written functions of the OpenConfig-to-native direction: the value
// converters to low, the list mappers and the destination address routing.
#include <limits.h>
#include <stdint.h>

#include "ymap_octelemetry_frame.h"

namespace {

// DSCP names indexed by code point / 2; code points above 56 have no entry.
constexpr const char *k_dscp_names[29] = {
    "default",       "Not Supported", "Not Supported", "Not Supported", "cs1",  "af11",
    "af12",          "af13",          "cs2",           "af21",          "af22", "af23",
    "cs3",           "af31",          "af32",          "af33",          "cs4",  "af41",
    "af42",          "af43",          "cs5",           "Not Supported", "Not Supported",
    "ef",            "cs6",           "Not Supported", "Not Supported", "Not Supported",
    "cs7",
};
constexpr const char *k_not_supported = "Not Supported";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// atoi on in-range input; out-of-range input reports false instead of overflowing.
bool parse_int_like_atoi(const char *s, int *out) {
    while (is_blank(*s)) ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > (long long)INT_MAX + 1) return false;
    }
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *out = (int)v;
    return true;
}

} // namespace

extern "C" {

YMAP_EXPORT const char *ymap_convert_dscp_num_to_enum(const char *number) {
    if (!number) return nullptr;
    int n = 0;
    if (!parse_int_like_atoi(number, &n)) return k_not_supported;
    uint32_t u = (uint32_t)n;
    uint32_t i = (u >> 1) | (u << 31);
    return i > 28 ? k_not_supported : k_dscp_names[i];
}

YMAP_EXPORT const char *openconfig_telemetry_convert_qos_to_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "qos: %s", ymap::or_null_text(in->value, "(null)"));
    const char *result = ymap_convert_dscp_num_to_enum(in->value);
    YMAP_TRACE(ctx, "End");
    return result;
}

YMAP_EXPORT const char *openconfig_telemetry_local_source_addr_data_to_low(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                           yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "End");
    return in->value;
}

YMAP_EXPORT const char *openconfig_telemetry_convert_protocol_to_low(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                     yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "End");
    return in->value;
}

YMAP_EXPORT const char *openconfig_telemetry_convert_encoding_to_low(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                     yfw_datatree *) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    YMAP_TRACE(ctx, "End");
    return in->value;
}

} // extern "C"

namespace {
constexpr const char *k_native_heartbeat =
    "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/heartbeat-interval";
}

extern "C" YMAP_EXPORT ymap_status openconfig_telemetry_convert_hb_interval_to_low(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                                   yfw_datatree *out) {
    YMAP_ENTRY(ctx, in, out);
    const bool read = ymap::is_read_request(ctx);
    const bool deleted = !read && yfw_map_is_request_delete(in);
    char buf[24] = {0};
    const char *value = nullptr;
    if (in->value) {
        YMAP_TRACE(ctx, "hb_secs: %s", in->value);
        int64_t secs = 0, msecs = 0;
        // A value that would be written must be a number of seconds whose milliseconds fit.
        if (!deleted && (!ymap::parse_interval(in->value, &secs) || __builtin_mul_overflow(secs, 1000, &msecs))) {
            ymap::report_error_tag(ctx, "heartbeat-interval");
            YMAP_TRACE(ctx, "End");
            return YMAP_ERR_BAD_VALUE;
        }
        snprintf(buf, sizeof buf, "%lu", (unsigned long)msecs);
        value = buf;
    }
    ymap_status st = yfw_map_datatree_add_path_flagged(ctx, out, k_native_heartbeat, YMAP_NS_NATIVE_CFG,
                                                       deleted ? nullptr : value, read ? nullptr : in, nullptr, 0, 0);
    YMAP_TRACE(ctx, "End");
    return st;
}

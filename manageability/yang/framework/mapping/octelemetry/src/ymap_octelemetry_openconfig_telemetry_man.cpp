// Hand-written functions of the OpenConfig-to-native direction: the value
// converters to low, the list mappers and the destination address routing.
#include <limits.h>
#include <netdb.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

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

YMAP_COPYING_CONVERTER(openconfig_telemetry_local_source_addr_data_to_low)
YMAP_COPYING_CONVERTER(openconfig_telemetry_convert_protocol_to_low)
YMAP_COPYING_CONVERTER(openconfig_telemetry_convert_encoding_to_low)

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

// ---------------------------------------------------------------------------
// List mappers to low: each OpenConfig list entry becomes its native list
// entry (list flag 1), deleted with the request node when the entry is.

namespace {

struct MapperRow {
    const char *name; // exported name
    const char *path; // native list-entry path
};

enum MapperSite : unsigned { kMapperStart, kMapperInvalid, kMapperEnd, kMapperSiteCount };

ymap_status plain_list_mapper(const MapperRow &r, ymap::SiteSlots<kMapperSiteCount> &sl, yfw_map_ctx ctx,
                              const yfw_datatree *in, yfw_datatree *out) {
    YMAP_ENTRY_AT(ctx, sl[kMapperStart], sl[kMapperInvalid], r.name, in, out);
    const yfw_datatree *op_node = yfw_map_is_request_delete(in) ? in : nullptr;
    ymap_status st = yfw_map_datatree_add_path_flagged(ctx, out, r.path, YMAP_NS_NATIVE_CFG, nullptr, op_node,
                                                       nullptr, 1, 0);
    YMAP_TRACE_AT(ctx, sl[kMapperEnd], r.name, "End");
    return st;
}

} // namespace

// Mapper name and native list-entry path.
#define YMAP_LIST_MAPPERS(X)                                                                                          \
    X(ymap_sensor_group_to_lo, "/telemetry-model-driven/sensor-groups/sensor-group")                                  \
    X(ymap_sensorgrp_sensor_paths_to_lo, "/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path") \
    X(ymap_destinationgrp_to_lo, "/telemetry-model-driven/destination-groups/destination-group")                      \
    X(ymap_persistent_sub_to_lo, "/telemetry-model-driven/subscriptions/subscription")                                \
    X(ymap_persistent_sensor_prfl_to_lo,                                                                              \
      "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile")                            \
    X(ymap_persistent_dest_grp_to_lo,                                                                                 \
      "/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile")

#define YMAP_STAMP_LIST_MAPPER(fname, path)                                                                   \
    extern "C" YMAP_EXPORT ymap_status fname(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {   \
        static constexpr MapperRow r = {#fname, path};                                                        \
        static ymap::SiteSlots<kMapperSiteCount> slots;                                                       \
        return plain_list_mapper(r, slots, ctx, in, out);                                                     \
    }
YMAP_LIST_MAPPERS(YMAP_STAMP_LIST_MAPPER)
#undef YMAP_STAMP_LIST_MAPPER

// Dynamic subscriptions exist only in the private operational model, and only
// reads reach them: an edit writes nothing.
extern "C" YMAP_EXPORT ymap_status openconfig_telemetry_filter_configured_subscriptions_low(yfw_map_ctx ctx,
                                                                                          const yfw_datatree *in,
                                                                                          yfw_datatree *out) {
    YMAP_ENTRY(ctx, in, out);
    ymap_status st = 0;
    if (ymap::is_read_request(ctx))
        st = yfw_map_datatree_add_path_flagged(
            ctx, out, "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription",
            YMAP_NS_PRIVATE_OPER, nullptr, nullptr, nullptr, 1, 0);
    YMAP_TRACE(ctx, "End");
    return st;
}

// ---------------------------------------------------------------------------
// Address family of a destination: decides whether the IPv4 or the IPv6
// native targets of a family-routed handler are written.

namespace {

// "ipv4", "ipv6" or "NULL" after the first result of the platform resolver;
// without a numeric-host flag, host names are resolved as well.
const char *ymap_address_family_resolve(const char *address) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    struct addrinfo *res = nullptr;
    const char *family = "NULL";
    if (getaddrinfo_nabek(address, nullptr, &hints, &res) == 0 && res) {
        if (res->ai_family == AF_INET)
            family = "ipv4";
        else if (res->ai_family == AF_INET6)
            family = "ipv6";
    }
    if (res) freeaddrinfo_nabek(res);
    return family;
}

void enable_matching(int count, xpath_list_type_t *entries, const char *marker) {
    for (int i = 0; i < count; ++i)
        if (strstr(entries[i].path, marker)) entries[i].enabled = 1;
}

void enable_all(int count, xpath_list_type_t *entries) {
    for (int i = 0; i < count; ++i) entries[i].enabled = 1;
}

// The request's error tag and message for an address that has no usable family.
void report_invalid_address(yfw_map_ctx ctx, const char *address) {
    yfw_map_state *st = ctx->state;
    if (!st) return;
    ymap::store_error_tag(ctx, "destination-address");
    if (st->error_message) {
        pemo_named_free(st->error_message);
        st->error_message = nullptr;
    }
    char text[256];
    snprintf(text, sizeof text - 1, "destination-address: '%s' is invalid", address);
    st->error_message = yfw_strdup(text, YMAP_OWNER);
}

} // namespace

extern "C" YMAP_EXPORT ymap_status ymap_address_family_check(yfw_map_ctx ctx, int count, xpath_list_type_t *entries) {
    YMAP_ASSERT_CTX(ctx);
    YMAP_TRACE(ctx, "Start");
    const char *address = nullptr;
    (void)yfw_map_get_node_info(ctx, "/telemetry-system/destination-groups/destination-group/destinations/destination",
                                "destination-address", &address);
    ymap_status status = 0;
    if (address) {
        if (yfw_map_do_these_match(ymap_address_family_resolve(address), "ipv4"))
            enable_matching(count, entries, "/ipv4-");
        else if (yfw_map_do_these_match(ymap_address_family_resolve(address), "ipv6"))
            enable_matching(count, entries, "/ipv6-");
        else {
            report_invalid_address(ctx, address);
            status = YMAP_ERR_BAD_VALUE;
        }
    } else {
        // No address in the walk: a whole-subtree or delete walk, or a read,
        // selects both families; an edit that names no address writes nothing.
        const yfw_map_state *st = ctx->state;
        if ((st && (st->subtree_walk == 1 || st->delete_walk != 0)) || ymap::is_read_request(ctx))
            enable_all(count, entries);
    }
    YMAP_TRACE(ctx, "End");
    return status;
}

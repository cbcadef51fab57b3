// Hand-written functions of the native-configuration-to-OpenConfig direction:
// the value converters to high, the configuration-leaf suppression test and
// the list builders.
#include <string.h>

#include <string_view>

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

YMAP_COPYING_CONVERTER(openconfig_telemetry_local_source_addr_data_to_high)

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

// ---------------------------------------------------------------------------
// List builders to high: each native list entry is stitched to its OpenConfig
// list entry (under its parent entry for nested lists), or the OpenConfig
// entry is deleted. Key values enter the keyed paths as quoted literals.

namespace {

// A key read from the framework: native list path and leaf name.
struct KeyLookup {
    const char *list_path;
    const char *leaf;
};

// The parent entry of a nested or destination builder; it names the
// "already exists" record.
enum class Parent { None, SensorGroup, PersistentSub, DestinationGroup };

// A keyed path: its constant parts around one or two quoted key literals
// (head, key, tail; or head, key, mid, key, tail).
struct KeyedPath {
    std::string_view head, mid, tail;
};

// One builder.
struct BuilderRow {
    Parent parent;
    KeyLookup parent_key;
    KeyedPath parent_keyed;
    const char *parent_list_path; // "" where the parent record carries no list path
    KeyLookup own[2];
    unsigned own_count;
    KeyedPath keyed;              // absolute (top level) or relative to the parent entry
    const char *oc_list_path;     // also the path deleted
    const char *long_path_tag;    // error tag of an entry path that does not fit
};

constexpr KeyedPath k_sensor_group_keyed{"/telemetry-system/sensor-groups/sensor-group[sensor-group-id=", "", "]/"};
constexpr KeyedPath k_persistent_sub_keyed{
    "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription[name=", "", "]/"};
constexpr KeyedPath k_destination_group_keyed{"/telemetry-system/destination-groups/destination-group[group-id=", "",
                                              "]/"};
constexpr KeyedPath k_no_path{"", "", ""};
constexpr KeyedPath k_destination_keyed{"/destinations/destination[destination-address=", "][destination-port=",
                                        "]/"};
#define KEY_SENSOR_GROUP {"/telemetry-model-driven/sensor-groups/sensor-group", "sensor-group-identifier"}
#define KEY_SUBSCRIPTION {"/telemetry-model-driven/subscriptions/subscription", "subscription-identifier"}
#define KEY_DESTINATION_GROUP {"/telemetry-model-driven/destination-groups/destination-group", "destination-id"}
#define NO_KEY {nullptr, nullptr}
#define IPV6_DESTINATION "/telemetry-model-driven/destination-groups/destination-group/ipv6-destinations/ipv6-destination"
#define IPV4_DESTINATION "/telemetry-model-driven/destination-groups/destination-group/ipv4-destinations/ipv4-destination"

enum BuilderId { kSensorGroup, kPersistentSub, kDestinationGrp, kSensorPaths, kSensorPrfl, kDestGrp, kIpv6, kIpv4, kBuilders };

constexpr BuilderRow k_builders[kBuilders] = {
    // Top level: the entry's key, keyed path, OpenConfig list path.
    {Parent::None, NO_KEY, k_no_path, "", {KEY_SENSOR_GROUP, NO_KEY}, 1, k_sensor_group_keyed,
     "/telemetry-system/sensor-groups/sensor-group", "sensor-group-identifier"},
    {Parent::None, NO_KEY, k_no_path, "", {KEY_SUBSCRIPTION, NO_KEY}, 1, k_persistent_sub_keyed,
     "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription", "subscription-identifier"},
    {Parent::None, NO_KEY, k_no_path, "", {KEY_DESTINATION_GROUP, NO_KEY}, 1, k_destination_group_keyed,
     "/telemetry-system/destination-groups/destination-group", "destination-id"},
    // Nested: the parent's key and keyed path, the entry's key, relative keyed path, list path.
    {Parent::SensorGroup, KEY_SENSOR_GROUP, k_sensor_group_keyed, "",
     {{"/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path", "telemetry-sensor-path"}, NO_KEY},
     1, {"/sensor-paths/sensor-path[path=", "", "]/"},
     "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path", "telemetry-sensor-path"},
    {Parent::PersistentSub, KEY_SUBSCRIPTION, k_persistent_sub_keyed, "",
     {{"/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile", "sensorgroupid"}, NO_KEY},
     1, {"/sensor-profiles/sensor-profile[sensor-group=", "", "]/"},
     "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile",
     "sensorgroupid"},
    {Parent::PersistentSub, KEY_SUBSCRIPTION, k_persistent_sub_keyed, "",
     {{"/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile", "destination-id"},
      NO_KEY},
     1, {"/destination-groups/destination-group[group-id=", "", "]/"},
     "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups/"
     "destination-group",
     "destination-id"},
    // Destination: the group, then address and port of the entry.
    {Parent::DestinationGroup, KEY_DESTINATION_GROUP, k_destination_group_keyed,
     "/telemetry-system/destination-groups/destination-group",
     {{IPV6_DESTINATION, "ipv6-address"}, {IPV6_DESTINATION, "destination-port"}}, 2,
     k_destination_keyed,
     "/telemetry-system/destination-groups/destination-group/destinations/destination",
     "ipv6-address destination-port"},
    {Parent::DestinationGroup, KEY_DESTINATION_GROUP, k_destination_group_keyed,
     "/telemetry-system/destination-groups/destination-group",
     {{IPV4_DESTINATION, "ipv4-address"}, {IPV4_DESTINATION, "destination-port"}}, 2,
     k_destination_keyed,
     "/telemetry-system/destination-groups/destination-group/destinations/destination",
     "ipv4-address destination-port"},
};

enum BuilderSite : unsigned {
    kBuildStart,
    kBuildInvalid,
    kBuildSensorGroupExists,
    kBuildPersistentSubExists,
    kBuildDestinationGroupExists,
    kBuildEnd,
    kBuildSites
};
using BuilderSlots = ymap::SiteSlots<kBuildSites>;

// The quote that makes a key value a literal of a keyed path: ' unless the value
// holds one, then "; 0 when it holds both (or is missing) and cannot be written.
char quote_for(const char *value) {
    if (!value) return 0;
    if (!strchr(value, '\'')) return '\'';
    return strchr(value, '"') ? 0 : '"';
}

constexpr int kPathFits = -1;

// Appends text to a bounded buffer while it fits with its terminator; after the
// first part that does not fit, nothing more is appended.
class PathBuffer {
public:
    PathBuffer(char *dst, size_t size) : dst_(dst), left_(size - 1) {}
    void put(std::string_view part) {
        if (!fits_ || part.size() > left_) {
            fits_ = false;
            return;
        }
        memcpy(dst_ + len_, part.data(), part.size());
        len_ += part.size();
        left_ -= part.size();
    }
    // A key literal: the quote, the value (read no further than the room left), the quote.
    void put_literal(char quote, const char *value) {
        put(std::string_view(&quote, 1));
        if (fits_) put(std::string_view(value, strnlen(value, left_ + 1)));
        put(std::string_view(&quote, 1));
    }
    // Terminates what was written; true when everything fitted.
    bool end() {
        dst_[len_] = '\0';
        return fits_;
    }
    size_t length() const { return len_; }

private:
    char *dst_;
    size_t len_ = 0;
    size_t left_; // characters that still fit before the terminator
    bool fits_ = true;
};

// Writes a keyed path with one or two quoted keys into dst (size bytes, at least 1)
// and, when len is given, its length into *len. kPathFits, the index of a key that cannot be quoted
// (nothing written), or the key count when the path does not fit.
int keyed_path(char *dst, size_t size, const KeyedPath &path, const char *const *keys, unsigned count,
               size_t *len = nullptr) {
    char q[2] = {0, 0};
    for (unsigned i = 0; i < count; ++i)
        if (!(q[i] = quote_for(keys[i]))) return static_cast<int>(i);
    PathBuffer b(dst, size);
    b.put(path.head);
    b.put_literal(q[0], keys[0]);
    if (count == 2) {
        b.put(path.mid);
        b.put_literal(q[1], keys[1]);
    }
    b.put(path.tail);
    const bool fits = b.end();
    if (len) *len = b.length();
    return fits ? kPathFits : static_cast<int>(count);
}

void clear(yfw_xpath_op *op) { memset_s(op, sizeof *op, 0, sizeof *op); }

void fill(const char *caller, yfw_xpath_op *op, yfw_datatree *root, const char *list_path) {
    op->root = root;
    op->kind = 1;
    op->op = 2;
    yfw_strncpy_s(caller, op->ns, sizeof op->ns, YMAP_NS_OPENCONFIG, sizeof op->ns);
    if (*list_path) yfw_strncpy_s(caller, op->list_path, sizeof op->list_path, list_path, sizeof op->list_path);
}

void trace_exists(yfw_map_ctx ctx, const char *name, Parent parent, const char *key, BuilderSlots &slots) {
    switch (parent) {
    case Parent::SensorGroup:
        YMAP_TRACE_AT(ctx, slots[kBuildSensorGroupExists], name, "List sensor-group[%s] already exists", key);
        break;
    case Parent::PersistentSub:
        YMAP_TRACE_AT(ctx, slots[kBuildPersistentSubExists], name, "List persistent-subscription[%s] already exists",
                      key);
        break;
    case Parent::DestinationGroup:
        YMAP_TRACE_AT(ctx, slots[kBuildDestinationGroupExists], name, "List destination-group[%s] already exists",
                      key);
        break;
    case Parent::None:
        break;
    }
}

ymap_status delete_entry(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const BuilderRow &row) {
    return yfw_map_datatree_add_path_flagged(ctx, out, row.oc_list_path, YMAP_NS_OPENCONFIG, nullptr, in, nullptr, 1,
                                             0);
}

// The steps of every builder after the entry contract; the caller traces "End".
// Each keyed path is written once: the parent's straight into the record, the
// entry's into the record too when there is no parent operation that clears it
// in between, else into a staging buffer copied in after that clear.
ymap_status build(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const char *name, const BuilderRow &row,
                  BuilderSlots &slots) {
    yfw_xpath_op op;
    char staged[sizeof op.xpath];
    clear(&op);
    const bool nested = row.parent != Parent::None;
    const char *parent_key = nullptr;
    const char *own[2] = {nullptr, nullptr};
    ymap_status st;
    if (nested && (st = yfw_map_get_node_info(ctx, row.parent_key.list_path, row.parent_key.leaf, &parent_key)))
        return st;
    for (unsigned i = 0; i < row.own_count; ++i)
        if ((st = yfw_map_get_node_info(ctx, row.own[i].list_path, row.own[i].leaf, &own[i]))) return st;
    const bool deleting = yfw_map_is_request_delete(in) != 0;

    // A key that cannot be written refuses the entry before anything is resolved,
    // deleted or stitched. A delete names no keyed path of its own.
    if (nested && keyed_path(op.xpath, sizeof op.xpath, row.parent_keyed, &parent_key, 1) != kPathFits) {
        ymap::report_error_tag(ctx, row.parent_key.leaf);
        return YMAP_ERR_BAD_VALUE;
    }
    size_t own_len = 0;
    if (!deleting) {
        const int bad = keyed_path(nested ? staged : op.xpath, sizeof op.xpath, row.keyed, own, row.own_count, &own_len);
        if (bad != kPathFits) {
            ymap::report_error_tag(ctx, bad < static_cast<int>(row.own_count) ? row.own[bad].leaf : row.long_path_tag);
            return YMAP_ERR_BAD_VALUE;
        }
    }

    yfw_datatree *root = out;
    if (nested) {
        fill(name, &op, out, row.parent_list_path);
        st = yfw_map_tree_xpath_operations(ctx, &op);
        root = op.result;
        clear(&op);
        if (st == YMAP_STATUS_EXISTS) trace_exists(ctx, name, row.parent, parent_key, slots);
        else if (st != 0) return st;
    }
    if (deleting) return delete_entry(ctx, in, out, row);
    fill(name, &op, root, row.oc_list_path);
    if (nested) memcpy(op.xpath, staged, own_len + 1);
    // A native entry that could not be linked is not reported as mapped.
    st = yfw_map_stitch_list_to_list(ctx, &op);
    return (st == 0 || st == YMAP_STATUS_EXISTS) ? 0 : st;
}

ymap_status build_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const char *name, BuilderId id,
                        BuilderSlots &slots) {
    YMAP_ENTRY_AT(ctx, slots[kBuildStart], slots[kBuildInvalid], name, in, out);
    const ymap_status st = build(ctx, in, out, name, k_builders[id], slots);
    YMAP_TRACE_AT(ctx, slots[kBuildEnd], name, "End");
    return st;
}

} // namespace

extern "C" {

// Each builder is its table row with its own filter slots.
#define YMAP_BUILDER(fn, row)                                                                      \
    YMAP_EXPORT ymap_status fn(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {       \
        static BuilderSlots slots;                                                                 \
        return build_to_hi(ctx, in, out, __func__, row, slots);                                    \
    }

YMAP_BUILDER(ymap_sensor_group_to_hi, kSensorGroup)
YMAP_BUILDER(ymap_persistent_sub_to_hi, kPersistentSub)
YMAP_BUILDER(ymap_destinationgrp_to_hi, kDestinationGrp)
YMAP_BUILDER(ymap_sensorgrp_sensor_paths_to_hi, kSensorPaths)
YMAP_BUILDER(ymap_persistent_sensor_prfl_to_hi, kSensorPrfl)
YMAP_BUILDER(ymap_persistent_dest_grp_to_hi, kDestGrp)

YMAP_EXPORT ymap_status ymap_destgrp_destination_ipv6_to_hi(yfw_map_ctx ctx, const yfw_datatree *in,
                                                            yfw_datatree *out) {
    static BuilderSlots slots;
    return build_to_hi(ctx, in, out, __func__, kIpv6, slots);
}

YMAP_EXPORT ymap_status ymap_destgrp_destination_ipv4_to_hi(yfw_map_ctx ctx, const yfw_datatree *in,
                                                            yfw_datatree *out) {
    static BuilderSlots slots;
    return build_to_hi(ctx, in, out, __func__, kIpv4, slots);
}

} // extern "C"

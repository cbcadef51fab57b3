/* Public declarations of the octelemetry mapping library: status codes,
 * namespaces, the family-routed table entry and the hand-written exports.
 * The generated schema-node functions are declared in the per-model headers. */
#ifndef YMAP_OCTELEMETRY_H
#define YMAP_OCTELEMETRY_H

#include <stddef.h>
#include <stdint.h>

#include "yfw_services.h"
#include "yfw_types.h"

/* Sets out the contract of the mapping library: status values, model namespaces, the handler
   signatures and the functions that convert values and map lists in two directions, named low or
   lo and high or hi. Handlers read a const input node and receive a writable output node along
   with the request context. Some converters return the converted text itself, while the list
   mappers return a ymap_status. Destination routing works on an array of xpath_list_type_t records
   handed to ymap_address_family_check. */
#define YMAP_EXPORT __attribute__((visibility("default")))
/* A weak definition yields to a strong one of the same name in a static link, so a function marked
   this way can be replaced without a duplicate-symbol error. */
#define YMAP_EXPORT_WEAK __attribute__((visibility("default"), weak))

/* Status codes; 0 is success. */
#define YMAP_OK 0u
/* The nonzero codes have the top bit set and ymap_status is unsigned, so a test such as status < 0
   is never true; compare with YMAP_OK instead. */
#define YMAP_ERR_NO_SUBTREE 0xaaf29e00u
#define YMAP_ERR_INVALID 0xaaf2a000u
#define YMAP_ERR_UNSUPPORTED 0xaaf2ee00u
#define YMAP_ERR_LIST_KEY 0xaaf2f000u
#define YMAP_ERR_KEY_DELETE 0xaaf2f200u
#define YMAP_ERR_BAD_VALUE 0xaaf2f400u
/* Nonzero like the errors, so a bare test against YMAP_OK takes it for a failure; code that treats
   it differently must compare with this value first. The same holds for YMAP_STATUS_EXISTS. */
#define YMAP_STATUS_SKIP 0xaaf2f600u
#define YMAP_ERR_AUGMENT 0xaaf2f800u
#define YMAP_STATUS_EXISTS 0xaaf2fc00u

/* Namespaces the framework puts into the ns field of each model's nodes. */
#define YMAP_NS_OPENCONFIG "http://openconfig.net/yang/telemetry"
/* Matches YMAP_NS_NATIVE_OPER up to the last word, so a comparison must cover the whole string to
   tell the two apart. */
#define YMAP_NS_NATIVE_CFG "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg"
#define YMAP_NS_NATIVE_OPER "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-oper"
#define YMAP_NS_PRIVATE_OPER "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-PRIVATE-oc-telemetry-oper"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter lists of the schema-node functions, for the per-model declarations:
 * parsers, list and leaf handlers and augment handlers; container handlers. */
#define YMAP_NODE_PARAMS (yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out)
/* Adds count between the input and output nodes. Both macros bring their own parentheses, so a
   declaration is written as the return type, the name and then the macro. */
#define YMAP_CONT_PARAMS (yfw_map_ctx ctx, const yfw_datatree *in, unsigned int count, yfw_datatree *out)

/* Must stay in step with YMAP_NODE_PARAMS. It does not fit yfw_itree_cb, which takes a fourth int
   argument. */
typedef ymap_status (*ymap_node_fn)(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
typedef ymap_status (*ymap_cont_fn)(yfw_map_ctx ctx, const yfw_datatree *in, unsigned int count, yfw_datatree *out);
/* Same parameters as ymap_node_fn, but the return value is text, so a status code cannot be
   returned this way. */
typedef const char *(*ymap_text_fn)(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
typedef const char *(*ymap_value_getter)(const yfw_datatree *node);

/* One candidate native target of a family-routed destination handler. */
typedef struct xpath_list_type_t {
    /* Stored inline, so the text has room for 249 characters and its terminator. */
    char path[250];           /* 0 */
    char ns[250];             /* 250 */
    /* The two 250-byte arrays end at 500; four padding bytes move this 8-byte pointer to 504, the
       next multiple of 8. */
    ymap_value_getter getter; /* 504 */
    uint32_t enabled;         /* 512 */
    uint32_t marker;          /* 516 */
    /* Ends at 520 + 256 = 776, a multiple of 8, so there is no tail padding and array elements lie
       776 bytes apart. */
    char text[256];           /* 520 */
} xpath_list_type_t;

/* Value conversion. */
const char *ymap_convert_dscp_num_to_enum(const char *number);
/* Works from the name alone, without a context, and gives the number back as text rather than as
   an integer. */
const char *nabek_dscp_name_to_number(const char *name);
const char *openconfig_telemetry_convert_qos_to_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
const char *openconfig_telemetry_convert_qos_to_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
/* The heartbeat pair returns a status where the qos, protocol and encoding converters return text,
   so it fits ymap_node_fn and not ymap_text_fn. */
ymap_status openconfig_telemetry_convert_hb_interval_to_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status openconfig_telemetry_convert_hb_interval_to_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
int config_leaf_suppressed(yfw_map_ctx ctx);
const char *openconfig_telemetry_local_source_addr_data_to_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
const char *openconfig_telemetry_convert_protocol_to_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
const char *openconfig_telemetry_convert_encoding_to_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
const char *openconfig_telemetry_local_source_addr_data_to_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
const char *openconfig_telemetry_convert_protocol_to_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
const char *openconfig_telemetry_convert_encoding_to_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);

/* List mappers to low, the dynamic-subscription filters and the address-family check. */
ymap_status ymap_sensor_group_to_lo(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_sensorgrp_sensor_paths_to_lo(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_destinationgrp_to_lo(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_persistent_sub_to_lo(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_persistent_sensor_prfl_to_lo(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_persistent_dest_grp_to_lo(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status openconfig_telemetry_filter_configured_subscriptions_low(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status openconfig_telemetry_filter_configured_subscriptions_high(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
/* The table is passed writable, so a const array cannot be given directly; count must not exceed
   the number of records in it. */
ymap_status ymap_address_family_check(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);

/* List builders to high. */
ymap_status ymap_sensor_group_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
/* The builders to high share their signature with the mappers to low, so the compiler accepts
   either one where a ymap_node_fn is expected and cannot catch a swapped direction. */
ymap_status ymap_persistent_sub_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_destinationgrp_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_sensorgrp_sensor_paths_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_persistent_sensor_prfl_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_persistent_dest_grp_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_destgrp_destination_ipv6_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status ymap_destgrp_destination_ipv4_to_hi(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
/* These checks run only in C++ units; a C unit compiles the same struct without them. */
static_assert(offsetof(xpath_list_type_t, path) == 0, "xpath_list_type_t.path");
static_assert(offsetof(xpath_list_type_t, ns) == 250, "xpath_list_type_t.ns");
/* Holds with 8-byte pointers; with 4-byte ones the field would land at 500 and the build would
   stop here. */
static_assert(offsetof(xpath_list_type_t, getter) == 504, "xpath_list_type_t.getter");
static_assert(offsetof(xpath_list_type_t, enabled) == 512, "xpath_list_type_t.enabled");
static_assert(offsetof(xpath_list_type_t, marker) == 516, "xpath_list_type_t.marker");
static_assert(offsetof(xpath_list_type_t, text) == 520, "xpath_list_type_t.text");
static_assert(sizeof(xpath_list_type_t) == 776, "xpath_list_type_t size");
#endif

#endif /* YMAP_OCTELEMETRY_H */

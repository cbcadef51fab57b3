// Node handlers of the native operational model: the handler engine shared
// with the dynamic-subscription walk, the operational path table, the stamped
// handlers and the three fallback handlers.
#include "ymap_octelemetry_oper_walk.h"

namespace ymap::opwalk {
namespace {

// Works only where ctx, slots and name are in scope under exactly these names. __VA_OPT__ drops
// the comma when the format has no arguments.
#define TRC(site, fmt, ...) YMAP_TRACE_AT(ctx, slots[site], name, fmt __VA_OPT__(, ) __VA_ARGS__)

// Every add made by this engine goes through here, which fixes the OpenConfig namespace. A null
// value is used for containers and list entries, and list_flag is 1 only for a ListEntry.
ymap_status add(yfw_map_ctx ctx, yfw_datatree *out, const char *path, const char *value, const yfw_datatree *op_node,
                uint32_t list_flag) {
    return yfw_map_datatree_add_path_flagged(ctx, out, path, YMAP_NS_OPENCONFIG, value, op_node, nullptr, list_flag, 0);
}

// The native interval converted to seconds, as the persistent leaves get it.
ymap_status heartbeat(const Handler &h, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    const ymap_status st = openconfig_telemetry_convert_hb_interval_to_high(ctx, in, out);
    // A skip is tolerated: the leaf is still added below, and the status of that add is what the
    // caller gets.
    if (st != 0 && st != YMAP_STATUS_SKIP) return st;
    // Room for the 20 digits of the largest 64-bit value and the terminator.
    char buf[24] = {0};
    const char *value = nullptr;
    // Without an input value the path is still added, with a null value; only text that is present
    // but cannot be parsed is an error.
    if (in->value) {
        int64_t msecs = 0;
        if (!parse_interval(in->value, &msecs)) return YMAP_ERR_BAD_VALUE;
        // Integer division drops the remainder: 60000 gives "60", 1500 gives "1" and 999 gives
        // "0".
        snprintf(buf, sizeof buf, "%lu", (unsigned long)(msecs / 1000));
        value = buf;
    }
    return add(ctx, out, h.path, value, nullptr, 0);
}

// Picks the action by the row's template. count matters to MappedContainer alone, which is why
// list and leaf handlers can pass 0.
ymap_status map(const Handler &h, const char *name, HandlerSlots &slots, yfw_map_ctx ctx, const yfw_datatree *in,
                unsigned int count, yfw_datatree *out) {
    switch (h.tpl) {
    case Tpl::NoopContainer:
    case Tpl::NoopList: return 0;
    case Tpl::MappedContainer:
        // The path is created here only for an empty container. With children present this level
        // adds nothing; in the sensor group row, for instance, the sensor path entries below add
        // their own full paths.
        if (count == 0) {
            TRC(H_NO_SUBTREES, "No subtrees");
            return add(ctx, out, h.path, nullptr, nullptr, 0);
        }
        TRC(H_NO_MAPPING, "No mapping done for this node");
        return 0;
    // On a delete request the input node goes along as the operation node; otherwise null is
    // passed and the entry is simply added.
    case Tpl::ListEntry: return add(ctx, out, h.path, nullptr, yfw_map_is_request_delete(in) ? in : nullptr, 1);
    case Tpl::FilteredEntry: return openconfig_telemetry_filter_configured_subscriptions_high(ctx, in, out);
    case Tpl::StitchedEntry:
        // The target comes from h.segments here, not from h.path.
        return yfw_map_auto_stitch_list_to_list(ctx, in, out, YMAP_NS_OPENCONFIG, h.segments.data(),
                                                (uint32_t)h.segments.size());
    case Tpl::LeafCopy: {
        // One input value can feed two leaves: the Path row writes it to sensor-path/path and
        // again to sensor-path/state/path. With a second path, the status returned is that of the
        // second add.
        ymap_status st = add(ctx, out, h.path, in->value, nullptr, 0);
        if (h.path2) st = add(ctx, out, h.path2, in->value, nullptr, 0); // the first add's status is not looked at
        return st;
    }
    // The converter's result goes straight in as the leaf value, so the status returned is that of
    // the add.
    case Tpl::LeafConvert: return add(ctx, out, h.path, h.convert(ctx, in, out), nullptr, 0);
    case Tpl::Heartbeat: return heartbeat(h, ctx, in, out);
    }
    return 0;
}

} // namespace

// Shared entry point of the stamped and the fallback handlers. A NoopList row passes by the Start
// trace, the argument check and map, and returns 0.
ymap_status handle(const Handler &h, const char *name, HandlerSlots &slots, yfw_map_ctx ctx, const yfw_datatree *in,
                   unsigned int count, yfw_datatree *out) {
    ymap_status st = 0;
    if (h.tpl != Tpl::NoopList) {
        TRC(H_START, "Start");
        YMAP_CHECK_ARGS_AT(ctx, slots[H_INVALID], name, in, out);
        st = map(h, name, slots, ctx, in, count, out);
    }
    // Depends on the row, not on the status: the Encoding and Transport rows are End::No and leave
    // no End trace even on success.
    if (h.end == End::Yes) TRC(H_END, "End");
    return st;
}

#undef TRC

} // namespace ymap::opwalk

// ---------------------------------------------------------------------------
// The operational path table.

using namespace ymap::opwalk;
using namespace ymap::opwalk::oper;

// A macro and not a constant, because the rows join it to their suffixes by string literal
// concatenation.
#define DS "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription"

namespace {

// One row per node of the node list, in its order.
constexpr Handler k_oper_handlers[] = {
    {Root, Tpl::NoopContainer, End::Yes},
    {Subscriptions, Tpl::NoopContainer, End::Yes},
    {SubscriptionEntry, Tpl::NoopList, End::Yes},
    {Subscription, Tpl::NoopContainer, End::Yes},
    {SourceQosMarking, Tpl::LeafConvert, End::Yes, DS "/state/originated-qos-marking", nullptr,
     openconfig_telemetry_convert_qos_to_high},
    {SensorProfile, Tpl::NoopList, End::Yes},
    {SensorGroup, Tpl::MappedContainer, End::Yes, DS "/sensor-paths"},
    {SensorPath, Tpl::ListEntry, End::Yes, DS "/sensor-paths/sensor-path"},
    {Path, Tpl::LeafCopy, End::Yes, DS "/sensor-paths/sensor-path/path", DS "/sensor-paths/sensor-path/state/path"},
    {SampleInterval, Tpl::LeafCopy, End::Yes, DS "/state/sample-interval"},
    {HeartbeatInterval, Tpl::Heartbeat, End::Yes, DS "/state/heartbeat-interval"},
    {DestinationGrp, Tpl::NoopList, End::Yes},
    {Destination, Tpl::NoopList, End::Yes},
    {DestIpAddress, Tpl::NoopContainer, End::Yes},
    {Ipv4Address, Tpl::LeafCopy, End::Yes, DS "/state/destination-address"},
    {Ipv6Address, Tpl::LeafCopy, End::Yes, DS "/state/destination-address"},
    {Encoding, Tpl::LeafConvert, End::No, DS "/state/encoding", nullptr, openconfig_telemetry_convert_encoding_to_high},
    {Transport, Tpl::LeafConvert, End::No, DS "/state/protocol", nullptr, openconfig_telemetry_convert_protocol_to_high},
};
// The handlers index the table by node id, so a missing or misplaced row would run another node's
// template. Both the number of rows and their order are checked at compile time.
static_assert(std::size(k_oper_handlers) == oper::Count && rows_in_node_order(k_oper_handlers));

// The fallback handlers create nothing.
constexpr Handler k_duck_container{0, Tpl::NoopContainer, End::Yes};
// Serves the list and the leaf fallback alike, so both write just the End trace and return 0.
constexpr Handler k_duck_list{0, Tpl::NoopList, End::Yes};

} // namespace

// Expanded inside each stamped function, so __func__ gives that handler's own name for the traces,
// and the static slots belong to that handler alone.
#define OPER_HANDLER_BODY(id, count)                          \
    {                                                         \
        YMAP_ASSERT_CTX(ctx);                                 \
        static HandlerSlots slots;                            \
        return handle(k_oper_handlers[id], __func__, slots, ctx, in, count, out); \
    }
// link is pasted into the name of the linkage macro. Only this kind has a count parameter to pass
// on; the list and leaf forms pass 0.
#define OPER_HANDLER_DEF_CONTAINER(id, s, link)                                                               \
    extern "C" YMAP_OPWALK_LINK_##link ymap_status YMAP_OPER_HANDLER_CONTAINER(s) YMAP_OPER_SIG_CONTAINER \
        OPER_HANDLER_BODY(id, count)
#define OPER_HANDLER_DEF_LIST(id, s, link) \
    extern "C" YMAP_OPWALK_LINK_##link ymap_status YMAP_OPER_HANDLER_LIST(s) YMAP_OPER_SIG_LIST OPER_HANDLER_BODY(id, 0)
#define OPER_HANDLER_DEF_LEAF(id, s, link) \
    extern "C" YMAP_OPWALK_LINK_##link ymap_status YMAP_OPER_HANDLER_LEAF(s) YMAP_OPER_SIG_LEAF OPER_HANDLER_BODY(id, 0)
// The handler column of the node list arrives as link, while tag and parser are dropped.
#define OPER_HANDLER_DEF(kind, id, tag, s, parser, handler) OPER_HANDLER_DEF_##kind(id, s, handler)
YMAP_OPER_NODES(OPER_HANDLER_DEF)

extern "C" {

YMAP_EXPORT ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_duck_map_container(yfw_map_ctx ctx,
                                                                                                  const yfw_datatree *in,
                                                                                                  unsigned int count,
                                                                                                  yfw_datatree *out) {
    YMAP_ASSERT_CTX(ctx);
    static HandlerSlots slots;
    // count is passed for the common signature only, since the NoopContainer template does not
    // look at it. Unlike the two fallbacks below, this one traces Start and checks its arguments.
    return handle(k_duck_container, __func__, slots, ctx, in, count, out);
}

YMAP_EXPORT ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_duck_map_list(yfw_map_ctx ctx,
                                                                                             const yfw_datatree *in,
                                                                                             yfw_datatree *out) {
    YMAP_ASSERT_CTX(ctx);
    static HandlerSlots slots;
    return handle(k_duck_list, __func__, slots, ctx, in, 0, out);
}

YMAP_EXPORT ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_duck_map_leaf(yfw_map_ctx ctx,
                                                                                             const yfw_datatree *in,
                                                                                             yfw_datatree *out) {
    YMAP_ASSERT_CTX(ctx);
    static HandlerSlots slots;
    // Uses the list row for a leaf: the value in the input node is not read and nothing is added
    // to out.
    return handle(k_duck_list, __func__, slots, ctx, in, 0, out);
}

} // extern "C"

// Node handlers of the private operational model (dynamic subscriptions): the
// path table and the stamped handlers. The templates are those of the
// operational handler engine; none of these handlers traces "End".
#include "ymap_octelemetry_oper_walk.h"

using namespace ymap::opwalk;
using namespace ymap::opwalk::priv;

#define DS "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription"

namespace {

// The OpenConfig list path of a stitched sensor-path entry, segment by segment.
constexpr const char *k_ds_sensor_path_segments[] = {
    "/telemetry-system", "/subscriptions", "/dynamic-subscriptions", "/dynamic-subscription", "/sensor-paths", "/sensor-path",
};

// One row per node of the node list, in its order.
constexpr Handler k_priv_handlers[] = {
    {Root, Tpl::NoopContainer, End::No},
    {TelemetrySystem, Tpl::NoopContainer, End::No},
    {Subscriptions, Tpl::NoopContainer, End::No},
    {DynamicSubscriptions, Tpl::NoopContainer, End::No},
    {DynamicSubscription, Tpl::FilteredEntry, End::No},
    {Id, Tpl::LeafCopy, End::No, DS "/id"},
    {SensorPaths, Tpl::MappedContainer, End::No, DS "/sensor-paths"},
    {SensorPath, Tpl::StitchedEntry, End::No, nullptr, nullptr, nullptr, k_ds_sensor_path_segments},
    {Path, Tpl::LeafCopy, End::No, DS "/sensor-paths/sensor-path/path"},
    {SensorPathState, Tpl::NoopContainer, End::No},
    {StatePath, Tpl::LeafCopy, End::No, DS "/sensor-paths/sensor-path/state/path"},
    {State, Tpl::NoopContainer, End::No},
    {StateId, Tpl::LeafCopy, End::No, DS "/state/id"},
    {DestinationAddress, Tpl::LeafCopy, End::No, DS "/state/destination-address"},
    {DestinationPort, Tpl::LeafCopy, End::No, DS "/state/destination-port"},
    {SampleInterval, Tpl::LeafCopy, End::No, DS "/state/sample-interval"},
    {HeartbeatInterval, Tpl::LeafCopy, End::No, DS "/state/heartbeat-interval"}, // unconverted
    {OriginatedQosMarking, Tpl::LeafConvert, End::No, DS "/state/originated-qos-marking", nullptr,
     openconfig_telemetry_convert_qos_to_high},
    {Protocol, Tpl::LeafConvert, End::No, DS "/state/protocol", nullptr, openconfig_telemetry_convert_protocol_to_high},
    {Encoding, Tpl::LeafConvert, End::No, DS "/state/encoding", nullptr, openconfig_telemetry_convert_encoding_to_high},
};
static_assert(std::size(k_priv_handlers) == priv::Count && rows_in_node_order(k_priv_handlers));

} // namespace

#define PRIV_HANDLER_DEF(kind, id, tag, s)                                                                     \
    extern "C" YMAP_EXPORT ymap_status YMAP_PRIV_HANDLER_##kind(s) YMAP_PRIV_SIG_##kind {                     \
        YMAP_ASSERT_CTX(ctx);                                                                                  \
        static HandlerSlots slots;                                                                             \
        return handle(k_priv_handlers[id], __func__, slots, ctx, in, PRIV_COUNT_##kind, out);                  \
    }
#define PRIV_COUNT_CONTAINER count
#define PRIV_COUNT_LIST 0
#define PRIV_COUNT_LEAF 0
#define PRIV_COUNT_KEY_LEAF 0
YMAP_PRIV_NODES(PRIV_HANDLER_DEF)

// Parsers of the private operational model (dynamic subscriptions): its
// tables and the stamped parsers and augment handlers. The walk itself is the
// operational parser engine.
#include "ymap_octelemetry_oper_walk.h"

using namespace ymap::opwalk;
using namespace ymap::opwalk::priv;

namespace {

// The private tree: one row per node of the node list.
#define PRIV_NODE_ROW(kind, id, tag, s)                                                                  \
    {Kind::kind, tag, YMAP_PRIV_PARSER(s), YMAP_OPWALK_CONT_FN_##kind(YMAP_PRIV_HANDLER_##kind(s)),     \
     YMAP_OPWALK_NODE_FN_##kind(YMAP_PRIV_HANDLER_##kind(s)), YMAP_OPWALK_AUG_FN_##kind(YMAP_PRIV_AUGMENT(s))},
constexpr Node k_priv_nodes[] = {YMAP_PRIV_NODES(PRIV_NODE_ROW)};
static_assert(std::size(k_priv_nodes) == priv::Count);

// Supported children per dispatching parser, in test order. The key leaves
// are walked: they are marked as keys again right before their dispatch.
constexpr Dispatch k_priv_dispatch[] = {
    {Root, Unsupported::Backquote, {TelemetrySystem}},
    {TelemetrySystem, Unsupported::Backquote, {Subscriptions}},
    {Subscriptions, Unsupported::Backquote, {DynamicSubscriptions}},
    {DynamicSubscriptions, Unsupported::Backquote, {DynamicSubscription}},
    {DynamicSubscription, Unsupported::Backquote, {SensorPaths, State, Id}},
    {SensorPaths, Unsupported::Backquote, {SensorPath}},
    {SensorPath, Unsupported::Backquote, {Path, SensorPathState}},
    {SensorPathState, Unsupported::Backquote, {StatePath}},
    {State, Unsupported::Backquote,
     {StateId, DestinationAddress, DestinationPort, SampleInterval, HeartbeatInterval, OriginatedQosMarking, Protocol,
      Encoding}},
};

// Current-list paths of the list entries and their key leaves.
constexpr ListPath k_priv_lists[] = {
    {DynamicSubscription, "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription", "id"},
    {SensorPath,
     "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/"
     "dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path",
     "path"},
};

// Every parent absorbs the skip of its list entries.
constexpr Model k_priv{YMAP_NS_PRIVATE_OPER, k_priv_nodes, k_priv_dispatch, k_priv_lists, k_none};
static_assert(tables_complete(k_priv));

} // namespace

#define PRIV_PARSER_DEF(kind, id, tag, s)                                                                        \
    extern "C" YMAP_EXPORT ymap_status YMAP_PRIV_PARSER(s)(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) { \
        YMAP_ASSERT_CTX(ctx);                                                                                    \
        static ParserSlots slots;                                                                                \
        return parse(k_priv, id, __func__, slots, ctx, in, out);                                                \
    }
YMAP_PRIV_NODES(PRIV_PARSER_DEF)

// Augment handlers accept a foreign node at once: no record, no check, no output.
#define PRIV_AUGMENT_DEF_CONTAINER(s)                                                                          \
    extern "C" YMAP_EXPORT ymap_status YMAP_PRIV_AUGMENT(s)(yfw_map_ctx, const yfw_datatree *, yfw_datatree *) { \
        return 0;                                                                                              \
    }
#define PRIV_AUGMENT_DEF_LIST(s) PRIV_AUGMENT_DEF_CONTAINER(s)
#define PRIV_AUGMENT_DEF_LEAF(s)
#define PRIV_AUGMENT_DEF_KEY_LEAF(s)
#define PRIV_AUGMENT_DEF(kind, id, tag, s) PRIV_AUGMENT_DEF_##kind(s)
YMAP_PRIV_NODES(PRIV_AUGMENT_DEF)

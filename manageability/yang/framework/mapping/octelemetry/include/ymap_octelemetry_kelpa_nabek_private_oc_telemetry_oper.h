/* Declarations of the private-operational-model schema-node functions: for
 * each node of the dynamic-subscription tree its parser, its node handler and
 * (for containers and list entries) its augment handler. The node list below
 * is the one place the names are stamped from. */
#ifndef YMAP_OCTELEMETRY_KELPA_NABEK_PRIVATE_OC_TELEMETRY_OPER_H
#define YMAP_OCTELEMETRY_KELPA_NABEK_PRIVATE_OC_TELEMETRY_OPER_H

#include "ymap_octelemetry.h"

/* The private operational tree, parents before children. X(kind, id, tag, suffix):
 *   kind    CONTAINER, LIST (list entry), KEY_LEAF (the key of its entry) or LEAF;
 *   id      the node's name in the walk's tables;
 *   tag     the node's name in the input tree;
 *   suffix  follows ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_lvla_octelemetry in the
 *           parser's name (the handler puts cont_, list_ or leaf_ before lvla).
 * Every container and list entry also has an augment handler (suffix + _parse_augments). */
#define YMAP_PRIV_NODES(X)                                                                                               \
    X(CONTAINER, Root, "octelemetry", )                                                                                  \
    X(CONTAINER, TelemetrySystem, "telemetry-system", _telemetrysystem)                                                  \
    X(CONTAINER, Subscriptions, "subscriptions", _telemetrysystem_subscriptions)                                         \
    X(CONTAINER, DynamicSubscriptions, "dynamic-subscriptions", _subscriptions_dynamicsubscriptions)                     \
    X(LIST, DynamicSubscription, "dynamic-subscription", _dynamicsubscriptions_dynamicsubscription)                      \
    X(KEY_LEAF, Id, "id", _dynamicsubscription_id)                                                                       \
    X(CONTAINER, SensorPaths, "dynamic-subscriptions-sensor-paths", _dynamicsubscription_dynamicsubscriptionssensorpaths) \
    X(LIST, SensorPath, "dynamic-subscriptions-sensor-path",                                                             \
      _dynamicsubscriptionssensorpaths_dynamicsubscriptionssensorpath)                                                   \
    X(KEY_LEAF, Path, "path", _dynamicsubscriptionssensorpath_path)                                                      \
    X(CONTAINER, SensorPathState, "state", _dynamicsubscriptionssensorpath_state)                                        \
    X(LEAF, StatePath, "path", _state_path)                                                                              \
    X(CONTAINER, State, "dynamic-subscriptions-state", _dynamicsubscription_dynamicsubscriptionsstate)                   \
    X(LEAF, StateId, "id", _dynamicsubscriptionsstate_id)                                                                \
    X(LEAF, DestinationAddress, "destination-address", _dynamicsubscriptionsstate_destinationaddress)                    \
    X(LEAF, DestinationPort, "destination-port", _dynamicsubscriptionsstate_destinationport)                             \
    X(LEAF, SampleInterval, "sample-interval", _dynamicsubscriptionsstate_sampleinterval)                                \
    X(LEAF, HeartbeatInterval, "heartbeat-interval", _dynamicsubscriptionsstate_heartbeatinterval)                       \
    X(LEAF, OriginatedQosMarking, "originated-qos-marking", _dynamicsubscriptionsstate_originatedqosmarking)             \
    X(LEAF, Protocol, "protocol", _dynamicsubscriptionsstate_protocol)                                                   \
    X(LEAF, Encoding, "encoding", _dynamicsubscriptionsstate_encoding)

#define YMAP_PRIV_PARSER(s) ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_lvla_octelemetry##s
#define YMAP_PRIV_AUGMENT(s) ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_lvla_octelemetry##s##_parse_augments
#define YMAP_PRIV_HANDLER_CONTAINER(s) ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_cont_lvla_octelemetry##s
#define YMAP_PRIV_HANDLER_LIST(s) ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_list_lvla_octelemetry##s
#define YMAP_PRIV_HANDLER_LEAF(s) ymap_xo_octelemetry_kelpanabekprivateoctelemetryoper_leaf_lvla_octelemetry##s
#define YMAP_PRIV_HANDLER_KEY_LEAF(s) YMAP_PRIV_HANDLER_LEAF(s)

#define YMAP_PRIV_SIG_CONTAINER YMAP_CONT_PARAMS
#define YMAP_PRIV_SIG_LIST YMAP_NODE_PARAMS
#define YMAP_PRIV_SIG_LEAF YMAP_PRIV_SIG_LIST
#define YMAP_PRIV_SIG_KEY_LEAF YMAP_PRIV_SIG_LIST

#define YMAP_PRIV_DECL_AUGMENT_CONTAINER(s) \
    ymap_status YMAP_PRIV_AUGMENT(s) YMAP_NODE_PARAMS;
#define YMAP_PRIV_DECL_AUGMENT_LIST(s) YMAP_PRIV_DECL_AUGMENT_CONTAINER(s)
#define YMAP_PRIV_DECL_AUGMENT_LEAF(s)
#define YMAP_PRIV_DECL_AUGMENT_KEY_LEAF(s)

#define YMAP_PRIV_DECL(kind, id, tag, s)                                                       \
    ymap_status YMAP_PRIV_PARSER(s) YMAP_NODE_PARAMS; \
    ymap_status YMAP_PRIV_HANDLER_##kind(s) YMAP_PRIV_SIG_##kind;                              \
    YMAP_PRIV_DECL_AUGMENT_##kind(s)

#ifdef __cplusplus
extern "C" {
#endif
YMAP_PRIV_NODES(YMAP_PRIV_DECL)
#ifdef __cplusplus
}
#endif

#endif /* YMAP_OCTELEMETRY_KELPA_NABEK_PRIVATE_OC_TELEMETRY_OPER_H */

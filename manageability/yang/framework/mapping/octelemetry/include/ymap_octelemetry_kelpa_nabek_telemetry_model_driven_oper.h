/* Declarations of the native-operational-model schema-node functions: for
 * each node of the operational tree its parser, its node handler and (for
 * containers and list entries) its augment handler, plus the three fallback
 * handlers. The node list below is the one place the names are stamped from. */
#ifndef YMAP_OCTELEMETRY_KELPA_NABEK_TELEMETRY_MODEL_DRIVEN_OPER_H
#define YMAP_OCTELEMETRY_KELPA_NABEK_TELEMETRY_MODEL_DRIVEN_OPER_H

#include "ymap_octelemetry.h"

/* The native operational tree that the walk knows, parents before children.
 * X(kind, id, tag, suffix, parser, handler):
 *   kind     CONTAINER, LIST (list entry) or LEAF;
 *   id       the node's name in the walk's tables;
 *   tag      the node's name in the input tree;
 *   suffix   follows ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_lvla_telemetrymodeldriven
 *            in the parser's name (the handler puts cont_, list_ or leaf_ before lvla);
 *   parser   EXPORT or HIDDEN (internal: its name appears in trace records only);
 *   handler  EXPORT or WEAK (a definition of the same name elsewhere takes its place).
 * Every container and list entry also has a weak augment handler (suffix + _parse_augments). */
#define YMAP_OPER_NODES(X)                                                                          \
    X(CONTAINER, Root, "telemetry-model-driven", , EXPORT, WEAK)                                    \
    X(CONTAINER, Subscriptions, "subscriptions", _subscriptions, HIDDEN, WEAK)                      \
    X(LIST, SubscriptionEntry, "subscription", _subscriptions_subscription, HIDDEN, WEAK)           \
    X(CONTAINER, Subscription, "subscription", _subscription_subscription, HIDDEN, WEAK)            \
    X(LEAF, SourceQosMarking, "source-qos-marking", _subscription_sourceqosmarking, HIDDEN, WEAK)   \
    X(LIST, SensorProfile, "sensor-profile", _subscription_sensorprofile, HIDDEN, WEAK)             \
    X(CONTAINER, SensorGroup, "sensor-group", _sensorprofile_sensorgroup, HIDDEN, WEAK)             \
    X(LIST, SensorPath, "sensor-path", _sensorgroup_sensorpath, HIDDEN, WEAK)                       \
    X(LEAF, Path, "path", _sensorpath_path, HIDDEN, WEAK)                                           \
    X(LEAF, SampleInterval, "sample-interval", _sensorprofile_sampleinterval, HIDDEN, WEAK)         \
    X(LEAF, HeartbeatInterval, "heartbeat-interval", _sensorprofile_heartbeatinterval, HIDDEN, WEAK) \
    X(LIST, DestinationGrp, "destination-grp", _subscription_destinationgrp, HIDDEN, WEAK)          \
    X(LIST, Destination, "destination", _destinationgrp_destination, HIDDEN, WEAK)                  \
    X(CONTAINER, DestIpAddress, "dest-ip-address", _destination_destipaddress, HIDDEN, WEAK)        \
    X(LEAF, Ipv4Address, "ipv4-address", _destipaddress_ipv4address, HIDDEN, WEAK)                  \
    X(LEAF, Ipv6Address, "ipv6-address", _destipaddress_ipv6address, HIDDEN, WEAK)                  \
    X(LEAF, Encoding, "encoding", _destination_encoding, EXPORT, EXPORT)                            \
    X(LEAF, Transport, "transport", _destination_transport, EXPORT, EXPORT)

#define YMAP_OPER_PARSER(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_lvla_telemetrymodeldriven##s
#define YMAP_OPER_AUGMENT(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_lvla_telemetrymodeldriven##s##_parse_augments
#define YMAP_OPER_HANDLER_CONTAINER(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_cont_lvla_telemetrymodeldriven##s
#define YMAP_OPER_HANDLER_LIST(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_list_lvla_telemetrymodeldriven##s
#define YMAP_OPER_HANDLER_LEAF(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_leaf_lvla_telemetrymodeldriven##s

#define YMAP_OPER_SIG_CONTAINER YMAP_CONT_PARAMS
#define YMAP_OPER_SIG_LIST YMAP_NODE_PARAMS
#define YMAP_OPER_SIG_LEAF YMAP_OPER_SIG_LIST

#define YMAP_OPER_DECL_PARSER_EXPORT(s) ymap_status YMAP_OPER_PARSER(s) YMAP_NODE_PARAMS;
#define YMAP_OPER_DECL_PARSER_HIDDEN(s)
#define YMAP_OPER_DECL_AUGMENT_CONTAINER(s) \
    ymap_status YMAP_OPER_AUGMENT(s) YMAP_NODE_PARAMS;
#define YMAP_OPER_DECL_AUGMENT_LIST(s) YMAP_OPER_DECL_AUGMENT_CONTAINER(s)
#define YMAP_OPER_DECL_AUGMENT_LEAF(s)

#define YMAP_OPER_DECL(kind, id, tag, s, parser, handler) \
    YMAP_OPER_DECL_PARSER_##parser(s) ymap_status YMAP_OPER_HANDLER_##kind(s) YMAP_OPER_SIG_##kind; \
    YMAP_OPER_DECL_AUGMENT_##kind(s)

#ifdef __cplusplus
extern "C" {
#endif
YMAP_OPER_NODES(YMAP_OPER_DECL)

/* Fallback handlers that create nothing; only the framework calls them. */
ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_duck_map_container(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                                      unsigned int count, yfw_datatree *out);
ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_duck_map_list(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                                 yfw_datatree *out);
ymap_status ymap_xo_octelemetry_kelpanabektelemetrymodeldrivenoper_duck_map_leaf(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                                 yfw_datatree *out);
#ifdef __cplusplus
}
#endif

#endif /* YMAP_OCTELEMETRY_KELPA_NABEK_TELEMETRY_MODEL_DRIVEN_OPER_H */

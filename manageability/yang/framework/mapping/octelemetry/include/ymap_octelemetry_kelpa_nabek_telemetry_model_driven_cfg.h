/* Declarations of every native-configuration-model schema-node function: for
 * each node its parser, its node handler and (root, containers and list
 * entries) its augment handler. The node list below is the one place the
 * names are stamped from. */
#ifndef YMAP_OCTELEMETRY_KELPA_NABEK_TELEMETRY_MODEL_DRIVEN_CFG_H
#define YMAP_OCTELEMETRY_KELPA_NABEK_TELEMETRY_MODEL_DRIVEN_CFG_H

#include "ymap_octelemetry.h"

/* X(kind, suffix): kind is ROOT, CONTAINER, LIST or LEAF; the suffix follows
 * ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_lvla_telemetrymodeldriven
 * (empty for the root). */
#define YMAP_CFG_NODES(X) \
    X(ROOT, ) \
    X(CONTAINER, _sensorgroups) \
    X(LIST, _sensorgroups_sensorgroup) \
    X(CONTAINER, _sensorgroup_sensorpaths) \
    X(LIST, _sensorpaths_sensorpath) \
    X(LEAF, _sensorpath_telemetrysensorpath) \
    X(LEAF, _sensorgroup_sensorgroupidentifier) \
    X(CONTAINER, _subscriptions) \
    X(LIST, _subscriptions_subscription) \
    X(CONTAINER, _subscription_sensorprofiles) \
    X(LIST, _sensorprofiles_sensorprofile) \
    X(LEAF, _sensorprofile_sampleinterval) \
    X(LEAF, _sensorprofile_heartbeatinterval) \
    X(LEAF, _sensorprofile_sensorgroupid) \
    X(CONTAINER, _subscription_destinationprofiles) \
    X(LIST, _destinationprofiles_destinationprofile) \
    X(LEAF, _destinationprofile_destinationid) \
    X(LEAF, _subscription_sourceqosmarking) \
    X(LEAF, _subscription_sourceinterface) \
    X(LEAF, _subscription_subscriptionidentifier) \
    X(CONTAINER, _destinationgroups) \
    X(LIST, _destinationgroups_destinationgroup) \
    X(CONTAINER, _destinationgroup_ipv6destinations) \
    X(LIST, _ipv6destinations_ipv6destination) \
    X(LEAF, _ipv6destination_ipv6address) \
    X(LEAF, _ipv6destination_destinationport) \
    X(CONTAINER, _destinationgroup_ipv4destinations) \
    X(LIST, _ipv4destinations_ipv4destination) \
    X(LEAF, _ipv4destination_ipv4address) \
    X(LEAF, _ipv4destination_destinationport) \
    X(LEAF, _destinationgroup_destinationid)

/* Each name macro pastes the suffix onto a fixed stem, so the root's empty suffix leaves a name
   that ends at telemetrymodeldriven. For _sensorpaths_sensorpath the parser's name ends in
   lvla_telemetrymodeldriven_sensorpaths_sensorpath, and its handler differs only by list_ before
   lvla. */
#define YMAP_CFG_PARSER(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_lvla_telemetrymodeldriven##s
/* The suffix sits between two pastes here; when it is empty the root's name still closes up to
   telemetrymodeldriven_parse_augments. */
#define YMAP_CFG_AUGMENT(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_lvla_telemetrymodeldriven##s##_parse_augments
#define YMAP_CFG_CONT(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_cont_lvla_telemetrymodeldriven##s
#define YMAP_CFG_LIST(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_list_lvla_telemetrymodeldriven##s
#define YMAP_CFG_LEAF(s) ymap_xo_octelemetry_kelpanabektelemetrymodeldrivencfg_leaf_lvla_telemetrymodeldriven##s

/* The semicolon belongs to each helper and not to YMAP_CFG_DECL, because the augment helper of a
   leaf yields no declaration to end. */
#define YMAP_CFG_DECL_HANDLER_ROOT(s) \
    ymap_status YMAP_CFG_CONT(s) YMAP_CONT_PARAMS;
#define YMAP_CFG_DECL_HANDLER_CONTAINER(s) YMAP_CFG_DECL_HANDLER_ROOT(s)
#define YMAP_CFG_DECL_HANDLER_LIST(s) \
    ymap_status YMAP_CFG_LIST(s) YMAP_NODE_PARAMS;
/* Leaves and list entries take the same parameters, so only the leaf_ or list_ part of the name
   tells their handlers apart. */
#define YMAP_CFG_DECL_HANDLER_LEAF(s) \
    ymap_status YMAP_CFG_LEAF(s) YMAP_NODE_PARAMS;

#define YMAP_CFG_DECL_AUGMENT_ROOT(s) \
    ymap_status YMAP_CFG_AUGMENT(s) YMAP_NODE_PARAMS;
#define YMAP_CFG_DECL_AUGMENT_CONTAINER(s) YMAP_CFG_DECL_AUGMENT_ROOT(s)
#define YMAP_CFG_DECL_AUGMENT_LIST(s) YMAP_CFG_DECL_AUGMENT_ROOT(s)
/* Empty, yet it has to exist: without it the name pasted in YMAP_CFG_DECL would stay unexpanded
   and every LEAF entry would fail to compile. */
#define YMAP_CFG_DECL_AUGMENT_LEAF(s)

/* The kind is pasted into two helper names, so a new kind needs both a HANDLER and an AUGMENT
   helper. A LIST entry gives three declarations, a LEAF entry two. */
#define YMAP_CFG_DECL(kind, s) \
    ymap_status YMAP_CFG_PARSER(s) YMAP_NODE_PARAMS; \
    YMAP_CFG_DECL_HANDLER_##kind(s) YMAP_CFG_DECL_AUGMENT_##kind(s)

#ifdef __cplusplus
extern "C" {
#endif
/* A suffix listed twice would only redeclare the same parser, which compiles silently, so
   uniqueness has to be kept by hand. */
YMAP_CFG_NODES(YMAP_CFG_DECL)
#ifdef __cplusplus
}
#endif

#endif /* YMAP_OCTELEMETRY_KELPA_NABEK_TELEMETRY_MODEL_DRIVEN_CFG_H */

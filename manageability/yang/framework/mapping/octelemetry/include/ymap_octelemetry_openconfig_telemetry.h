/* Declarations of every OpenConfig-model schema-node function: for each node
 * its parser, its node handler and (containers and list entries) its augment
 * handler. The node list below is the one place the names are stamped from. */
#ifndef YMAP_OCTELEMETRY_OPENCONFIG_TELEMETRY_H
#define YMAP_OCTELEMETRY_OPENCONFIG_TELEMETRY_H

#include "ymap_octelemetry.h"

/* X(kind, suffix): kind is CONTAINER, STATE_CONTAINER (read-only), LIST,
 * KEY_LEAF or LEAF; suffix follows ymap_ox_octelemetry_openconfigtelemetry_. */
#define YMAP_OC_NODES(X) \
    X(CONTAINER, lvla_telemetrysystem) \
    X(CONTAINER, lvla_telemetrysystem_sensorgroups) \
    X(CONTAINER, lvla_telemetrysystem_destinationgroups) \
    X(CONTAINER, lvla_telemetrysystem_subscriptions) \
    X(LIST, lvla_telemetrysystem_sensorgroups_sensorgroup) \
    X(CONTAINER, lvla_telemetrysystem_sensorgroup_config) \
    X(LEAF, lvla_telemetrysystem_config_sensorgroupid) \
    X(STATE_CONTAINER, lvla_telemetrysystem_sensorgroup_state) \
    X(LEAF, lvla_telemetrysystem_state_sensorgroupid) \
    X(CONTAINER, lvla_telemetrysystem_sensorgroup_sensorpaths) \
    X(LIST, lvla_telemetrysystem_sensorpaths_sensorpath) \
    X(CONTAINER, lvla_telemetrysystem_sensorpath_config) \
    X(LEAF, lvla_telemetrysystem_config_path) \
    X(STATE_CONTAINER, lvla_telemetrysystem_sensorpath_state) \
    X(LEAF, lvla_telemetrysystem_state_path) \
    X(LIST, lvla_telemetrysystem_destinationgroups_destinationgroup) \
    X(CONTAINER, lvla_telemetrysystem_destinationgroup_config) \
    X(LEAF, lvla_telemetrysystem_config_groupid) \
    X(STATE_CONTAINER, lvla_telemetrysystem_destinationgroup_state) \
    X(LEAF, lvla_telemetrysystem_state_groupid) \
    X(CONTAINER, lvla_telemetrysystem_destinationgroup_destinations) \
    X(LIST, lvla_telemetrysystem_destinations_destination) \
    X(CONTAINER, lvla_telemetrysystem_destination_config) \
    X(LEAF, lvla_telemetrysystem_config_destinationaddress) \
    X(LEAF, lvla_telemetrysystem_config_destinationport) \
    X(STATE_CONTAINER, lvla_telemetrysystem_destination_state) \
    X(LEAF, lvla_telemetrysystem_state_destinationaddress) \
    X(LEAF, lvla_telemetrysystem_state_destinationport) \
    X(CONTAINER, lvla_telemetrysystem_subscriptions_persistentsubscriptions) \
    X(CONTAINER, lvla_telemetrysystem_subscriptions_dynamicsubscriptions) \
    X(LIST, lvla_telemetrysystem_persistentsubscriptions_persistentsubscription) \
    X(CONTAINER, lvla_telemetrysystem_persistentsubscription_config) \
    X(LEAF, lvla_telemetrysystem_config_name) \
    X(LEAF, lvla_telemetrysystem_config_localsourceaddress) \
    X(LEAF, lvla_telemetrysystem_config_originatedqosmarking) \
    X(LEAF, lvla_telemetrysystem_config_protocol) \
    X(LEAF, lvla_telemetrysystem_config_encoding) \
    X(STATE_CONTAINER, lvla_telemetrysystem_persistentsubscription_state) \
    X(LEAF, lvla_telemetrysystem_state_name) \
    X(LEAF, lvla_telemetrysystem_state_id) \
    X(LEAF, lvla_telemetrysystem_state_localsourceaddress) \
    X(LEAF, lvla_telemetrysystem_state_originatedqosmarking) \
    X(LEAF, lvla_telemetrysystem_state_protocol) \
    X(LEAF, lvla_telemetrysystem_state_encoding) \
    X(CONTAINER, lvla_telemetrysystem_persistentsubscription_sensorprofiles) \
    X(LIST, lvla_telemetrysystem_sensorprofiles_sensorprofile) \
    X(CONTAINER, lvla_telemetrysystem_sensorprofile_config) \
    X(LEAF, lvla_telemetrysystem_config_sensorgroup) \
    X(LEAF, lvla_telemetrysystem_config_sampleinterval) \
    X(LEAF, lvla_telemetrysystem_config_heartbeatinterval) \
    X(STATE_CONTAINER, lvla_telemetrysystem_sensorprofile_state) \
    X(LEAF, lvla_telemetrysystem_state_sensorgroup) \
    X(LEAF, lvla_telemetrysystem_state_sampleinterval) \
    X(LEAF, lvla_telemetrysystem_state_heartbeatinterval) \
    X(CONTAINER, lvla_telemetrysystem_persistentsubscription_destinationgroups) \
    X(LIST, lvlb_telemetrysystem_destinationgroups_destinationgroup) \
    X(CONTAINER, lvlb_telemetrysystem_destinationgroup_config) \
    X(LEAF, lvlb_telemetrysystem_config_groupid) \
    X(STATE_CONTAINER, lvlb_telemetrysystem_destinationgroup_state) \
    X(LEAF, lvlb_telemetrysystem_state_groupid) \
    X(LIST, lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription) \
    X(STATE_CONTAINER, lvla_telemetrysystem_dynamicsubscription_state) \
    X(LEAF, lvlb_telemetrysystem_state_id) \
    X(LEAF, lvlb_telemetrysystem_state_destinationaddress) \
    X(LEAF, lvlb_telemetrysystem_state_destinationport) \
    X(LEAF, lvlb_telemetrysystem_state_sampleinterval) \
    X(LEAF, lvlb_telemetrysystem_state_heartbeatinterval) \
    X(LEAF, lvlb_telemetrysystem_state_originatedqosmarking) \
    X(LEAF, lvlb_telemetrysystem_state_protocol) \
    X(LEAF, lvlb_telemetrysystem_state_encoding) \
    X(STATE_CONTAINER, lvla_telemetrysystem_dynamicsubscription_sensorpaths) \
    X(LIST, lvlb_telemetrysystem_sensorpaths_sensorpath) \
    X(STATE_CONTAINER, lvlb_telemetrysystem_sensorpath_state) \
    X(LEAF, lvlb_telemetrysystem_state_path) \
    X(KEY_LEAF, lvla_telemetrysystem_sensorgroup_sensorgroupid) \
    X(KEY_LEAF, lvla_telemetrysystem_sensorpath_path) \
    X(KEY_LEAF, lvla_telemetrysystem_destinationgroup_groupid) \
    X(KEY_LEAF, lvla_telemetrysystem_destination_destinationaddress) \
    X(KEY_LEAF, lvla_telemetrysystem_destination_destinationport) \
    X(KEY_LEAF, lvla_telemetrysystem_persistentsubscription_name) \
    X(KEY_LEAF, lvla_telemetrysystem_sensorprofile_sensorgroup) \
    X(KEY_LEAF, lvlb_telemetrysystem_destinationgroup_groupid) \
    X(KEY_LEAF, lvla_telemetrysystem_dynamicsubscription_id) \
    X(KEY_LEAF, lvlb_telemetrysystem_sensorpath_path)

/* Unlike a fixed stem, the suffix here brings its own lvla_ or lvlb_ start. That start is all that
   separates nodes whose remaining name is equal: two LIST entries end in
   telemetrysystem_destinationgroups_destinationgroup, one under lvla_ and one under lvlb_.
   Dropping or swapping it would make two nodes share one function name. */
#define YMAP_OC_PARSER(s) ymap_ox_octelemetry_openconfigtelemetry_##s
/* Built from the same suffix as the parser, so renaming a node in the list moves its parser,
   handler and augment names together; the definitions have to follow. */
#define YMAP_OC_AUGMENT(s) ymap_ox_octelemetry_openconfigtelemetry_##s##_parse_augments
/* The kind marker lands before the level, as in cont_lvla_telemetrysystem_sensorgroups. Since the
   listed suffixes start with lvla_ or lvlb_, a handler's name cannot collide with a parser's. */
#define YMAP_OC_CONT(s) ymap_ox_octelemetry_openconfigtelemetry_cont_##s
#define YMAP_OC_LIST(s) ymap_ox_octelemetry_openconfigtelemetry_list_##s
#define YMAP_OC_LEAF(s) ymap_ox_octelemetry_openconfigtelemetry_leaf_##s

/* Only this helper uses YMAP_CONT_PARAMS; the parsers, the augment handlers and the list and leaf
   handlers use YMAP_NODE_PARAMS. Moving a node between a container kind and another kind therefore
   changes its handler's signature as well as its name. */
#define YMAP_OC_DECL_HANDLER_CONTAINER(s) \
    ymap_status YMAP_OC_CONT(s) YMAP_CONT_PARAMS;
/* Being read-only leaves no trace in the declarations: switching an entry between CONTAINER and
   STATE_CONTAINER yields the same three functions, so the compiler will not notice a wrong choice
   here. */
#define YMAP_OC_DECL_HANDLER_STATE_CONTAINER(s) YMAP_OC_DECL_HANDLER_CONTAINER(s)
#define YMAP_OC_DECL_HANDLER_LIST(s) ymap_status YMAP_OC_LIST(s) YMAP_NODE_PARAMS;
/* A key leaf and an ordinary leaf declare the same pair of functions, so the key role is visible
   in the node list but not in the function names or signatures. */
#define YMAP_OC_DECL_HANDLER_KEY_LEAF(s) ymap_status YMAP_OC_LEAF(s) YMAP_NODE_PARAMS;
#define YMAP_OC_DECL_HANDLER_LEAF(s) YMAP_OC_DECL_HANDLER_KEY_LEAF(s)

/* The augment handler takes the node parameters even for a container, whose own cont_ handler
   takes the container ones; the two are not interchangeable through one function pointer type. */
#define YMAP_OC_DECL_AUGMENT_CONTAINER(s) ymap_status YMAP_OC_AUGMENT(s) YMAP_NODE_PARAMS;
#define YMAP_OC_DECL_AUGMENT_STATE_CONTAINER(s) YMAP_OC_DECL_AUGMENT_CONTAINER(s)
#define YMAP_OC_DECL_AUGMENT_LIST(s) YMAP_OC_DECL_AUGMENT_CONTAINER(s)
/* Both leaf kinds need an empty helper of their own, because YMAP_OC_DECL pastes the kind name
   directly and has no default case. Removing either one would leave an unknown identifier in the
   declarations. */
#define YMAP_OC_DECL_AUGMENT_KEY_LEAF(s)
#define YMAP_OC_DECL_AUGMENT_LEAF(s)

/* Picks the helpers by pasting the kind, so the kind must be spelled exactly as in their names.
   X(LIST, lvla_telemetrysystem_sensorpaths_sensorpath) gives the parser, the handler with list_
   before lvla_, and the name ending in _parse_augments. X(KEY_LEAF,
   lvla_telemetrysystem_sensorpath_path) gives the parser and the leaf_ handler, and then nothing. */
#define YMAP_OC_DECL(kind, s) \
    ymap_status YMAP_OC_PARSER(s) YMAP_NODE_PARAMS; \
    YMAP_OC_DECL_HANDLER_##kind(s) YMAP_OC_DECL_AUGMENT_##kind(s)

#ifdef __cplusplus
extern "C" {
#endif
/* No semicolon follows because each declaration already ends with its own. C linkage keeps the
   stamped names unmangled and rules out overloads, so a definition with the right name but other
   parameters conflicts with its declaration here when this header is included. */
YMAP_OC_NODES(YMAP_OC_DECL)
#ifdef __cplusplus
}
#endif

#endif /* YMAP_OCTELEMETRY_OPENCONFIG_TELEMETRY_H */

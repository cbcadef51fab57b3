// Node handlers of the OpenConfig-to-native direction.
//
// Every OpenConfig schema node has one handler. The path table below gives,
// per handler, its template and its native target; the template functions
// further down hold the steps, written once each. The exported handler
// functions are stamped from the table rows at the end of this file; each has
// its own block of filter slots and traces under its exported name.
#include <string.h>

#include "ymap_octelemetry_frame.h"
#include "ymap_octelemetry_openconfig_telemetry.h"

namespace {

// One value per way of handling a schema node. run_container serves T1 to T4 and run_node serves
// the rest. The enum is scoped, which lets the row builders below reuse the names T1, T2 and so on
// as functions.
enum class Tpl {
    T1,      // pass-through container
    T2,      // mapped container
    T3,      // two-path container
    T4,      // private sensor-paths container
    T5,      // list handler (list mapper)
    T6,      // inert list handler
    T7,      // key leaf
    T8,      // configuration leaf
    T9,      // state leaf
    T10,     // configuration leaf with converter
    T11,     // state leaf with converter
    // Its row names no native leaf. run_node passes the context, the node and the output to
    // openconfig_telemetry_convert_hb_interval_to_low and returns that function's status, so the
    // target is not found in the path table.
    T12,     // heartbeat leaf
    T13,     // unsupported leaf
    T14List, // family-routed list handler
    T14Leaf, // family-routed leaf handler
    T15,     // private-model leaf
};

// These three predicates put each template in exactly one group, and the stamping macros assert on
// them that a row's handler kind fits its template. A leaf is whatever is neither container nor
// list, so a new template counts as a leaf until it is named in one of the first two. A leaf
// template that run_node does not name ends in its default case, which returns 0 and maps nothing.
constexpr bool is_container_tpl(Tpl t) { return t == Tpl::T1 || t == Tpl::T2 || t == Tpl::T3 || t == Tpl::T4; }
constexpr bool is_list_tpl(Tpl t) { return t == Tpl::T5 || t == Tpl::T6 || t == Tpl::T14List; }
constexpr bool is_leaf_tpl(Tpl t) { return !is_container_tpl(t) && !is_list_tpl(t); }

// One row of the path table.
struct Row {
    // The one field without a default value; each builder below sets it.
    Tpl tpl;
    // A T1 row may hold a path too. It is then the native container to delete, and run_container
    // tests it for null because the other T1 rows leave it unset.
    const char *path = nullptr;                 // native target (T2, T4, T7..T11); first of T3
    const char *path2 = nullptr;                // second target of T3
    // Used together with path, path2 and comps. The T14 rows ignore it, since each entry of a
    // family table brings its own namespace.
    const char *ns = YMAP_NS_NATIVE_CFG;        // namespace of the target
    ymap_node_fn mapper = nullptr;              // T5
    // Null in T8 and T9 rows. config_leaf and state_leaf test it, and that test is the whole
    // difference between T8 and T10 and between T9 and T11.
    ymap_text_fn conv = nullptr;                // T10, T11
    const char *const *comps = nullptr;         // T15 component list
    uint32_t ncomps = 0;
    // A bare pointer that does not carry the table's length. family_list and family_leaf copy
    // three entries from it, so a table must have at least three.
    const xpath_list_type_t *family = nullptr;  // T14: two entries and a terminator
    const char *name = nullptr;                 // exported name, filled in when stamped
};

// Row builders, one per template, named after the template.
constexpr Row T1() { return {.tpl = Tpl::T1}; }
// A pass-through container whose deletion deletes a native container: its
// list entries have no native container of their own, and a whole-subtree
// delete of them would otherwise name a native entry without keys.
constexpr Row T1(const char *deleted_path) { return {.tpl = Tpl::T1, .path = deleted_path}; }
// An ordinary row needs just its path, as the default namespace is the native configuration one.
constexpr Row T2(const char *path) { return {.tpl = Tpl::T2, .path = path}; }
// The order of the arguments matters: mapped_container adds the first path, then the second, and
// returns the status of the second add.
constexpr Row T3(const char *first, const char *second) { return {.tpl = Tpl::T3, .path = first, .path2 = second}; }
// The path starts at /octelemetry and not at /telemetry-model-driven, so the builder replaces the
// default namespace with the private one. Without that, the path would be added under the native
// configuration namespace.
constexpr Row T4(const char *path) { return {.tpl = Tpl::T4, .path = path, .ns = YMAP_NS_PRIVATE_OPER}; }
constexpr Row T5(ymap_node_fn mapper) { return {.tpl = Tpl::T5, .mapper = mapper}; }
constexpr Row T6() { return {.tpl = Tpl::T6}; }
constexpr Row T7(const char *path) { return {.tpl = Tpl::T7, .path = path}; }
constexpr Row T8(const char *path) { return {.tpl = Tpl::T8, .path = path}; }
constexpr Row T9(const char *path) { return {.tpl = Tpl::T9, .path = path}; }
// The converter gets the context, the input node and the output, and its result is passed on as
// the leaf's value. It runs for reads and for edits that do not delete.
constexpr Row T10(const char *path, ymap_text_fn conv) { return {.tpl = Tpl::T10, .path = path, .conv = conv}; }
constexpr Row T11(const char *path, ymap_text_fn conv) { return {.tpl = Tpl::T11, .path = path, .conv = conv}; }
constexpr Row T12() { return {.tpl = Tpl::T12}; }
constexpr Row T13() { return {.tpl = Tpl::T13}; }
// The native targets are in the family table and path stays null, so this row must not reach a
// function that adds r.path.
constexpr Row T14List(const xpath_list_type_t *family) { return {.tpl = Tpl::T14List, .family = family}; }
constexpr Row T14Leaf(const xpath_list_type_t *family) { return {.tpl = Tpl::T14Leaf, .family = family}; }
// The array is taken by reference so that the compiler counts its elements, which keeps ncomps in
// step with the list. For k_ds_id, N is 6: the five components of DS and "/id". The row keeps only
// a pointer, so the array must outlive it; the lists below have static storage.
template <size_t N>
constexpr Row T15(const char *const (&comps)[N]) {
    return {.tpl = Tpl::T15, .ns = YMAP_NS_PRIVATE_OPER, .comps = comps, .ncomps = N};
}

// Works on a copy, so the builders need not know the handler's name. Being constexpr, it lets the
// stamped functions keep the finished row as a compile-time constant, which their static_assert on
// the template requires.
constexpr Row named(Row r, const char *name) {
    r.name = name;
    return r;
}

// Family-routed tables: two native targets and the terminating entry. The
// handlers copy their table per call, so the enabled flags start at 0.
#define DG "/telemetry-model-driven/destination-groups/destination-group"
// The path is glued together from adjacent string literals, so p must begin with a literal such as
// DG. The values are positional and must follow the field order of xpath_list_type_t. The getter,
// ymap::node_value, is called by family_leaf; family_list adds its entries without a value.
#define FAMILY_ENTRY(p) {p, YMAP_NS_NATIVE_CFG, ymap::node_value, 0, 0, "NULL"}
// The terminator holds the text "NULL", not null pointers, so a test for a null path would not
// find it. The loops in this file stop after two entries and do not read it.
#define FAMILY_END {"NULL", "NULL", ymap::node_value, 0, 0, "None"}

// The entries are added in table order. If both families are enabled, the IPv6 entry is added
// first and the status of the IPv4 add is the one returned. Swapping the entries changes both.
constexpr xpath_list_type_t k_destination_list[3] = {
    FAMILY_ENTRY(DG "/ipv6-destinations/ipv6-destination"),
    FAMILY_ENTRY(DG "/ipv4-destinations/ipv4-destination"),
    FAMILY_END,
};
// For the address key leaf of a destination. IPv4 comes first here, unlike in the list table
// above, so with both families enabled the returned status is that of the IPv6 add.
constexpr xpath_list_type_t k_destination_key_address[3] = {
    FAMILY_ENTRY(DG "/ipv4-destinations/ipv4-destination/ipv4-address"),
    FAMILY_ENTRY(DG "/ipv6-destinations/ipv6-destination/ipv6-address"),
    FAMILY_END,
};
// For the port key leaf. The leaf is called destination-port under both families, so the two paths
// differ only in the list they pass through. The order is that of the address key table.
constexpr xpath_list_type_t k_destination_key_port[3] = {
    FAMILY_ENTRY(DG "/ipv4-destinations/ipv4-destination/destination-port"),
    FAMILY_ENTRY(DG "/ipv6-destinations/ipv6-destination/destination-port"),
    FAMILY_END,
};
// Shared by the address leaves of the destination's config and state containers, so a change to a
// path here affects both.
constexpr xpath_list_type_t k_destination_address[3] = {
    FAMILY_ENTRY(DG "/ipv6-destinations/ipv6-destination/ipv6-address"),
    FAMILY_ENTRY(DG "/ipv4-destinations/ipv4-destination/ipv4-address"),
    FAMILY_END,
};
// Shared in the same way by the port leaves of config and state.
constexpr xpath_list_type_t k_destination_port[3] = {
    FAMILY_ENTRY(DG "/ipv6-destinations/ipv6-destination/destination-port"),
    FAMILY_ENTRY(DG "/ipv4-destinations/ipv4-destination/destination-port"),
    FAMILY_END,
};
#undef FAMILY_ENTRY
#undef FAMILY_END
#undef DG

// Component lists of the private-model leaves: S is a dynamic subscription's
// state container, P the sensor-path entry of a dynamic subscription.
#define DS "/octelemetry", "/telemetry-system", "/subscriptions", "/dynamic-subscriptions", "/dynamic-subscription"
// DS expands to five strings separated by commas, so S adds a sixth array element and P a sixth
// and a seventh. DG above works differently: it joins with the literal after it into one string.
#define S DS, "/dynamic-subscriptions-state"
#define P DS, "/dynamic-subscriptions-sensor-paths", "/dynamic-subscriptions-sensor-path"
constexpr const char *k_ds_id[] = {DS, "/id"};
// Seven components: five from DS, then "/dynamic-subscriptions-state" and "/id". The entry's own
// id in k_ds_id lacks the state step and has six.
constexpr const char *k_ds_state_id[] = {S, "/id"};
constexpr const char *k_ds_state_destination_address[] = {S, "/destination-address"};
constexpr const char *k_ds_state_destination_port[] = {S, "/destination-port"};
constexpr const char *k_ds_state_sample_interval[] = {S, "/sample-interval"};
constexpr const char *k_ds_state_heartbeat_interval[] = {S, "/heartbeat-interval"};
constexpr const char *k_ds_state_protocol[] = {S, "/protocol"};
constexpr const char *k_ds_state_encoding[] = {S, "/encoding"};
// Eight components, seven of them from P. The state copy of the path below has nine, because
// "/state" is an element of its own.
constexpr const char *k_ds_sensor_path_path[] = {P, "/path"};
constexpr const char *k_ds_sensor_path_state_path[] = {P, "/state", "/path"};
#undef P
#undef S
#undef DS

} // namespace

// The path table: handler kind, name suffix after
// ymap_ox_octelemetry_openconfigtelemetry_{cont,list,leaf}_, template and target.
// Targets are in the native configuration namespace unless the template says otherwise.
#define YMAP_OC_PATH_TABLE(X)                                                                                          \
    /* Root and sensor groups */                                                                                       \
    X(CONT, lvla_telemetrysystem, T1())                                                                                \
    X(CONT, lvla_telemetrysystem_sensorgroups, T2("/telemetry-model-driven/sensor-groups"))                            \
    X(LIST, lvla_telemetrysystem_sensorgroups_sensorgroup, T5(ymap_sensor_group_to_lo))                                \
    X(LEAF, lvla_telemetrysystem_sensorgroup_sensorgroupid,                                                            \
      T7("/telemetry-model-driven/sensor-groups/sensor-group/sensor-group-identifier"))                                \
    X(CONT, lvla_telemetrysystem_sensorgroup_config, T1())                                                             \
    X(LEAF, lvla_telemetrysystem_config_sensorgroupid,                                                                 \
      T8("/telemetry-model-driven/sensor-groups/sensor-group/sensor-group-identifier"))                                \
    X(CONT, lvla_telemetrysystem_sensorgroup_state, T1())                                                              \
    X(LEAF, lvla_telemetrysystem_state_sensorgroupid,                                                                  \
      T9("/telemetry-model-driven/sensor-groups/sensor-group/sensor-group-identifier"))                                \
    X(CONT, lvla_telemetrysystem_sensorgroup_sensorpaths,                                                              \
      T2("/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths"))                                           \
    X(LIST, lvla_telemetrysystem_sensorpaths_sensorpath, T5(ymap_sensorgrp_sensor_paths_to_lo))                        \
    X(LEAF, lvla_telemetrysystem_sensorpath_path,                                                                      \
      T7("/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path/telemetry-sensor-path"))         \
    X(CONT, lvla_telemetrysystem_sensorpath_config, T1())                                                              \
    X(LEAF, lvla_telemetrysystem_config_path,                                                                          \
      T8("/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path/telemetry-sensor-path"))         \
    X(CONT, lvla_telemetrysystem_sensorpath_state, T1())                                                               \
    X(LEAF, lvla_telemetrysystem_state_path,                                                                           \
      T9("/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path/telemetry-sensor-path"))         \
    /* Destination groups */                                                                                           \
    X(CONT, lvla_telemetrysystem_destinationgroups, T2("/telemetry-model-driven/destination-groups"))                  \
    X(LIST, lvla_telemetrysystem_destinationgroups_destinationgroup, T5(ymap_destinationgrp_to_lo))                    \
    X(LEAF, lvla_telemetrysystem_destinationgroup_groupid,                                                             \
      T7("/telemetry-model-driven/destination-groups/destination-group/destination-id"))                               \
    X(CONT, lvla_telemetrysystem_destinationgroup_config, T1())                                                        \
    X(LEAF, lvla_telemetrysystem_config_groupid,                                                                       \
      T8("/telemetry-model-driven/destination-groups/destination-group/destination-id"))                               \
    X(CONT, lvla_telemetrysystem_destinationgroup_state, T1())                                                         \
    X(LEAF, lvla_telemetrysystem_state_groupid,                                                                        \
      T9("/telemetry-model-driven/destination-groups/destination-group/destination-id"))                               \
    X(CONT, lvla_telemetrysystem_destinationgroup_destinations,                                                        \
      T3("/telemetry-model-driven/destination-groups/destination-group/ipv6-destinations",                             \
         "/telemetry-model-driven/destination-groups/destination-group/ipv4-destinations"))                            \
    X(LIST, lvla_telemetrysystem_destinations_destination, T14List(k_destination_list))                                \
    X(LEAF, lvla_telemetrysystem_destination_destinationaddress, T14Leaf(k_destination_key_address))                   \
    X(LEAF, lvla_telemetrysystem_destination_destinationport, T14Leaf(k_destination_key_port))                         \
    X(CONT, lvla_telemetrysystem_destination_config, T1())                                                             \
    X(LEAF, lvla_telemetrysystem_config_destinationaddress, T14Leaf(k_destination_address))                            \
    X(LEAF, lvla_telemetrysystem_config_destinationport, T14Leaf(k_destination_port))                                  \
    X(CONT, lvla_telemetrysystem_destination_state, T1())                                                              \
    X(LEAF, lvla_telemetrysystem_state_destinationaddress, T14Leaf(k_destination_address))                             \
    X(LEAF, lvla_telemetrysystem_state_destinationport, T14Leaf(k_destination_port))                                   \
    /* Persistent subscriptions */                                                                                     \
    X(CONT, lvla_telemetrysystem_subscriptions, T2("/telemetry-model-driven/subscriptions"))                           \
    X(CONT, lvla_telemetrysystem_subscriptions_persistentsubscriptions, T1("/telemetry-model-driven/subscriptions"))   \
    X(LIST, lvla_telemetrysystem_persistentsubscriptions_persistentsubscription, T5(ymap_persistent_sub_to_lo))        \
    X(LEAF, lvla_telemetrysystem_persistentsubscription_name,                                                          \
      T7("/telemetry-model-driven/subscriptions/subscription/subscription-identifier"))                                \
    X(CONT, lvla_telemetrysystem_persistentsubscription_config, T1())                                                  \
    X(LEAF, lvla_telemetrysystem_config_name,                                                                          \
      T8("/telemetry-model-driven/subscriptions/subscription/subscription-identifier"))                                \
    X(LEAF, lvla_telemetrysystem_config_localsourceaddress,                                                            \
      T10("/telemetry-model-driven/subscriptions/subscription/source-interface",                                       \
          openconfig_telemetry_local_source_addr_data_to_low))                                                         \
    X(LEAF, lvla_telemetrysystem_config_originatedqosmarking,                                                          \
      T10("/telemetry-model-driven/subscriptions/subscription/source-qos-marking",                                     \
          openconfig_telemetry_convert_qos_to_low))                                                                    \
    X(LEAF, lvla_telemetrysystem_config_protocol, T13())                                                               \
    X(LEAF, lvla_telemetrysystem_config_encoding, T13())                                                               \
    X(CONT, lvla_telemetrysystem_persistentsubscription_state, T1())                                                   \
    X(LEAF, lvla_telemetrysystem_state_name,                                                                           \
      T9("/telemetry-model-driven/subscriptions/subscription/subscription-identifier"))                                \
    X(LEAF, lvla_telemetrysystem_state_id, T13())                                                                      \
    X(LEAF, lvla_telemetrysystem_state_localsourceaddress,                                                             \
      T11("/telemetry-model-driven/subscriptions/subscription/source-interface",                                       \
          openconfig_telemetry_local_source_addr_data_to_low))                                                         \
    X(LEAF, lvla_telemetrysystem_state_originatedqosmarking,                                                           \
      T11("/telemetry-model-driven/subscriptions/subscription/source-qos-marking",                                     \
          openconfig_telemetry_convert_qos_to_low))                                                                    \
    X(LEAF, lvla_telemetrysystem_state_protocol, T13())                                                                \
    X(LEAF, lvla_telemetrysystem_state_encoding, T13())                                                                \
    X(CONT, lvla_telemetrysystem_persistentsubscription_sensorprofiles,                                                \
      T2("/telemetry-model-driven/subscriptions/subscription/sensor-profiles"))                                        \
    X(LIST, lvla_telemetrysystem_sensorprofiles_sensorprofile, T5(ymap_persistent_sensor_prfl_to_lo))                  \
    X(LEAF, lvla_telemetrysystem_sensorprofile_sensorgroup,                                                            \
      T7("/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/sensorgroupid"))           \
    X(CONT, lvla_telemetrysystem_sensorprofile_config, T1())                                                           \
    X(LEAF, lvla_telemetrysystem_config_sensorgroup,                                                                   \
      T8("/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/sensorgroupid"))           \
    X(LEAF, lvla_telemetrysystem_config_sampleinterval,                                                                \
      T8("/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/sample-interval"))         \
    X(LEAF, lvla_telemetrysystem_config_heartbeatinterval, T12())                                                      \
    X(CONT, lvla_telemetrysystem_sensorprofile_state, T1())                                                            \
    X(LEAF, lvla_telemetrysystem_state_sensorgroup,                                                                    \
      T9("/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/sensorgroupid"))           \
    X(LEAF, lvla_telemetrysystem_state_sampleinterval,                                                                 \
      T9("/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/sample-interval"))         \
    X(LEAF, lvla_telemetrysystem_state_heartbeatinterval, T12())                                                       \
    X(CONT, lvla_telemetrysystem_persistentsubscription_destinationgroups,                                             \
      T2("/telemetry-model-driven/subscriptions/subscription/destination-profiles"))                                   \
    X(LIST, lvlb_telemetrysystem_destinationgroups_destinationgroup, T5(ymap_persistent_dest_grp_to_lo))               \
    X(LEAF, lvlb_telemetrysystem_destinationgroup_groupid,                                                             \
      T7("/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile/destination-id")) \
    X(CONT, lvlb_telemetrysystem_destinationgroup_config, T1())                                                        \
    X(LEAF, lvlb_telemetrysystem_config_groupid,                                                                       \
      T8("/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile/destination-id")) \
    X(CONT, lvlb_telemetrysystem_destinationgroup_state, T1())                                                         \
    X(LEAF, lvlb_telemetrysystem_state_groupid,                                                                        \
      T9("/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile/destination-id")) \
    /* Dynamic subscriptions (private operational model) */                                                            \
    X(CONT, lvla_telemetrysystem_subscriptions_dynamicsubscriptions, T1())                                             \
    X(LIST, lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription,                                             \
      T5(openconfig_telemetry_filter_configured_subscriptions_low))                                                    \
    X(LEAF, lvla_telemetrysystem_dynamicsubscription_id, T15(k_ds_id))                                                 \
    X(CONT, lvla_telemetrysystem_dynamicsubscription_state, T1())                                                      \
    X(LEAF, lvlb_telemetrysystem_state_id, T15(k_ds_state_id))                                                         \
    X(LEAF, lvlb_telemetrysystem_state_destinationaddress, T15(k_ds_state_destination_address))                        \
    X(LEAF, lvlb_telemetrysystem_state_destinationport, T15(k_ds_state_destination_port))                              \
    X(LEAF, lvlb_telemetrysystem_state_sampleinterval, T15(k_ds_state_sample_interval))                                \
    X(LEAF, lvlb_telemetrysystem_state_heartbeatinterval, T15(k_ds_state_heartbeat_interval))                          \
    X(LEAF, lvlb_telemetrysystem_state_originatedqosmarking, T13())                                                    \
    X(LEAF, lvlb_telemetrysystem_state_protocol, T15(k_ds_state_protocol))                                             \
    X(LEAF, lvlb_telemetrysystem_state_encoding, T15(k_ds_state_encoding))                                             \
    X(CONT, lvla_telemetrysystem_dynamicsubscription_sensorpaths,                                                      \
      T4("/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/"                     \
         "dynamic-subscriptions-sensor-paths"))                                                                        \
    X(LIST, lvlb_telemetrysystem_sensorpaths_sensorpath, T6())                                                         \
    X(LEAF, lvlb_telemetrysystem_sensorpath_path, T15(k_ds_sensor_path_path))                                          \
    X(CONT, lvlb_telemetrysystem_sensorpath_state, T1())                                                               \
    X(LEAF, lvlb_telemetrysystem_state_path, T15(k_ds_sensor_path_state_path))

namespace {

// Emitting sites of the template functions; every handler has one slot per site.
enum Site : unsigned { kStart, kInvalid, kMapped, kNoSubtrees, kNoMapping, kSiteCount };
using Slots = ymap::SiteSlots<kSiteCount>;

// The one route by which the functions below add a path, except for the private leaves and the
// mappers and converters kept outside. A null value is passed for containers, list entries and
// leaves deleted in an edit. A null op_node means that no input node goes along to supply an
// operation, as with leaves in a read. Only the family functions pass a marker, and only
// family_list sets list_flag.
inline ymap_status add(yfw_map_ctx ctx, yfw_datatree *out, const char *path, const char *ns, const char *value,
                       const yfw_datatree *op_node, uint32_t list_flag = 0, uint32_t marker = 0) {
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, op_node, nullptr, list_flag, marker);
}

bool edit_delete(yfw_map_ctx ctx, const yfw_datatree *in) {
    // The request class is tested first, so in a read the node is not examined for a delete at
    // all.
    return !ymap::is_read_request(ctx) && yfw_map_is_request_delete(in);
}

// T2 and T3: a container with children always gets its native counterpart(s);
// a childless one only when it is deleted in an edit.
ymap_status mapped_container(const Row &r, Slots &sl, yfw_map_ctx ctx, const yfw_datatree *in, unsigned count,
                             yfw_datatree *out) {
    // Stays null when the container has children, even in an edit: the native container is then
    // added without the input node.
    const yfw_datatree *op_node = nullptr;
    if (count != 0) {
        YMAP_TRACE_AT(ctx, sl[kMapped], r.name, "Mapping done for this node");
    } else {
        YMAP_TRACE_AT(ctx, sl[kNoSubtrees], r.name, "No subtrees");
        // A childless container that is read, or edited without being deleted, adds nothing and
        // still succeeds. If an empty sensor-groups container is deleted, the code goes on and
        // adds "/telemetry-model-driven/sensor-groups" with the input node as op_node.
        if (!edit_delete(ctx, in)) return 0;
        op_node = in;
    }
    // The OpenConfig destinations container stands for two native ones, and at this level no
    // single destination is at hand to choose a family. Both are therefore added:
    // ipv6-destinations here and ipv4-destinations by the return below. Deleting the childless
    // container passes the same op_node to both.
    if (r.tpl == Tpl::T3) (void)add(ctx, out, r.path, r.ns, nullptr, op_node); // the second add's status counts
    return add(ctx, out, r.tpl == Tpl::T3 ? r.path2 : r.path, r.ns, nullptr, op_node);
}

// T4: the dynamic subscription's sensor-paths container is written only when
// its children are not walked, in every request class.
ymap_status private_sensor_paths(const Row &r, Slots &sl, yfw_map_ctx ctx, unsigned count, yfw_datatree *out) {
    // The function does not receive the input node, so an operation on that node cannot reach the
    // output: both the value and op_node are null. With children present it adds nothing and
    // returns 0.
    if (count == 0) {
        YMAP_TRACE_AT(ctx, sl[kNoSubtrees], r.name, "No subtrees");
        return add(ctx, out, r.path, r.ns, nullptr, nullptr);
    }
    YMAP_TRACE_AT(ctx, sl[kNoMapping], r.name, "No mapping done for this node");
    return 0;
}

ymap_status run_container(const Row &r, Slots &sl, yfw_map_ctx ctx, const yfw_datatree *in, unsigned count,
                          yfw_datatree *out) {
    // Takes both the start and the invalid slot, where run_node uses separate macros for the trace
    // and the argument check. It stands before the switch so that the checks on the context, in
    // and out apply to all four container templates.
    YMAP_ENTRY_AT(ctx, sl[kStart], sl[kInvalid], r.name, in, out);
    switch (r.tpl) {
    case Tpl::T2:
    case Tpl::T3: return mapped_container(r, sl, ctx, in, count, out);
    case Tpl::T4: return private_sensor_paths(r, sl, ctx, count, out);
    default: // T1: the children are handled by their own handlers
        // Three conditions must hold together: the row has a path, the node is childless, and the
        // request is an edit that deletes it. In the present table this concerns only the
        // persistent-subscriptions container, whose childless deletion becomes a deletion of
        // "/telemetry-model-driven/subscriptions". If it has children, nothing is added here and
        // their handlers decide what is deleted.
        if (r.path && count == 0 && edit_delete(ctx, in)) return add(ctx, out, r.path, r.ns, nullptr, in);
        return 0;
    }
}

// T7: a key leaf always carries its value, also when it is deleted.
ymap_status key_leaf(const Row &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    // Unlike config_leaf there is no branch for deletion, because a native list entry can be
    // identified only by its key value. If the sensor group "SG1" is deleted, its key leaf is
    // added with the value "SG1" and the input node as op_node. In a read the value is the same
    // and op_node is null.
    return add(ctx, out, r.path, r.ns, in->value, ymap::is_read_request(ctx) ? nullptr : in);
}

// T8 and T10: a configuration leaf, its value converted in T10.
ymap_status config_leaf(const Row &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    // The read case comes first so that a delete mark on the node has no effect in a read. The
    // leaf then keeps its value, converted where the row has a converter, and goes out without an
    // op_node.
    if (ymap::is_read_request(ctx)) return add(ctx, out, r.path, r.ns, r.conv ? r.conv(ctx, in, out) : in->value, nullptr);
    // Must come before the conversion below: a deleted leaf is added with a null value, and the
    // converter is not run on whatever the input node holds.
    if (yfw_map_is_request_delete(in)) return add(ctx, out, r.path, r.ns, nullptr, in);
    // Only edits that do not delete get here. The value is converted and the input node goes along
    // as op_node.
    return add(ctx, out, r.path, r.ns, r.conv ? r.conv(ctx, in, out) : in->value, in);
}

// T9 and T11: a state leaf is ignored in edits and read otherwise.
ymap_status state_leaf(const Row &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    // Returning 0 lets an edit that contains state leaves go on. The native side has one leaf for
    // both uses: the config and the state sensor-group-id both map to sensor-group-identifier.
    // Without this test, a state leaf in an edit would write to the configuration leaf.
    if (!ymap::is_read_request(ctx)) return 0;
    return add(ctx, out, r.path, r.ns, r.conv ? r.conv(ctx, in, out) : in->value, nullptr);
}

// T13: the mapping refuses the leaf in every request class; its tag names the error.
ymap_status unsupported_leaf(yfw_map_ctx ctx, const yfw_datatree *in) {
    // Both calls record error details before the error status goes back. The output is not
    // touched, which is why the function does not take it.
    yfw_oc_error_path(ctx);
    ymap::store_error_tag(ctx, in->tag);
    return YMAP_ERR_UNSUPPORTED;
}

// T15: a leaf of the private model, read only.
ymap_status private_leaf(const Row &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    if (!ymap::is_read_request(ctx)) return 0;
    // Passes the target as separate components, not as one path string. The "/octelemetry" given
    // here is also the first component of each list, and ncomps tells how many to read, for
    // example 7 for k_ds_state_protocol. The input node is passed whole, and no value is taken
    // from it here.
    return yfw_map_add_leaf_from_xpath(ctx, in, out, "/octelemetry", r.ns, r.comps, r.ncomps);
}

// T14 list: the destination entry goes to the native list(s) of its address family.
ymap_status family_list(const Row &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    // A private copy for this call. The family check switches entries on through the enabled flag,
    // and the table in the row is a shared constant that cannot be written to. The copy also keeps
    // one destination's choice from carrying over to the next.
    xpath_list_type_t t[3];
    memcpy(t, r.family, sizeof t);
    // The count of 2 leaves out the terminator. A failing check ends the handler before anything
    // is added, whereas family_leaf goes on to its loop.
    ymap_status st = ymap_address_family_check(ctx, 2, t);
    if (st != 0) return st;
    const yfw_datatree *op_node = yfw_map_is_request_delete(in) ? in : nullptr;
    // Suppose only IPv4 is enabled. Entry 0 of k_destination_list, the IPv6 one, is passed over,
    // and entry 1 adds ".../ipv4-destinations/ipv4-destination" with no value, list_flag 1 and the
    // entry's marker. The entry's address and port are added by their own leaf handlers.
    for (int i = 0; i < 2; ++i)
        if (t[i].enabled) st = add(ctx, out, t[i].path, t[i].ns, nullptr, op_node, 1, t[i].marker);
    // The status of the last add that ran, or 0 from the check if no entry was enabled.
    return st;
}

// T14 leaf: the destination's address or port goes to its address family's
// native leaf; the check's status stands when nothing is enabled.
ymap_status family_leaf(const Row &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    xpath_list_type_t t[3];
    memcpy(t, r.family, sizeof t);
    // The status is kept, not tested. If an entry is enabled, the add in the loop replaces it; if
    // none is, a failure of the check reaches the caller through the return below.
    ymap_status st = ymap_address_family_check(ctx, 2, t);
    const bool read = ymap::is_read_request(ctx);
    // The delete mark counts only in an edit, so a read takes the value from the getter even if
    // the node carries such a mark.
    const bool deleted = !read && yfw_map_is_request_delete(in);
    // Value and op_node depend on the request. A read passes the getter's value and no op_node, an
    // edit that deletes passes a null value and the input node, and another edit passes both. A
    // port of an IPv4 destination thus ends up at ".../ipv4-destination/destination-port" alone
    // when only that family is enabled.
    for (int i = 0; i < 2; ++i)
        if (t[i].enabled)
            st = add(ctx, out, t[i].path, t[i].ns, deleted ? nullptr : t[i].getter(in), read ? nullptr : in, 0,
                     t[i].marker);
    return st;
}

ymap_status run_node(const Row &r, Slots &sl, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    // Has to stay in front of the checks and traces that follow. This template uses neither, so
    // its handlers leave their slots untouched.
    if (r.tpl == Tpl::T14Leaf) return family_leaf(r, ctx, in, out); // no contract of its own
    YMAP_ASSERT_CTX(ctx);
    // T12 and T13 emit no "Start"; their converter or the error report speaks for them.
    if (r.tpl == Tpl::T12 || r.tpl == Tpl::T13) {
        // Repeats the argument check made further down, because this branch returns before
        // reaching it. unsupported_leaf reads in->tag without a test of its own.
        YMAP_CHECK_ARGS_AT(ctx, sl[kInvalid], r.name, in, out);
        return r.tpl == Tpl::T12 ? openconfig_telemetry_convert_hb_interval_to_low(ctx, in, out)
                                 : unsupported_leaf(ctx, in);
    }
    // Traced before the arguments are checked, so a call with a null node or output still has its
    // start on record.
    YMAP_TRACE_AT(ctx, sl[kStart], r.name, "Start");
    // Must stay ahead of the switch: key_leaf, config_leaf and state_leaf read in->value without
    // testing the pointer.
    YMAP_CHECK_ARGS_AT(ctx, sl[kInvalid], r.name, in, out);
    switch (r.tpl) {
    // The mapper does the whole job and its status is returned unchanged. A T5 row therefore needs
    // a non-null mapper, which its builder takes as a required argument.
    case Tpl::T5: return r.mapper(ctx, in, out);
    case Tpl::T7: return key_leaf(r, ctx, in, out);
    case Tpl::T8:
    case Tpl::T10: return config_leaf(r, ctx, in, out);
    case Tpl::T9:
    case Tpl::T11: return state_leaf(r, ctx, in, out);
    case Tpl::T14List: return family_list(r, ctx, in, out);
    case Tpl::T15: return private_leaf(r, ctx, in, out);
    // A container template cannot end up here, as the static_assert in each stamped function
    // rejects it at compile time. For T6, returning 0 means that the sensor-path entry of a
    // dynamic subscription adds nothing itself.
    default: return 0; // T6: the entry's leaves map themselves
    }
}

} // namespace

// Stamping: one exported handler per row, with its own filter slots.
#define YMAP_OC_STAMP_CONT(s, row)                                                                              \
    extern "C" YMAP_EXPORT ymap_status YMAP_OC_CONT(s)(yfw_map_ctx ctx, const yfw_datatree *in, unsigned int count, \
                                                       yfw_datatree *out) {                                     \
        static constexpr Row r = named(row, YMAP_STR(YMAP_OC_CONT(s)));                                         \
        static_assert(is_container_tpl(r.tpl), "container handler with a non-container template");             \
        static Slots slots;                                                                                     \
        return run_container(r, slots, ctx, in, count, out);                                                    \
    }
// Lists and leaves share this body because their handlers have the same signature; container
// handlers also take a child count and have a macro of their own. The check argument is the name
// of a predicate such as is_leaf_tpl. The slots are static inside the function, so each handler
// has its own set, which lasts from one call to the next. A row with several arguments, such as
// T10(path, conv), passes as one macro argument because its commas are inside parentheses.
#define YMAP_OC_STAMP_NODE(fname, check, s, row)                                                                \
    extern "C" YMAP_EXPORT ymap_status fname(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {     \
        static constexpr Row r = named(row, YMAP_STR(fname));                                                   \
        static_assert(check(r.tpl), "handler kind and template disagree");                                      \
        static Slots slots;                                                                                     \
        return run_node(r, slots, ctx, in, out);                                                                \
    }
// Pairs the list name with the list predicate. A row that gives a LIST handler a leaf template
// such as T8 does not compile.
#define YMAP_OC_STAMP_LIST(s, row) YMAP_OC_STAMP_NODE(YMAP_OC_LIST(s), is_list_tpl, s, row)
#define YMAP_OC_STAMP_LEAF(s, row) YMAP_OC_STAMP_NODE(YMAP_OC_LEAF(s), is_leaf_tpl, s, row)
// The kind is pasted onto the macro name, so the first column of the path table must be exactly
// CONT, LIST or LEAF.
#define YMAP_OC_STAMP(kind, s, row) YMAP_OC_STAMP_##kind(s, row)

// Defines the handlers, one exported function per table row. It must follow run_container and
// run_node, which the stamped bodies call. Since the function name is built from the suffix, two
// rows of the same kind with the same suffix would define one function twice; that is why similar
// nodes differ in their lvla and lvlb prefixes.
YMAP_OC_PATH_TABLE(YMAP_OC_STAMP)

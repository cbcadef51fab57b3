// Node handlers of the native configuration tree (to OpenConfig): the
// native-to-OpenConfig path tables and one engine per handler template. The
// exported names are stamped from the node list of the model header.
#include "ymap_octelemetry_frame.h"
#include "ymap_octelemetry_kelpa_nabek_telemetry_model_driven_cfg.h"

namespace {

// A container handler; path null for the root, which maps nothing.
struct ContRow {
    // Stringised name of the exported handler. The engines hand it to the trace macros because
    // their own __func__ would name the shared engine, not the handler that was called.
    const char *name;
    // Schema path without keys. Two rows can share one: the IPv6 and the IPv4 destination
    // containers both lead to the destinations container of the group.
    const char *path;
};

// A list handler and the list builder it hands its entry to.
struct ListRow {
    const char *name;
    // Takes the same three arguments as the handler, so the entry passes through unaltered. The
    // builder fetches the key values from the framework itself; the row carries no key or path.
    ymap_node_fn builder;
};

// Selects how leaf_handler gets the text it writes: Unchanged takes in->value, Converted calls the
// convert function, and Heartbeat leaves the common steps altogether. The tag must agree with the
// pointers of the row, since they are called without a null test.
enum class Value { Unchanged, Converted, Heartbeat };

// A leaf handler: entry-level key leaf (key leaves only), config and state leaf,
// and where the value comes from.
struct LeafRow {
    const char *name;
    // Null marks a leaf that is not a key. A key leaf has its value written up to three times:
    // directly under the list entry, under config and under state.
    const char *entry;
    // Null only in the heartbeat row, which returns before this path is used; every other row must
    // set it, because leaf_handler does not test it.
    const char *config;
    const char *state;
    Value value;
    // Returns the text to write and has no status of its own, so it cannot make the handler fail.
    // With the QoS converter, "af11" becomes "10", and a name outside its table comes back as it
    // was.
    ymap_text_fn convert;  // Converted
    // Returns a status instead of text, so an interval that does not parse can refuse the leaf
    // with YMAP_ERR_BAD_VALUE, which a convert function has no way to report.
    ymap_node_fn heartbeat; // Heartbeat: writes the leaves itself
};

// -- Container handlers: OpenConfig path, created only when the native container has no children.
#define CFG_CONTAINERS(X)                                                                                           \
    X(, nullptr)                                                                                                    \
    X(_sensorgroups, "/telemetry-system/sensor-groups")                                                             \
    X(_sensorgroup_sensorpaths, "/telemetry-system/sensor-groups/sensor-group/sensor-paths")                        \
    X(_subscriptions, "/telemetry-system/subscriptions")                                                            \
    X(_subscription_sensorprofiles,                                                                                 \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles")           \
    X(_subscription_destinationprofiles,                                                                            \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups")        \
    X(_destinationgroups, "/telemetry-system/destination-groups")                                                   \
    X(_destinationgroup_ipv6destinations, "/telemetry-system/destination-groups/destination-group/destinations")   \
    X(_destinationgroup_ipv4destinations, "/telemetry-system/destination-groups/destination-group/destinations")

// -- List handlers: the list builder of each native list entry.
#define CFG_LISTS(X)                                                                                                \
    X(_sensorgroups_sensorgroup, ymap_sensor_group_to_hi)                                                           \
    X(_sensorpaths_sensorpath, ymap_sensorgrp_sensor_paths_to_hi)                                                   \
    X(_subscriptions_subscription, ymap_persistent_sub_to_hi)                                                       \
    X(_sensorprofiles_sensorprofile, ymap_persistent_sensor_prfl_to_hi)                                             \
    X(_destinationprofiles_destinationprofile, ymap_persistent_dest_grp_to_hi)                                      \
    X(_destinationgroups_destinationgroup, ymap_destinationgrp_to_hi)                                               \
    X(_ipv6destinations_ipv6destination, ymap_destgrp_destination_ipv6_to_hi)                                       \
    X(_ipv4destinations_ipv4destination, ymap_destgrp_destination_ipv4_to_hi)

// -- Key-leaf handlers: entry-level key leaf, config leaf, state leaf; value: the input leaf's value.
#define CFG_KEY_LEAVES(X)                                                                                           \
    X(_sensorgroup_sensorgroupidentifier, "/telemetry-system/sensor-groups/sensor-group/sensor-group-id",           \
      "/telemetry-system/sensor-groups/sensor-group/config/sensor-group-id",                                        \
      "/telemetry-system/sensor-groups/sensor-group/state/sensor-group-id")                                         \
    X(_sensorpath_telemetrysensorpath, "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path/path", \
      "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path/config/path",                          \
      "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path/state/path")                           \
    X(_subscription_subscriptionidentifier,                                                                         \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/name",                      \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/config/name",               \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/state/name")                \
    X(_sensorprofile_sensorgroupid,                                                                                 \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/"          \
      "sensor-profile/sensor-group",                                                                                \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/"          \
      "sensor-profile/config/sensor-group",                                                                         \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/"          \
      "sensor-profile/state/sensor-group")                                                                          \
    X(_destinationprofile_destinationid,                                                                            \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups/"       \
      "destination-group/group-id",                                                                                 \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups/"       \
      "destination-group/config/group-id",                                                                          \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups/"       \
      "destination-group/state/group-id")                                                                           \
    X(_destinationgroup_destinationid, "/telemetry-system/destination-groups/destination-group/group-id",           \
      "/telemetry-system/destination-groups/destination-group/config/group-id",                                     \
      "/telemetry-system/destination-groups/destination-group/state/group-id")                                      \
    X(_ipv6destination_ipv6address,                                                                                 \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/destination-address",        \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/config/destination-address", \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/state/destination-address")  \
    X(_ipv6destination_destinationport,                                                                             \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/destination-port",           \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/config/destination-port",    \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/state/destination-port")     \
    X(_ipv4destination_ipv4address,                                                                                 \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/destination-address",        \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/config/destination-address", \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/state/destination-address")  \
    X(_ipv4destination_destinationport,                                                                             \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/destination-port",           \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/config/destination-port",    \
      "/telemetry-system/destination-groups/destination-group/destinations/destination/state/destination-port")

// -- Other leaf handlers: config leaf, state leaf, value.
#define UNCHANGED Value::Unchanged, nullptr, nullptr
// Expands to three initialisers that fill value, convert and heartbeat by position. Reordering
// those fields of LeafRow means changing this macro and its two siblings together.
#define CONVERTED(fn) Value::Converted, fn, nullptr
#define WRITTEN_BY(fn) Value::Heartbeat, nullptr, fn
// The heartbeat row passes null for both paths because its converter holds the config and state
// paths as constants of its own. A path change for that leaf is made there, not here.
#define CFG_OTHER_LEAVES(X)                                                                                         \
    X(_sensorprofile_sampleinterval,                                                                                \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/"          \
      "sensor-profile/config/sample-interval",                                                                      \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/"          \
      "sensor-profile/state/sample-interval",                                                                       \
      UNCHANGED)                                                                                                    \
    X(_subscription_sourceqosmarking,                                                                               \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/config/originated-qos-marking", \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/state/originated-qos-marking", \
      CONVERTED(openconfig_telemetry_convert_qos_to_high))                                                         \
    X(_subscription_sourceinterface,                                                                                \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/config/local-source-address", \
      "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/state/local-source-address", \
      CONVERTED(openconfig_telemetry_local_source_addr_data_to_high))                                              \
    X(_sensorprofile_heartbeatinterval, nullptr, nullptr, WRITTEN_BY(openconfig_telemetry_convert_hb_interval_to_high))

// The suffix is pasted onto the row name, so _sensorgroups gives k_cont_sensorgroups. The root has
// an empty suffix and its row is plain k_cont.
#define CFG_CONT_ROW(s, path) constexpr ContRow k_cont##s{YMAP_STR(YMAP_CFG_CONT(s)), path};
#define CFG_LIST_ROW(s, builder) constexpr ListRow k_list##s{YMAP_STR(YMAP_CFG_LIST(s)), builder};
// Key leaves are always copied as they stand: UNCHANGED is fixed here, so the key table has no
// value column. A key that needed conversion would not fit this table.
#define CFG_KEY_LEAF_ROW(s, entry, config, state) \
    constexpr LeafRow k_leaf##s{YMAP_STR(YMAP_CFG_LEAF(s)), entry, config, state, UNCHANGED};
// Sets entry to null, which makes leaf_handler skip the entry-level leaf. The last argument of the
// table line arrives as the three initialisers for value, convert and heartbeat.
#define CFG_OTHER_LEAF_ROW(s, config, state, ...) \
    constexpr LeafRow k_leaf##s{YMAP_STR(YMAP_CFG_LEAF(s)), nullptr, config, state, __VA_ARGS__};
// The rows have to be defined ahead of the handlers stamped at the end, whose bodies refer to them
// by pasted name. A node without a row of its kind therefore fails to compile.
CFG_CONTAINERS(CFG_CONT_ROW)
CFG_LISTS(CFG_LIST_ROW)
CFG_KEY_LEAVES(CFG_KEY_LEAF_ROW)
CFG_OTHER_LEAVES(CFG_OTHER_LEAF_ROW)

// Emitting sites of each template.
enum ContSite : unsigned { kContStart, kContInvalid, kContNoSubtrees, kContNoMapping, kContSites };
// The last enumerator is the number of sites and sizes the slot array, so a new site belongs
// before it. The same holds for the other two site enums.
enum ListSite : unsigned { kListStart, kListInvalid, kListSites };
// One handler uses either the first two sites or the heartbeat site, never both sets, because the
// value kind of its row is fixed. All leaves still share one slot type.
enum LeafSite : unsigned { kLeafStart, kLeafInvalid, kLeafHeartbeatInvalid, kLeafSites };
using ContSlots = ymap::SiteSlots<kContSites>;
using ListSlots = ymap::SiteSlots<kListSites>;
using LeafSlots = ymap::SiteSlots<kLeafSites>;

// Every node of this direction: the OpenConfig namespace, no operation node.
ymap_status add(yfw_map_ctx ctx, yfw_datatree *out, const char *path, const char *value) {
    // Containers come here with a null value, leaves with their text. The list builders do not use
    // this helper: their delete passes the input node as operation node and a flag of 1.
    return yfw_map_datatree_add_path_flagged(ctx, out, path, YMAP_NS_OPENCONFIG, value, nullptr, nullptr, 0, 0);
}

// The root maps nothing; a container without children creates its path.
ymap_status cont_handler(yfw_map_ctx ctx, const yfw_datatree *in, unsigned count, yfw_datatree *out,
                         const ContRow &row, ContSlots &slots) {
    // The slots belong to the calling handler, so each exported function keeps its own per-site
    // trace state although all containers run this one body.
    YMAP_ENTRY_AT(ctx, slots[kContStart], slots[kContInvalid], row.name, in, out);
    // Tested after the entry macro, so the root goes through the same entry steps as other
    // containers, and before the count, so a root without children creates nothing.
    if (!row.path) return 0;
    // An empty native container has no child handler to produce output below it, so its path is
    // created here. With two children, for example, count is 2 and the output is left to their
    // handlers.
    if (count == 0) {
        YMAP_TRACE_AT(ctx, slots[kContNoSubtrees], row.name, "No subtrees");
        return add(ctx, out, row.path, nullptr);
    }
    YMAP_TRACE_AT(ctx, slots[kContNoMapping], row.name, "No mapping done for this node");
    // Success with no output: a populated container is not an error, it just adds nothing itself.
    return 0;
}

ymap_status list_handler(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const ListRow &row,
                         ListSlots &slots) {
    // The builder runs its own entry macro with its own name and slots, so one list entry passes
    // two entry checks, first as handler and then as builder.
    YMAP_ENTRY_AT(ctx, slots[kListStart], slots[kListInvalid], row.name, in, out);
    // The builder's status becomes the handler's. An entry that is already stitched counts as 0,
    // while a key value holding both quote characters cannot be written as a literal and gives
    // YMAP_ERR_BAD_VALUE.
    return row.builder(ctx, in, out);
}

// The heartbeat converter writes its leaves itself; this template has no "Start".
ymap_status heartbeat_handler(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const LeafRow &row,
                              LeafSlots &slots) {
    // Needed here because leaf_handler branches to this function before its own entry macro has
    // run.
    YMAP_ASSERT_CTX(ctx);
    YMAP_CHECK_ARGS_AT(ctx, slots[kLeafHeartbeatInvalid], row.name, in, out);
    // The converter applies the suppression and read-all tests itself and divides by 1000,
    // dropping the remainder: "30000" is written as "30" and "1500" as "1". A missing value still
    // creates the leaves, with a null value.
    return row.heartbeat(ctx, in, out);
}

// Key, plain and converted leaves: the entry-level key leaf, the config leaf
// unless suppressed, the state leaf in a read of operational state; the status
// of the last creation made.
ymap_status leaf_handler(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const LeafRow &row,
                         LeafSlots &slots) {
    // Has to stay ahead of the entry macro, which would use the start site that this template
    // leaves out, and ahead of the creations below, for which the heartbeat row has no paths.
    if (row.value == Value::Heartbeat) return heartbeat_handler(ctx, in, out, row, slots);
    // The arguments are checked before the lambda below reads in->value, so this line must precede
    // the first call of value().
    YMAP_ENTRY_AT(ctx, slots[kLeafStart], slots[kLeafInvalid], row.name, in, out);
    // A converter is called afresh right before each creation.
    auto value = [&] { return row.value == Value::Converted ? row.convert(ctx, in, out) : in->value; };
    // Remains 0 when no creation applies, as for a non-key leaf whose config leaf is suppressed in
    // a request that does not read operational state. That is success without output.
    ymap_status st = 0;
    // The entry-level key does not depend on the request: it is written even when the config leaf
    // is suppressed.
    if (row.entry) st = add(ctx, out, row.entry, value());
    // Suppression needs both a request scope of 2 and at least one of the tested option fields
    // set. A request with none of them set, or a context without a request type, still gets the
    // config leaf.
    if (!config_leaf_suppressed(ctx)) st = add(ctx, out, row.config, value());
    // Independent of the config test, so a read can yield both leaves. A QoS marking of "af11"
    // then gives "10" under config and under state, with the converter run, and traced, once for
    // each.
    if (ymap::is_read_all(ctx)) st = add(ctx, out, row.state, value());
    return st;
}

} // namespace

// The slots are static inside the stamped function, which gives one set per handler that lasts
// across calls. Moved into cont_handler, they would be shared by all containers.
#define CFG_HANDLER_ROOT(s)                                                                                         \
    extern "C" YMAP_EXPORT ymap_status YMAP_CFG_CONT(s)(yfw_map_ctx ctx, const yfw_datatree *in, unsigned int count, \
                                                        yfw_datatree *out) {                                        \
        static ContSlots slots;                                                                                     \
        return cont_handler(ctx, in, count, out, k_cont##s, slots);                                                 \
    }
// Root and other containers get the same body; only the null path in the root's row tells them
// apart, at run time.
#define CFG_HANDLER_CONTAINER(s) CFG_HANDLER_ROOT(s)
// Lists have no child count in their signature, unlike containers, so a list handler calls its
// builder whether or not the entry has children.
#define CFG_HANDLER_LIST(s)                                                                                         \
    extern "C" YMAP_EXPORT ymap_status YMAP_CFG_LIST(s)(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) { \
        static ListSlots slots;                                                                                     \
        return list_handler(ctx, in, out, k_list##s, slots);                                                        \
    }
// Key leaves and other leaves share this one stamp, because both tables define rows of the same
// type under the k_leaf prefix. The row alone decides what is written.
#define CFG_HANDLER_LEAF(s)                                                                                         \
    extern "C" YMAP_EXPORT ymap_status YMAP_CFG_LEAF(s)(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) { \
        static LeafSlots slots;                                                                                     \
        return leaf_handler(ctx, in, out, k_leaf##s, slots);                                                        \
    }

// Pastes the node's kind into a macro name, so the node list may use only the four kinds defined
// above. A new kind needs its own CFG_HANDLER_ macro first.
#define CFG_STAMP(kind, s) CFG_HANDLER_##kind(s)
YMAP_CFG_NODES(CFG_STAMP)

// OpenConfig node handlers: every handler, called directly in each request
// class, against the output placement journal and the records of the stand-in.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oc_test_util.hpp"

using namespace yfwsim;
using octest::messages;

namespace {

// Expected adds of the T4, Filter and T15 rows carry PRIV, and the other adds built by
// expected_adds carry CFG. The journal is compared with these strings exactly, so a handler that
// picks the wrong namespace fails even when its path is right.
const std::string CFG = YMAP_NS_NATIVE_CFG;
const std::string PRIV = YMAP_NS_PRIVATE_OPER;

// What a handler does, by template.
enum class K { T1, T2, T3, T4, Mapper, Filter, T6, T7, T8, T9, T10, T11, T12, T13, T14List, T14Leaf, T15 };

// One table row for one handler. Exactly one of cont and node is set, and call() dispatches on
// which one it is. The trailing members have defaults, so a row stops after its targets unless its
// value is converted or it names a callee. A callee row must spell out "V", "V" first because the
// initialisation is positional.
struct HRow {
    const char *name;
    ymap_cont_fn cont;
    ymap_node_fn node;
    K k;
    const char *tag;                  // tag of the OpenConfig node
    // Order matters, because adds are compared by index. For example, the key leaf
    // destination-address lists IPv4 before IPv6, while the config and state leaves of the same
    // tag list IPv6 first.
    std::vector<std::string> targets; // native targets in order (T15: the joined component path)
    const char *in = "V";             // leaf value handed in
    // Differs from in only where the handler converts: qos "10" becomes "af11", qos "11" becomes
    // "Not Supported", and heartbeat "5" becomes "5000".
    const char *out = "V";            // value expected in the native leaf
    // When set, records under this name must be exactly a Start and an End in each request class,
    // which shows that the handler really called it.
    const char *callee = nullptr;     // list mapper or filter of a list handler
};

// The prefix is pasted to the stringised handler suffix to form the name under which the handler
// writes its records. A row's name is therefore more than a label: messages() selects records by
// it.
#define PFX "ymap_ox_octelemetry_openconfigtelemetry_"
// Each of these three macros expands to the first three initialisers of an HRow (name, cont,
// node), with nullptr in the pointer that does not apply. The name and the function come from one
// token, so they cannot drift apart.
#define CONT(s) PFX "cont_" #s, YMAP_OC_CONT(s), nullptr
#define LIST(s) PFX "list_" #s, nullptr, YMAP_OC_LIST(s)
#define LEAF(s) PFX "leaf_" #s, nullptr, YMAP_OC_LEAF(s)

// These must stay macros over string literals, since they build paths by literal concatenation.
// SP, for instance, becomes "/telemetry-model-driven" "/sensor-groups/sensor-group"
// "/sensor-paths/sensor-path", and a row appends its leaf in the same way.
#define TMD "/telemetry-model-driven"
#define SG TMD "/sensor-groups/sensor-group"
#define SP SG "/sensor-paths/sensor-path"
#define DG TMD "/destination-groups/destination-group"
#define V4 DG "/ipv4-destinations/ipv4-destination"
#define V6 DG "/ipv6-destinations/ipv6-destination"
#define SUB TMD "/subscriptions/subscription"
#define PRF SUB "/sensor-profiles/sensor-profile"
#define DPR SUB "/destination-profiles/destination-profile"
// Dynamic subscriptions live under a separate root, not under TMD. The rows that use it are the
// ones expected in the PRIV namespace.
#define DS "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription"
#define DSS DS "/dynamic-subscriptions-state"
#define DSP DS "/dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path"

// The table is built once, on the first call, and shared by reference between the tests. A new
// handler needs a row here, and the row's K decides what the tests expect of it through
// expected_adds, expected_messages and input_node.
const std::vector<HRow> &rows() {
    static const std::vector<HRow> r = {
        {CONT(lvla_telemetrysystem), K::T1, "telemetry-system", {}},
        {CONT(lvla_telemetrysystem_sensorgroups), K::T2, "sensor-groups", {TMD "/sensor-groups"}},
        {LIST(lvla_telemetrysystem_sensorgroups_sensorgroup), K::Mapper, "sensor-group", {SG}, "V", "V", "ymap_sensor_group_to_lo"},
        {LEAF(lvla_telemetrysystem_sensorgroup_sensorgroupid), K::T7, "sensor-group-id", {SG "/sensor-group-identifier"}},
        {CONT(lvla_telemetrysystem_sensorgroup_config), K::T1, "config", {}},
        {LEAF(lvla_telemetrysystem_config_sensorgroupid), K::T8, "sensor-group-id", {SG "/sensor-group-identifier"}},
        {CONT(lvla_telemetrysystem_sensorgroup_state), K::T1, "state", {}},
        {LEAF(lvla_telemetrysystem_state_sensorgroupid), K::T9, "sensor-group-id", {SG "/sensor-group-identifier"}},
        {CONT(lvla_telemetrysystem_sensorgroup_sensorpaths), K::T2, "sensor-paths", {SG "/sensor-paths"}},
        {LIST(lvla_telemetrysystem_sensorpaths_sensorpath), K::Mapper, "sensor-path", {SP}, "V", "V", "ymap_sensorgrp_sensor_paths_to_lo"},
        {LEAF(lvla_telemetrysystem_sensorpath_path), K::T7, "path", {SP "/telemetry-sensor-path"}},
        {CONT(lvla_telemetrysystem_sensorpath_config), K::T1, "config", {}},
        {LEAF(lvla_telemetrysystem_config_path), K::T8, "path", {SP "/telemetry-sensor-path"}},
        {CONT(lvla_telemetrysystem_sensorpath_state), K::T1, "state", {}},
        {LEAF(lvla_telemetrysystem_state_path), K::T9, "path", {SP "/telemetry-sensor-path"}},

        {CONT(lvla_telemetrysystem_destinationgroups), K::T2, "destination-groups", {TMD "/destination-groups"}},
        {LIST(lvla_telemetrysystem_destinationgroups_destinationgroup), K::Mapper, "destination-group", {DG}, "V", "V", "ymap_destinationgrp_to_lo"},
        {LEAF(lvla_telemetrysystem_destinationgroup_groupid), K::T7, "group-id", {DG "/destination-id"}},
        {CONT(lvla_telemetrysystem_destinationgroup_config), K::T1, "config", {}},
        {LEAF(lvla_telemetrysystem_config_groupid), K::T8, "group-id", {DG "/destination-id"}},
        {CONT(lvla_telemetrysystem_destinationgroup_state), K::T1, "state", {}},
        {LEAF(lvla_telemetrysystem_state_groupid), K::T9, "group-id", {DG "/destination-id"}},
        {CONT(lvla_telemetrysystem_destinationgroup_destinations), K::T3, "destinations", {DG "/ipv6-destinations", DG "/ipv4-destinations"}},
        {LIST(lvla_telemetrysystem_destinations_destination), K::T14List, "destination", {V6, V4}},
        {LEAF(lvla_telemetrysystem_destination_destinationaddress), K::T14Leaf, "destination-address", {V4 "/ipv4-address", V6 "/ipv6-address"}},
        {LEAF(lvla_telemetrysystem_destination_destinationport), K::T14Leaf, "destination-port", {V4 "/destination-port", V6 "/destination-port"}},
        {CONT(lvla_telemetrysystem_destination_config), K::T1, "config", {}},
        {LEAF(lvla_telemetrysystem_config_destinationaddress), K::T14Leaf, "destination-address", {V6 "/ipv6-address", V4 "/ipv4-address"}},
        {LEAF(lvla_telemetrysystem_config_destinationport), K::T14Leaf, "destination-port", {V6 "/destination-port", V4 "/destination-port"}},
        {CONT(lvla_telemetrysystem_destination_state), K::T1, "state", {}},
        {LEAF(lvla_telemetrysystem_state_destinationaddress), K::T14Leaf, "destination-address", {V6 "/ipv6-address", V4 "/ipv4-address"}},
        {LEAF(lvla_telemetrysystem_state_destinationport), K::T14Leaf, "destination-port", {V6 "/destination-port", V4 "/destination-port"}},

        {CONT(lvla_telemetrysystem_subscriptions), K::T2, "subscriptions", {TMD "/subscriptions"}},
        // Pass-through, but its deletion deletes the native subscriptions container.
        {CONT(lvla_telemetrysystem_subscriptions_persistentsubscriptions), K::T1, "persistent-subscriptions", {TMD "/subscriptions"}},
        {LIST(lvla_telemetrysystem_persistentsubscriptions_persistentsubscription), K::Mapper, "persistent-subscription", {SUB}, "V", "V", "ymap_persistent_sub_to_lo"},
        {LEAF(lvla_telemetrysystem_persistentsubscription_name), K::T7, "name", {SUB "/subscription-identifier"}},
        {CONT(lvla_telemetrysystem_persistentsubscription_config), K::T1, "config", {}},
        {LEAF(lvla_telemetrysystem_config_name), K::T8, "name", {SUB "/subscription-identifier"}},
        {LEAF(lvla_telemetrysystem_config_localsourceaddress), K::T10, "local-source-address", {SUB "/source-interface"}, "eth0", "eth0"},
        {LEAF(lvla_telemetrysystem_config_originatedqosmarking), K::T10, "originated-qos-marking", {SUB "/source-qos-marking"}, "10", "af11"},
        {LEAF(lvla_telemetrysystem_config_protocol), K::T13, "protocol", {}},
        {LEAF(lvla_telemetrysystem_config_encoding), K::T13, "encoding", {}},
        {CONT(lvla_telemetrysystem_persistentsubscription_state), K::T1, "state", {}},
        {LEAF(lvla_telemetrysystem_state_name), K::T9, "name", {SUB "/subscription-identifier"}},
        {LEAF(lvla_telemetrysystem_state_id), K::T13, "id", {}},
        {LEAF(lvla_telemetrysystem_state_localsourceaddress), K::T11, "local-source-address", {SUB "/source-interface"}, "eth0", "eth0"},
        {LEAF(lvla_telemetrysystem_state_originatedqosmarking), K::T11, "originated-qos-marking", {SUB "/source-qos-marking"}, "11", "Not Supported"},
        {LEAF(lvla_telemetrysystem_state_protocol), K::T13, "protocol", {}},
        {LEAF(lvla_telemetrysystem_state_encoding), K::T13, "encoding", {}},
        {CONT(lvla_telemetrysystem_persistentsubscription_sensorprofiles), K::T2, "sensor-profiles", {SUB "/sensor-profiles"}},
        {LIST(lvla_telemetrysystem_sensorprofiles_sensorprofile), K::Mapper, "sensor-profile", {PRF}, "V", "V", "ymap_persistent_sensor_prfl_to_lo"},
        {LEAF(lvla_telemetrysystem_sensorprofile_sensorgroup), K::T7, "sensor-group", {PRF "/sensorgroupid"}},
        {CONT(lvla_telemetrysystem_sensorprofile_config), K::T1, "config", {}},
        {LEAF(lvla_telemetrysystem_config_sensorgroup), K::T8, "sensor-group", {PRF "/sensorgroupid"}},
        {LEAF(lvla_telemetrysystem_config_sampleinterval), K::T8, "sample-interval", {PRF "/sample-interval"}, "1000", "1000"},
        {LEAF(lvla_telemetrysystem_config_heartbeatinterval), K::T12, "heartbeat-interval", {PRF "/heartbeat-interval"}, "5", "5000"},
        {CONT(lvla_telemetrysystem_sensorprofile_state), K::T1, "state", {}},
        {LEAF(lvla_telemetrysystem_state_sensorgroup), K::T9, "sensor-group", {PRF "/sensorgroupid"}},
        {LEAF(lvla_telemetrysystem_state_sampleinterval), K::T9, "sample-interval", {PRF "/sample-interval"}, "1000", "1000"},
        {LEAF(lvla_telemetrysystem_state_heartbeatinterval), K::T12, "heartbeat-interval", {PRF "/heartbeat-interval"}, "10", "10000"},
        {CONT(lvla_telemetrysystem_persistentsubscription_destinationgroups), K::T2, "destination-groups", {SUB "/destination-profiles"}},
        {LIST(lvlb_telemetrysystem_destinationgroups_destinationgroup), K::Mapper, "destination-group", {DPR}, "V", "V", "ymap_persistent_dest_grp_to_lo"},
        {LEAF(lvlb_telemetrysystem_destinationgroup_groupid), K::T7, "group-id", {DPR "/destination-id"}},
        {CONT(lvlb_telemetrysystem_destinationgroup_config), K::T1, "config", {}},
        {LEAF(lvlb_telemetrysystem_config_groupid), K::T8, "group-id", {DPR "/destination-id"}},
        {CONT(lvlb_telemetrysystem_destinationgroup_state), K::T1, "state", {}},
        {LEAF(lvlb_telemetrysystem_state_groupid), K::T9, "group-id", {DPR "/destination-id"}},

        {CONT(lvla_telemetrysystem_subscriptions_dynamicsubscriptions), K::T1, "dynamic-subscriptions", {}},
        {LIST(lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription), K::Filter, "dynamic-subscription", {DS}, "V", "V", "openconfig_telemetry_filter_configured_subscriptions_low"},
        {LEAF(lvla_telemetrysystem_dynamicsubscription_id), K::T15, "id", {DS "/id"}},
        {CONT(lvla_telemetrysystem_dynamicsubscription_state), K::T1, "state", {}},
        {LEAF(lvlb_telemetrysystem_state_id), K::T15, "id", {DSS "/id"}},
        {LEAF(lvlb_telemetrysystem_state_destinationaddress), K::T15, "destination-address", {DSS "/destination-address"}},
        {LEAF(lvlb_telemetrysystem_state_destinationport), K::T15, "destination-port", {DSS "/destination-port"}},
        {LEAF(lvlb_telemetrysystem_state_sampleinterval), K::T15, "sample-interval", {DSS "/sample-interval"}},
        {LEAF(lvlb_telemetrysystem_state_heartbeatinterval), K::T15, "heartbeat-interval", {DSS "/heartbeat-interval"}},
        {LEAF(lvlb_telemetrysystem_state_originatedqosmarking), K::T13, "originated-qos-marking", {}},
        {LEAF(lvlb_telemetrysystem_state_protocol), K::T15, "protocol", {DSS "/protocol"}},
        {LEAF(lvlb_telemetrysystem_state_encoding), K::T15, "encoding", {DSS "/encoding"}},
        {CONT(lvla_telemetrysystem_dynamicsubscription_sensorpaths), K::T4, "sensor-paths", {DS "/dynamic-subscriptions-sensor-paths"}},
        {LIST(lvlb_telemetrysystem_sensorpaths_sensorpath), K::T6, "sensor-path", {}},
        {LEAF(lvlb_telemetrysystem_sensorpath_path), K::T15, "path", {DSP "/path"}},
        {CONT(lvlb_telemetrysystem_sensorpath_state), K::T1, "state", {}},
        {LEAF(lvlb_telemetrysystem_state_path), K::T15, "path", {DSP "/state/path"}},
    };
    return r;
}

// Read runs with request types 0 and 10. Edit and Delete share types 1 and 2 and differ only in
// the operation set on the input node, so a handler has to look at both the type and the node to
// tell the three apart.
enum class Class { Read, Edit, Delete };

// One entry of the placement journal as it should appear. An empty value means that the add
// carries no value at all, which is not the same as an empty string. With op_in the add must pass
// the handler's own input node as the operation node; otherwise it must pass null.
struct Expected {
    std::string service, path, ns;
    std::optional<std::string> value;
    bool op_in;
    uint32_t list_flag;
};

// These kinds must match the CONT rows exactly. The answer decides whether the input is built as a
// node and whether the subtree count is varied, and only container handlers receive that count.
bool is_container(K k) { return k == K::T1 || k == K::T2 || k == K::T3 || k == K::T4; }

// The adds a handler must make, with no destination address in the walk.
std::vector<Expected> expected_adds(const HRow &h, Class c, unsigned count) {
    // Edit is the case where both flags are false, so the conditions below that test !read cover
    // Edit and Delete together.
    const bool read = c == Class::Read, del = c == Class::Delete;
    const std::string add = "yfw_map_datatree_add_path_flagged";
    std::vector<Expected> e;
    // Queues one expected add for each target in row order, all with the same namespace, value,
    // operation flag and list flag. A row without targets therefore expects no add, whatever its
    // kind asks for.
    auto each = [&](const std::string &ns, std::optional<std::string> v, bool op_in, uint32_t flag) {
        for (const std::string &p : h.targets) e.push_back({add, p, ns, v, op_in, flag});
    };
    switch (h.k) {
    case K::T1:
        // Most T1 rows have no targets and so add nothing here either. The
        // persistent-subscriptions row has one: deleting it with no subtrees must add the native
        // subscriptions container with the operation node, while a delete with one subtree must
        // add nothing.
        if (count == 0 && del) each(CFG, std::nullopt, true, 0);
        break;
    case K::T2:
    case K::T3:
        // With subtrees the container is added without an operation node, even in a delete. Only
        // an empty container in a delete carries the operation itself. An empty container in a
        // read or a merge adds nothing.
        if (count != 0) each(CFG, std::nullopt, false, 0);
        else if (del) each(CFG, std::nullopt, true, 0);
        break;
    case K::T4:
        // The reverse of T2: the add is made only when there are no subtrees, and it is made in
        // all three request classes with no operation node.
        if (count == 0) each(PRIV, std::nullopt, false, 0);
        break;
    // A list entry is added in each class, marked by list flag 1. It carries the operation node
    // only in a delete; in a merge the leaves below it carry theirs.
    case K::Mapper: each(CFG, std::nullopt, del, 1); break;
    case K::Filter:
        if (read) each(PRIV, std::nullopt, false, 1);
        break;
    // Unlike the T8 group below, this kind keeps its value in a delete. These are the key leaves,
    // and without the value a deletion would not say which list entry it means.
    case K::T7: each(CFG, h.out, !read, 0); break;
    case K::T8:
    case K::T10:
    // A deleted leaf is named by path and operation node alone, with no value. For heartbeat "5",
    // a merge expects "5000" with the operation node, a delete expects no value with the operation
    // node, and a read expects "5000" without it.
    case K::T12: each(CFG, del ? std::nullopt : std::optional<std::string>(h.out), !read, 0); break;
    case K::T9:
    case K::T11:
        // State leaves are written only when reading. In an edit or a delete the handler must
        // return without an add.
        if (read) each(CFG, h.out, false, 0);
        break;
    case K::T14List:
        if (read) each(CFG, std::nullopt, false, 1); // no address in the walk: both families
        break;
    case K::T14Leaf:
        // As with T14List, the walk holds no address to choose a family by, so both targets are
        // expected, in the row's own order.
        if (read) each(CFG, h.out, false, 0);
        break;
    case K::T15:
        // This kind goes through a different service, which takes one joined component path, so
        // only targets[0] is used and no operation node or list flag is expected.
        if (read) e.push_back({"yfw_map_add_leaf_from_xpath", h.targets[0], PRIV, h.out, false, 0});
        break;
    // T6 and T13 reach this branch: neither may place anything, and T13 also reports an error,
    // which the calling test checks.
    default: break;
    }
    return e;
}

// Lists only the records written under the handler's own name; those of a callee are checked
// separately. The first group writes no Start at all. T2 and T4 share the "No subtrees" text for
// count 0 but differ otherwise: with subtrees T2 reports a mapping done and T4 reports none.
std::vector<std::string> expected_messages(const HRow &h, unsigned count) {
    switch (h.k) {
    case K::T12:
    case K::T13:
    case K::T14Leaf: return {};
    case K::T2:
    case K::T3: return {"TRC Start", count ? "TRC Mapping done for this node" : "TRC No subtrees"};
    case K::T4: return {"TRC Start", count ? "TRC No mapping done for this node" : "TRC No subtrees"};
    default: return {"TRC Start"};
    }
}

// Builds a single node without children, because the subtree count is passed to the handler
// separately. Reads get the merge operation too, so a read must ignore it. Leaf kinds carry the
// row's input value.
yfwsim::Tree input_node(const HRow &h, Class c) {
    Node n = is_container(h.k) || h.k == K::Mapper || h.k == K::Filter || h.k == K::T6 || h.k == K::T14List
                 ? node(h.tag)
                 : leaf(h.tag, h.in);
    n.op(c == Class::Delete ? YFW_OP_DELETE : YFW_OP_MERGE);
    return build(Model::OpenConfig, n);
}

// The count is dropped for list and leaf handlers, whose signature has no place for it.
ymap_status call(const HRow &h, yfw_map_ctx ctx, const yfw_datatree *in, unsigned count, yfw_datatree *out) {
    return h.cont ? h.cont(ctx, in, count, out) : h.node(ctx, in, out);
}

const char *class_name(Class c) { return c == Class::Read ? "read" : c == Class::Edit ? "edit" : "edit-delete"; }

} // namespace

TEST(OcHandlers, TableNamesEveryHandlerOnce) {
    std::set<std::string> declared;
// One macro for each node kind that YMAP_OC_NODES passes to YMAP_T_COLLECT, which selects it by
// token pasting. State containers share the cont_ prefix and key leaves share leaf_. A kind with
// no macro here breaks the build rather than being skipped.
#define YMAP_T_NAME_CONTAINER(s) PFX "cont_" #s
#define YMAP_T_NAME_STATE_CONTAINER(s) PFX "cont_" #s
#define YMAP_T_NAME_LIST(s) PFX "list_" #s
#define YMAP_T_NAME_KEY_LEAF(s) PFX "leaf_" #s
#define YMAP_T_NAME_LEAF(s) PFX "leaf_" #s
#define YMAP_T_COLLECT(kind, s) declared.insert(YMAP_T_NAME_##kind(s));
    YMAP_OC_NODES(YMAP_T_COLLECT)
    std::set<std::string> tested;
    // The result of insert is checked because a set would silently swallow a row entered twice,
    // and the comparison below would still pass.
    for (const HRow &h : rows()) EXPECT_TRUE(tested.insert(h.name).second) << h.name;
    EXPECT_EQ(tested, declared);
    // Catches a handler dropped from both the declaration list and the table, which the set
    // comparison cannot see. Change the number when handlers are added or removed.
    EXPECT_EQ(rows().size(), 84u);
}

// Every row in every request class: target path, namespace, value, operation
// node and list flag of each add, the status, and the handler's own records.
TEST(OcHandlers, EveryRowMapsByItsTemplateInEachRequestClass) {
    for (const HRow &h : rows()) {
        for (Class c : {Class::Read, Class::Edit, Class::Delete}) {
            // Two request types for each class and two counts for each container make 12 calls for
            // a container row and 6 for a list or leaf row.
            for (uint32_t type : c == Class::Read ? std::vector<uint32_t>{0, 10} : std::vector<uint32_t>{1, 2}) {
                for (unsigned count : is_container(h.k) ? std::vector<unsigned>{0, h.k == K::T4 ? 2u : 1u}
                                                        : std::vector<unsigned>{0}) {
                    SCOPED_TRACE(std::string(h.name) + " " + class_name(c) + " type " + std::to_string(type) +
                                 " count " + std::to_string(count));
                    Tree t = input_node(h, c);
                    Request r(type);
                    // Both sinks are turned on so that the records checked below are produced. The
                    // tree and the request are new for each call, so nothing carries over from the
                    // previous combination.
                    r.lstrace(true).debug_level(3);
                    const ymap_status st = call(h, r.ctx(), t.root(), count, r.out());

                    const std::vector<Expected> want = expected_adds(h, c, count);
                    const auto &got = r.adds();
                    // This must be an ASSERT, since the loop indexes got by the size of want. It
                    // also ends the whole test at the first wrong count, leaving later rows
                    // unchecked.
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t i = 0; i < want.size(); ++i) {
                        EXPECT_EQ(got[i].service, want[i].service) << i;
                        EXPECT_EQ(got[i].path, want[i].path) << i;
                        EXPECT_EQ(got[i].ns, want[i].ns) << i;
                        EXPECT_EQ(got[i].value, want[i].value) << i;
                        // Compares pointers, not content: the handler must hand on the very node
                        // it was given.
                        EXPECT_EQ(got[i].op_node, want[i].op_in ? t.root() : nullptr) << i;
                        EXPECT_EQ(got[i].list_flag, want[i].list_flag) << i;
                        EXPECT_EQ(got[i].marker, 0u) << i;
                    }
                    // Unsupported leaves fail in every class, reads included, and leave the node's
                    // tag and one error position behind. Other kinds must leave both empty.
                    if (h.k == K::T13) {
                        EXPECT_EQ(st, YMAP_ERR_UNSUPPORTED);
                        EXPECT_EQ(r.error_tag(), std::optional<std::string>(h.tag));
                        EXPECT_EQ(r.error_positions().size(), 1u);
                    } else {
                        // A handler returns the status of its last add, or 0 when it made none.
                        // With two targets, the status of the first add does not show in the
                        // result.
                        EXPECT_EQ(st, got.empty() ? 0u : got.back().status);
                        EXPECT_EQ(r.error_tag(), std::nullopt);
                        EXPECT_TRUE(r.error_positions().empty());
                    }
                    EXPECT_EQ(messages(r, h.name), expected_messages(h, count));
                    if (h.callee) {
                        EXPECT_EQ(messages(r, h.callee), (std::vector<std::string>{"TRC Start", "TRC End"}));
                    }
                }
            }
        }
    }
}

// Each handler owns its filter slots: the "Start" records of two handlers never share one.
TEST(OcHandlers, EachHandlerHasItsOwnFilterSlots) {
    // Keyed by slot address and kept across requests, so two handlers that use one slot collide
    // even though each runs in its own request.
    std::map<uint32_t *, std::string> owner;
    for (const HRow &h : rows()) {
        if (expected_messages(h, 0).empty()) continue;
        Tree t = input_node(h, Class::Edit);
        Request r(1);
        r.debug_level(3);
        call(h, r.ctx(), t.root(), 0, r.out());
        ASSERT_FALSE(r.records().empty()) << h.name;
        const Record &start = r.records().front();
        // The first record has to be the handler's own Start; otherwise the slot taken below could
        // belong to a callee.
        ASSERT_EQ(start.format, "TRC: YFW: ctx=%p,Start") << h.name;
        // emplace leaves an existing entry alone, so on a collision it->second still names the
        // handler that claimed the slot first.
        auto [it, fresh] = owner.emplace(start.slot, h.name);
        EXPECT_TRUE(fresh) << h.name << " shares its slot with " << it->second;
        EXPECT_EQ(*start.slot, 0xFFFFFFFFu) << h.name;
    }
}

TEST(OcHandlers, NullArgumentsAreRefusedWithoutEnd) {
    for (const HRow &h : rows()) {
        if (h.k == K::T14Leaf) continue; // no argument check of their own
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string(h.name) + (which ? " null out" : " null in"));
            Tree t = input_node(h, Class::Edit);
            Request r(1);
            r.lstrace(true);
            const ymap_status st = call(h, r.ctx(), which ? t.root() : nullptr, 1, which ? nullptr : r.out());
            EXPECT_EQ(st, YMAP_ERR_INVALID);
            // Start comes before the argument check, so it is expected first for handlers that
            // write one. T12 and T13 rows give the error alone. T13 must also return the
            // invalid-argument status and set no error tag, which means its arguments are checked
            // before the leaf is refused as unsupported.
            std::vector<std::string> want = {"ERR Invalid arguments passed!"};
            if (!expected_messages(h, 1).empty()) want.insert(want.begin(), "TRC Start");
            EXPECT_EQ(messages(r, h.name), want);
            EXPECT_EQ(r.error_positions().size(), 1u);
            EXPECT_TRUE(r.adds().empty());
            EXPECT_EQ(r.error_tag(), std::nullopt);
        }
    }
}

TEST(OcHandlers, NothingIsTracedWithBothSinksOff) {
    for (const HRow &h : rows()) {
        Tree t = input_node(h, Class::Read);
        Request r(10);
        r.lstrace(false).debug_level(-1);
        // Taken just before the call, so the check depends only on this handler and not on traces
        // written earlier in the run.
        const uint32_t index = trace_index();
        const ymap_status st = call(h, r.ctx(), t.root(), 0, r.out());
        EXPECT_TRUE(r.records().empty()) << h.name;
        EXPECT_EQ(trace_index(), index) << h.name;
        // Turning tracing off must not change the result: the status follows the same rule as in
        // the traced runs.
        EXPECT_EQ(st, h.k == K::T13 ? YMAP_ERR_UNSUPPORTED : r.adds().empty() ? 0u : r.adds().back().status) << h.name;
    }
}

// The two-path container adds the IPv6 container first; only the second add's status counts.
TEST(OcHandlers, DestinationsContainerAddsBothFamiliesAndReturnsTheSecondStatus) {
    const std::string v6 = DG "/ipv6-destinations", v4 = DG "/ipv4-destinations";
    // Each case gives the two adds different statuses, so the result shows which one was returned.
    // In the first case the IPv6 error is lost and the skip status comes back; in the last the
    // call returns 0 although the first add failed.
    const struct {
        ymap_status first, second;
    } cases[] = {{ERR_SCRIPTED, YMAP_STATUS_SKIP}, {YMAP_STATUS_SKIP, ERR_SCRIPTED}, {ERR_SCRIPTED, 0}};
    for (const auto &c : cases) {
        Tree t = build(Model::OpenConfig, node("destinations").op(YFW_OP_MERGE));
        Request r(1);
        if (c.first) r.answer_add(v6, c.first);
        if (c.second) r.answer_add(v4, c.second);
        else r.answer_add(v4, 0); // placement itself is not the subject here
        // The count of 1 is needed: in a merge, a T3 container with count 0 makes no add, and
        // there would be nothing to compare.
        const ymap_status st = YMAP_OC_CONT(lvla_telemetrysystem_destinationgroup_destinations)(r.ctx(), t.root(), 1, r.out());
        ASSERT_EQ(r.adds().size(), 2u);
        EXPECT_EQ(r.adds()[0].path, v6);
        EXPECT_EQ(r.adds()[1].path, v4);
        EXPECT_EQ(st, c.second);
    }
}

// Converter leaves call their converter only when its text is used: never for
// a deleted configuration leaf, never for a state leaf in an edit.
TEST(OcHandlers, ConverterIsCalledOnlyWhereItsResultIsWritten) {
    const char *conv = "openconfig_telemetry_convert_qos_to_low";
    // Types 0 and 10 are reads and 1 is an edit. The configuration leaf converts in reads and
    // merges; the state leaf converts in reads only.
    const struct {
        ymap_node_fn fn;
        uint32_t type, op;
        bool called;
    } cases[] = {
        {YMAP_OC_LEAF(lvla_telemetrysystem_config_originatedqosmarking), 0, YFW_OP_MERGE, true},
        {YMAP_OC_LEAF(lvla_telemetrysystem_config_originatedqosmarking), 1, YFW_OP_MERGE, true},
        {YMAP_OC_LEAF(lvla_telemetrysystem_config_originatedqosmarking), 1, YFW_OP_DELETE, false},
        {YMAP_OC_LEAF(lvla_telemetrysystem_state_originatedqosmarking), 10, YFW_OP_MERGE, true},
        {YMAP_OC_LEAF(lvla_telemetrysystem_state_originatedqosmarking), 1, YFW_OP_MERGE, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " op " + std::to_string(c.op));
        Tree t = build(Model::OpenConfig, leaf("originated-qos-marking", "10").op(c.op));
        Request r(c.type);
        // The converter is detected by its trace records, so tracing must be on. With it off, the
        // cases that expect a call would see an empty list and fail.
        r.lstrace(true);
        c.fn(r.ctx(), t.root(), r.out());
        const std::vector<std::string> want =
            c.called ? std::vector<std::string>{"TRC Start", "TRC qos: 10", "TRC End"} : std::vector<std::string>{};
        EXPECT_EQ(messages(r, conv), want);
    }
}

// Whole walk positions through the stand-in: the output tree the handlers build.
TEST(OcHandlers, SensorGroupMergeBuildsTheNativeGroup) {
    Tree t = build(Model::OpenConfig,
                   node("telemetry-system",
                        {node("sensor-groups",
                              {node("sensor-group", {leaf("sensor-group-id", "G1"), node("config", {leaf("sensor-group-id", "G1")}),
                                                     node("sensor-paths", {node("sensor-path", {leaf("path", "P"),
                                                                                                node("config", {leaf("path", "P")})})})})})})
                       .op(YFW_OP_MERGE));
    Request r(1);
    r.attach_input(t);
    // The walk has to follow the handlers: each container or list entry is entered before the
    // handlers at or below it are called. Leaves are not entered.
    octest::Walk w(r);
    yfw_map_ctx c = r.ctx();
    yfw_datatree *o = r.out();
    const std::string sg = "/telemetry-system/sensor-groups/sensor-group";
    auto at = [&](const std::string &x) { return octest::at(t, x); };

    w.enter(at("/telemetry-system"), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem)(c, at("/telemetry-system"), 1, o), 0u);
    w.enter(at("/telemetry-system/sensor-groups"), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_sensorgroups)(c, at("/telemetry-system/sensor-groups"), 1, o), 0u);
    w.enter(at(sg), 2, sg.c_str());
    EXPECT_EQ(YMAP_OC_LIST(lvla_telemetrysystem_sensorgroups_sensorgroup)(c, at(sg), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_sensorgroup_sensorgroupid)(c, at(sg + "/sensor-group-id"), o), 0u);
    w.enter(at(sg + "/config"), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_sensorgroup_config)(c, at(sg + "/config"), 1, o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_sensorgroupid)(c, at(sg + "/config/sensor-group-id"), o), 0u);
    // Leaves config so that sensor-paths is entered as its sibling under sensor-group, not as its
    // child.
    w.leave();
    const std::string sp = sg + "/sensor-paths/sensor-path";
    w.enter(at(sg + "/sensor-paths"), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_sensorgroup_sensorpaths)(c, at(sg + "/sensor-paths"), 1, o), 0u);
    w.enter(at(sp), 2, sp.c_str());
    EXPECT_EQ(YMAP_OC_LIST(lvla_telemetrysystem_sensorpaths_sensorpath)(c, at(sp), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_sensorpath_path)(c, at(sp + "/path"), o), 0u);
    w.enter(at(sp + "/config"), 1);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_path)(c, at(sp + "/config/path"), o), 0u);

    // The config containers leave no trace in the output. G1 and P are each added twice to the
    // same native path, by the key leaf and by the config leaf, yet each appears once, so a
    // repeated add must not create a second leaf or entry.
    EXPECT_EQ(r.output_text(), "telemetry-model-driven\n"
                               "  sensor-groups\n"
                               "    sensor-group [entry]\n"
                               "      sensor-group-identifier = \"G1\" [key]\n"
                               "      sensor-paths\n"
                               "        sensor-path [entry]\n"
                               "          telemetry-sensor-path = \"P\" [key]\n");
    EXPECT_TRUE(r.faults().empty());
}

// The persistent subscription of a merge: exactly these adds, in this order.
TEST(OcHandlers, PersistentSubscriptionMergeMakesTheNativeAdds) {
    Tree t = build(Model::OpenConfig,
                   node("persistent-subscription",
                        {leaf("name", "S"), node("config", {leaf("name", "S"), leaf("originated-qos-marking", "10")}),
                         node("sensor-profiles",
                              {node("sensor-profile",
                                    {leaf("sensor-group", "G"),
                                     node("config", {leaf("sensor-group", "G"), leaf("sample-interval", "1000"),
                                                     leaf("heartbeat-interval", "5")})})})})
                       .op(YFW_OP_MERGE));
    // The input tree above starts at the list entry, so the two containers over it come from this
    // small second tree. It must outlive the walk, which holds pointers into it.
    Tree top = build(Model::OpenConfig, node("subscriptions", {node("persistent-subscriptions")}));
    const yfw_datatree *subs = top.root();
    Request r(1);
    r.attach_input(t);
    octest::Walk w(r);
    yfw_map_ctx c = r.ctx();
    yfw_datatree *o = r.out();
    auto at = [&](const std::string &x) { return octest::at(t, "/persistent-subscription" + x); };
    const char *ps = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription";
    const std::string pr = std::string(ps) + "/sensor-profiles/sensor-profile";
    w.enter(subs, 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_subscriptions)(c, subs, 1, o), 0u);
    w.enter(&subs->subtrees[0], 1);
    // Called with one subtree in a merge, so it returns 0 without an add, although its table row
    // names a native target for deletes.
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_subscriptions_persistentsubscriptions)(c, &subs->subtrees[0], 1, o), 0u);
    w.enter(at(""), 2, ps);
    EXPECT_EQ(YMAP_OC_LIST(lvla_telemetrysystem_persistentsubscriptions_persistentsubscription)(c, at(""), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_persistentsubscription_name)(c, at("/name"), o), 0u);
    w.enter(at("/config"), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_persistentsubscription_config)(c, at("/config"), 2, o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_name)(c, at("/config/name"), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_originatedqosmarking)(c, at("/config/originated-qos-marking"), o), 0u);
    w.leave();
    w.enter(at("/sensor-profiles"), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_persistentsubscription_sensorprofiles)(c, at("/sensor-profiles"), 1, o), 0u);
    w.enter(at("/sensor-profiles/sensor-profile"), 2, pr.c_str());
    EXPECT_EQ(YMAP_OC_LIST(lvla_telemetrysystem_sensorprofiles_sensorprofile)(c, at("/sensor-profiles/sensor-profile"), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_sensorprofile_sensorgroup)(c, at("/sensor-profiles/sensor-profile/sensor-group"), o), 0u);
    const std::string cfg = "/sensor-profiles/sensor-profile/config";
    w.enter(at(cfg), 1);
    EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_sensorprofile_config)(c, at(cfg), 3, o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_sensorgroup)(c, at(cfg + "/sensor-group"), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_sampleinterval)(c, at(cfg + "/sample-interval"), o), 0u);
    EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_config_heartbeatinterval)(c, at(cfg + "/heartbeat-interval"), o), 0u);

    // Fourteen handler calls give these eleven adds, because the three pass-through containers add
    // nothing. Both identifiers appear twice, once from the key leaf and once from the config
    // leaf. In a merge only the leaves carry the operation node, and only the two list entries
    // have list flag 1.
    struct A {
        const char *path;
        const char *value;
        bool op_in;
        uint32_t list_flag;
    } want[] = {
        {TMD "/subscriptions", nullptr, false, 0},
        {SUB, nullptr, false, 1},
        {SUB "/subscription-identifier", "S", true, 0},
        {SUB "/subscription-identifier", "S", true, 0},
        {SUB "/source-qos-marking", "af11", true, 0},
        {SUB "/sensor-profiles", nullptr, false, 0},
        {PRF, nullptr, false, 1},
        {PRF "/sensorgroupid", "G", true, 0},
        {PRF "/sensorgroupid", "G", true, 0},
        {PRF "/sample-interval", "1000", true, 0},
        {PRF "/heartbeat-interval", "5000", true, 0},
    };
    // Stops before the loop can index past the journal, and prints the journal to show which add
    // is missing or extra.
    ASSERT_EQ(r.adds().size(), std::size(want)) << r.journal_text();
    for (size_t i = 0; i < std::size(want); ++i) {
        const Add &a = r.adds()[i];
        EXPECT_EQ(a.path, want[i].path) << i;
        EXPECT_EQ(a.value, want[i].value ? std::optional<std::string>(want[i].value) : std::nullopt) << i;
        // Checks only that an operation node is present; that it is the handler's own input node
        // is checked in the table-driven test.
        EXPECT_EQ(a.op_node != nullptr, want[i].op_in) << i;
        EXPECT_EQ(a.list_flag, want[i].list_flag) << i;
        EXPECT_EQ(a.status, 0u) << i << " " << a.path;
    }
    EXPECT_TRUE(r.faults().empty());
}

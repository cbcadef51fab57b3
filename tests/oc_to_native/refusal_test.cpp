// What the OpenConfig walk refuses or passes over: unsupported, read-only and
// foreign children, malformed trees, list-key errors, null arguments; and the
// records it leaves (none at all with both sinks off).
#include "oc_fixture.h"

using namespace octest;

namespace {

const char *const kSgList = "lvla_telemetrysystem_sensorgroups_sensorgroup";

// One request through the root: its status, error tag, one record that must be
// there (once) and one that must not.
struct ChildCase {
    const char *name;
    uint32_t type;
    const char *tree;
    ymap_status status;
    const char *error_tag;  // null: none stored
    std::string record;     // "" for none
    std::string absent;     // "" for none
};

class OcChildren : public ::testing::TestWithParam<ChildCase> {};

TEST_P(OcChildren, Dispatch) {
    const ChildCase &c = GetParam();
    Tree in = oc_tree(c.tree);
    const std::vector<Book> before = snapshot(in);
    Request r(c.type);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), c.status) << r.journal_text();
    EXPECT_EQ(r.error_tag(), c.error_tag ? std::optional<std::string>(c.error_tag) : std::nullopt);
    const std::vector<std::string> t = trace_lines(r);
    if (!c.record.empty()) {
        EXPECT_EQ(count_of(t, c.record), 1u) << c.record;
    }
    if (!c.absent.empty()) {
        EXPECT_EQ(count_of(t, c.absent), 0u) << c.absent;
    }
    EXPECT_EQ(snapshot(in), before);
    expect_walk_state_clear(r);
}

const char *const kBogusUnderSubscriptions = R"(telemetry-system
  subscriptions
    bogus
    dynamic-subscriptions
)";
const char *const kBogusInEntry = R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      bogus
      config
)";
const char *const kStateInEntry = R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      state
        sensor-group-id = "G1"
)";
const char *const kForeignInContainer = R"(telemetry-system
  sensor-groups
    extra ns=urn:example:telemetry-augment
    sensor-group
      sensor-group-id = "G1"
)";
const char *const kForeignInEntry = R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      extra = "1" ns=urn:example:telemetry-augment
      config
        sensor-group-id = "G1"
)";

// A child without namespace is not one of the model's own: it goes to the
// augment handler like a foreign one.
const char *const kNullNsInContainer = R"(telemetry-system
  sensor-groups
    extra ns=-
    sensor-group
      sensor-group-id = "G1"
)";
const char *const kNullNsInEntry = R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      extra = "1" ns=-
      config
        sensor-group-id = "G1"
)";

const std::string kUnsupportedSubs =
    "lvla_telemetrysystem_subscriptions: Unsupported tag `bogus` is specified in the request.";
const std::string kUnsupportedEntry = std::string(kSgList) + ": Unsupported tag `bogus`is specified in the request.";
const std::string kUnsupportedState = std::string(kSgList) + ": Unsupported tag `state`is specified in the request.";

INSTANTIATE_TEST_SUITE_P(
    Children, OcChildren,
    ::testing::Values(
        ChildCase{"unsupported_in_container_edit", 1, kBogusUnderSubscriptions, YMAP_ERR_UNSUPPORTED, "bogus",
                  kUnsupportedSubs, "lvla_telemetrysystem_subscriptions_dynamicsubscriptions: Start"},
        ChildCase{"unsupported_in_container_read", 0, kBogusUnderSubscriptions, 0, nullptr, kUnsupportedSubs, ""},
        ChildCase{"unsupported_in_entry_edit", 2, kBogusInEntry, YMAP_ERR_UNSUPPORTED, "bogus", kUnsupportedEntry,
                  "lvla_telemetrysystem_sensorgroup_config: Start"},
        ChildCase{"unsupported_in_entry_read", 10, kBogusInEntry, 0, nullptr, kUnsupportedEntry, ""},
        ChildCase{"read_only_child_in_edit", 1, kStateInEntry, YMAP_ERR_UNSUPPORTED, "state", kUnsupportedState,
                  "lvla_telemetrysystem_sensorgroup_state: Start"},
        ChildCase{"read_only_child_in_read_config", 0, kStateInEntry, 0, nullptr, kUnsupportedState,
                  "lvla_telemetrysystem_sensorgroup_state: Start"},
        ChildCase{"read_only_child_in_read_all", 10, kStateInEntry, 0, nullptr,
                  "lvla_telemetrysystem_sensorgroup_state: Start", kUnsupportedState},
        ChildCase{"read_only_list_in_edit", 1, R"(telemetry-system
  subscriptions
    dynamic-subscriptions
      dynamic-subscription
        id = "D1"
)",
                  YMAP_ERR_UNSUPPORTED, "dynamic-subscription",
                  "lvla_telemetrysystem_subscriptions_dynamicsubscriptions: Unsupported tag `dynamic-subscription` is "
                  "specified in the request.",
                  "lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription: Start"},
        ChildCase{"foreign_in_container_edit", 1, kForeignInContainer, YMAP_ERR_AUGMENT, "extra", "",
                  std::string(kSgList) + ": Start"},
        ChildCase{"foreign_in_container_read", 0, kForeignInContainer, 0, nullptr, std::string(kSgList) + ": End", ""},
        ChildCase{"foreign_in_entry_edit", 1, kForeignInEntry, YMAP_ERR_AUGMENT, "extra", "",
                  "lvla_telemetrysystem_sensorgroup_config: Start"},
        ChildCase{"foreign_in_entry_read", 0, kForeignInEntry, 0, nullptr,
                  "lvla_telemetrysystem_sensorgroup_config: End", ""},
        ChildCase{"null_ns_in_container_edit", 1, kNullNsInContainer, YMAP_ERR_AUGMENT, "extra", "",
                  std::string(kSgList) + ": Start"},
        ChildCase{"null_ns_in_entry_edit", 1, kNullNsInEntry, YMAP_ERR_AUGMENT, "extra", "",
                  "lvla_telemetrysystem_sensorgroup_config: Start"},
        ChildCase{"null_ns_in_entry_read", 0, kNullNsInEntry, 0, nullptr, "lvla_telemetrysystem_sensorgroup_config: End",
                  std::string(kSgList) + ": Unsupported tag `extra`is specified in the request."},
        ChildCase{"null_tag_in_container", 0, R"(telemetry-system
  sensor-groups
    <null>
    sensor-group
      sensor-group-id = "G1"
)",
                  YMAP_ERR_NO_SUBTREE, nullptr, "lvla_telemetrysystem_sensorgroups: Tag name is not available!",
                  std::string(kSgList) + ": Start"},
        ChildCase{"null_tag_in_entry", 1, R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      <null>
      config
)",
                  YMAP_ERR_NO_SUBTREE, nullptr, std::string(kSgList) + ": Tag name is not available!",
                  "lvla_telemetrysystem_sensorgroup_config: Start"},
        ChildCase{"announced_children_missing_in_container", 1, R"(telemetry-system
  sensor-groups [null-subtrees] count=2
)",
                  YMAP_ERR_NO_SUBTREE, nullptr, "lvla_telemetrysystem_sensorgroups: Failed to get subtrees!",
                  "cont_lvla_telemetrysystem_sensorgroups: Start"},
        ChildCase{"announced_children_missing_in_entry", 0, R"(telemetry-system
  sensor-groups
    sensor-group [null-subtrees] count=2
)",
                  YMAP_ERR_NO_SUBTREE, nullptr, std::string(kSgList) + ": Failed to get subtrees!",
                  "list_lvla_telemetrysystem_sensorgroups_sensorgroup: Start"}),
    [](const auto &info) { return std::string(info.param.name); });

// List keys: counted, valued, never deleted.
struct KeyCase {
    const char *name;
    uint32_t type;
    std::string tree;
    ymap_status status;
    const char *error_tag;
    std::string record;  // expected `times` times
    size_t times;
};

std::string sensor_group_with_keys(int copies, bool valued) {
    std::string t = "telemetry-system\n  sensor-groups\n    sensor-group\n";
    for (int i = 0; i < copies; ++i) t += valued ? "      sensor-group-id = \"G1\"\n" : "      sensor-group-id\n";
    return t + (valued ? "      config\n        sensor-group-id = \"G1\"\n" : "      config\n");
}

const char *const kDestination = R"(telemetry-system
  destination-groups
    destination-group
      group-id = "D"
      destinations
        destination
          destination-address = "192.0.2.1"
)";

class OcKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(OcKeys, Check) {
    const KeyCase &c = GetParam();
    Tree in = oc_tree(c.tree);
    Request r(c.type);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), c.status) << r.journal_text();
    EXPECT_EQ(r.error_tag(), c.error_tag ? std::optional<std::string>(c.error_tag) : std::nullopt);
    if (!c.record.empty()) {
        EXPECT_EQ(count_of(trace_lines(r), c.record), c.times) << c.record;
    }
    expect_walk_state_clear(r);
}

const std::string kKeyError = std::string(kSgList) + ": List key node error.";
const std::string kNoKeys = std::string(kSgList) + ": No keys specified with a list node.";

INSTANTIATE_TEST_SUITE_P(
    Keys, OcKeys,
    ::testing::Values(
        KeyCase{"missing_in_edit", 1, sensor_group_with_keys(0, true), YMAP_ERR_LIST_KEY, "sensor-group-id", kKeyError, 1},
        KeyCase{"missing_in_read", 0, sensor_group_with_keys(0, true), 0, nullptr, kKeyError, 0},
        KeyCase{"once_in_edit", 1, sensor_group_with_keys(1, true), 0, nullptr, kKeyError, 0},
        KeyCase{"twice_in_edit", 1, sensor_group_with_keys(2, true), YMAP_ERR_LIST_KEY, "sensor-group-id", kKeyError, 1},
        KeyCase{"twice_in_read", 0, sensor_group_with_keys(2, true), YMAP_ERR_LIST_KEY, "sensor-group-id", kKeyError, 1},
        KeyCase{"without_value_in_edit", 8, sensor_group_with_keys(1, false), YMAP_ERR_LIST_KEY, "sensor-group-id",
                kKeyError, 1},
        KeyCase{"without_value_in_read", 0, sensor_group_with_keys(1, false), 0, nullptr, kKeyError, 0},
        // A count that wrapped at 256 would see no key at all and accept the entry.
        KeyCase{"256_copies_in_read", 0, sensor_group_with_keys(256, true), YMAP_ERR_LIST_KEY, "sensor-group-id",
                kKeyError, 1},
        KeyCase{"256_copies_in_edit", 15, sensor_group_with_keys(256, true), YMAP_ERR_LIST_KEY, "sensor-group-id",
                kKeyError, 1},
        KeyCase{"no_children_in_strict_edit", 1, "telemetry-system\n  sensor-groups\n    sensor-group\n",
                YMAP_ERR_NO_SUBTREE, nullptr, kNoKeys, 2},
        KeyCase{"no_children_in_other_edit", 2, "telemetry-system\n  sensor-groups\n    sensor-group\n", 0, nullptr,
                kNoKeys, 1},
        KeyCase{"key_with_delete", 1,
                "telemetry-system\n  sensor-groups\n    sensor-group\n      sensor-group-id = \"G1\" @delete\n",
                YMAP_ERR_KEY_DELETE, nullptr,
                std::string(kSgList) + ": The key node should not have delete operation.", 1},
        KeyCase{"one_of_two_keys", 1, kDestination, YMAP_ERR_LIST_KEY, "destination-address destination-port",
                "lvla_telemetrysystem_destinations_destination: List key node error.", 1},
        // Two key leaves that name the same key do not make a complete key.
        KeyCase{"same_key_twice_of_two", 1, std::string(kDestination) + "          destination-address = \"192.0.2.2\"\n",
                YMAP_ERR_LIST_KEY, "destination-address destination-port",
                "lvla_telemetrysystem_destinations_destination: List key node error.", 1},
        KeyCase{"same_key_twice_of_two_in_read", 0,
                std::string(kDestination) + "          destination-address = \"192.0.2.2\"\n", YMAP_ERR_LIST_KEY,
                "destination-address destination-port",
                "lvla_telemetrysystem_destinations_destination: List key node error.", 1},
        KeyCase{"both_keys", 1, std::string(kDestination) + "          destination-port = \"57500\"\n", 0, nullptr,
                "lvla_telemetrysystem_destinations_destination: List key node error.", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OcKeys, KeyDeleteRecordsTheErrorPositionOnly) {
    Tree in = oc_tree("telemetry-system\n  sensor-groups\n    sensor-group\n      sensor-group-id = \"G1\" @delete\n");
    Request r(1);
    EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_KEY_DELETE);
    EXPECT_EQ(r.error_positions(), (std::vector<std::string>{
                                       "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']"}));
    EXPECT_FALSE(r.error_tag());
}

// The records of a refused entry, in order, and nothing else.
TEST(OcKeys, RecordsOfARefusedEntry) {
    Tree in = oc_tree(sensor_group_with_keys(0, true));
    Request r(1);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_LIST_KEY);
    EXPECT_EQ(trace_lines(r), (std::vector<std::string>{
                                  "lvla_telemetrysystem: Start",
                                  "cont_lvla_telemetrysystem: Start",
                                  "lvla_telemetrysystem_sensorgroups: Start",
                                  "cont_lvla_telemetrysystem_sensorgroups: Start",
                                  "cont_lvla_telemetrysystem_sensorgroups: Mapping done for this node",
                                  "lvla_telemetrysystem_sensorgroups_sensorgroup: Start",
                                  "lvla_telemetrysystem_sensorgroups_sensorgroup: List key node error.",
                                  "lvla_telemetrysystem_sensorgroups_sensorgroup: End",
                                  "lvla_telemetrysystem_sensorgroups: End",
                                  "lvla_telemetrysystem: End",
                              }));
    EXPECT_EQ(r.error_positions().size(), 1u);
}

// The dynamic-subscription lists, called directly as the framework may.
TEST(OcReadOnlyList, DirectCalls) {
    const std::string parser = "lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription";
    struct Case {
        const char *name;
        uint32_t type;
        const char *tree;
        ymap_status status;
        const char *error_tag;
        std::string record;
        size_t times;
    } cases[] = {
        {"key_in_edit", 1, "dynamic-subscription\n  id = \"D1\"\n", YMAP_ERR_UNSUPPORTED, "id",
         parser + ": Unsupported tag `id`is specified in the request.", 1},
        {"no_children_in_edit", 1, "dynamic-subscription\n", YMAP_ERR_NO_SUBTREE, nullptr,
         parser + ": No keys specified with a list node.", 1},
        // Read whole: the unsupported state leaf stores the tag of the node handed down.
        {"no_children_in_read", 10, "dynamic-subscription\n", 0, "dynamic-subscription",
         parser + ": No keys specified with a list node.", 0},
        // A childless entry is read whole only with operational state: in type 0
        // no key-leaf parser runs, and a delete never walks it.
        {"no_children_in_read_config", 0, "dynamic-subscription\n", 0, nullptr,
         "lvla_telemetrysystem_dynamicsubscription_id: Start", 0},
        {"no_children_in_read_all", 10, "dynamic-subscription\n", 0, "dynamic-subscription",
         "lvla_telemetrysystem_dynamicsubscription_id: Start", 1},
        {"deleted_without_children_in_other_edit", 2, "dynamic-subscription @delete\n", 0, nullptr,
         "lvla_telemetrysystem_dynamicsubscription_id: Start", 0},
        // Announced children that are not there are refused here too.
        {"announced_children_missing_in_read", 10, "dynamic-subscription [null-subtrees] count=2\n",
         YMAP_ERR_NO_SUBTREE, nullptr, parser + ": Failed to get subtrees!", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree in = oc_tree(c.tree);
        Request r(c.type);
        r.lstrace(true);
        EXPECT_EQ(call(r, parser, in.root()), c.status) << r.journal_text();
        EXPECT_EQ(r.error_tag(), c.error_tag ? std::optional<std::string>(c.error_tag) : std::nullopt);
        EXPECT_EQ(count_of(trace_lines(r), c.record), c.times);
        EXPECT_EQ(r.hierarchy_depth(), 0u);
    }
}

// Null input or output: the one error record, the error position, no "End".
TEST(OcContract, NullArguments) {
    const struct {
        const char *suffix;
        bool announces_start;
    } functions[] = {
        {"lvla_telemetrysystem", true},                          // container
        {"lvla_telemetrysystem_sensorgroup_state", true},        // read-only container
        {"lvla_telemetrysystem_sensorgroups_sensorgroup", true}, // list entry
        {"lvla_telemetrysystem_sensorgroup_sensorgroupid", true}, // key leaf
        {"lvla_telemetrysystem_config_sensorgroupid", true},     // leaf
        {"lvla_telemetrysystem_sensorgroups_parse_augments", false},
    };
    Tree in = oc_tree("telemetry-system\n");
    for (const auto &f : functions) {
        for (const bool null_in : {true, false}) {
            SCOPED_TRACE(std::string(f.suffix) + (null_in ? " null input" : " null output"));
            Request r(1);
            r.lstrace(true).debug_level(3);
            EXPECT_EQ(call(r, f.suffix, null_in ? nullptr : in.root(), null_in), YMAP_ERR_INVALID);
            std::vector<std::string> want;
            if (f.announces_start) want.push_back(std::string(f.suffix) + ": Start");
            want.push_back(std::string(f.suffix) + ": Invalid arguments passed!");
            EXPECT_EQ(trace_lines(r), want);
            EXPECT_EQ(r.filter_formats().size(), want.size());
            EXPECT_EQ(r.error_positions().size(), 1u);
            EXPECT_FALSE(r.error_tag());
        }
    }
}

TEST(OcContractDeathTest, NullContextIsAsserted) {
    Tree in = oc_tree("telemetry-system\n");
    Request r(1);
    for (const char *suffix : {"lvla_telemetrysystem", "lvla_telemetrysystem_sensorgroups_sensorgroup",
                               "lvla_telemetrysystem_config_sensorgroupid"}) {
        std::string err;
        yfwsim::RootFn f = yfwsim::find_root(fn(suffix).c_str(), &err);
        ASSERT_NE(f, nullptr) << err;
        EXPECT_DEATH(f(nullptr, in.root(), r.out()), "\\(\\(void \\*\\)0\\) != ctx") << suffix;
    }
    yfwsim::RootFn aug = yfwsim::find_root(fn("lvla_telemetrysystem_parse_augments").c_str(), nullptr);
    ASSERT_NE(aug, nullptr);
    EXPECT_DEATH(aug(nullptr, nullptr, r.out()), "\\(\\(void \\*\\)0\\) != ctx");
}

const char *const kSmallEdit = R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      bogus
)";

// With both sinks off nothing is formatted and no trace index is taken; the
// request runs the same.
TEST(OcRecords, NothingWithBothSinksOff) {
    Tree quiet_in = oc_tree(kSmallEdit);
    Request quiet(1);
    const uint32_t index_before = yfwsim::trace_index();
    const ymap_status st = quiet.run(kRoot, quiet_in);
    EXPECT_TRUE(quiet.records().empty());
    EXPECT_EQ(yfwsim::trace_index(), index_before);
    EXPECT_TRUE(quiet.calls("_pemo_dt_log_filter_adv").empty());
    EXPECT_TRUE(quiet.calls("_lstrace").empty());

    Tree loud_in = oc_tree(kSmallEdit);
    Request loud(1);
    loud.lstrace(true).debug_level(3);
    EXPECT_EQ(loud.run(kRoot, loud_in), st);
    EXPECT_EQ(st, YMAP_ERR_UNSUPPORTED);
    EXPECT_FALSE(loud.records().empty());
    EXPECT_EQ(loud.output_text(), quiet.output_text());
    EXPECT_EQ(loud.error_tag(), quiet.error_tag());
}

// Each emitting site of each entry point has its own filter slot; the trace
// index grows by one per record.
TEST(OcRecords, OneSlotPerSiteAndEntryPoint) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      config
        sensor-group-id = "G1"
    sensor-group
      sensor-group-id = "G2"
  destination-groups
)");
    Request r(1);
    r.lstrace(true).debug_level(3);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    // Each record goes to the filter sink, then to the lightweight trace.
    const auto &recs = r.records();
    ASSERT_EQ(recs.size() % 2, 0u);
    std::map<std::string, uint32_t *> slot_of;  // "name:line" -> slot
    std::map<uint32_t *, std::string> site_of;
    uint32_t last_index = 0;
    for (size_t i = 0; i < recs.size(); i += 2) {
        ASSERT_NE(recs[i].sink, yfwsim::Sink::Lstrace);
        ASSERT_EQ(recs[i + 1].sink, yfwsim::Sink::Lstrace);
        EXPECT_EQ(recs[i + 1].mask, 0x10101000000ull);
        const std::string &t = recs[i + 1].text;
        const uint32_t index = uint32_t(std::stoul(t.substr(1)));
        if (i > 0) {
            EXPECT_EQ(index, last_index + 1);
        }
        last_index = index;
        const size_t name_at = t.find(": ") + 7;
        const std::string site = t.substr(name_at, t.find(' ', name_at) - name_at);  // name:line
        if (site.rfind(kPrefix, 0) != 0 || site.find("_cont_") != std::string::npos ||
            site.find("_list_") != std::string::npos || site.find("_leaf_") != std::string::npos)
            continue;  // node handlers and mappers are not this walk's sites
        auto [it, fresh] = slot_of.emplace(site, recs[i].slot);
        EXPECT_EQ(it->second, recs[i].slot) << site << " changed its slot";
        auto [jt, fresh_slot] = site_of.emplace(recs[i].slot, site);
        EXPECT_EQ(jt->second, site) << "slot shared by " << site << " and " << jt->second;
    }
    EXPECT_GE(slot_of.size(), 10u);
}

} // namespace

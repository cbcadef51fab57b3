// The list builders to OpenConfig, through the walk: keyed paths with quoted
// key literals, refused keys, failing lookups, xpath operations and stitches,
// and the entry contract of the walk's entry points.
#include <gtest/gtest.h>

#include "cfg_test_util.h"

using namespace cfgtest;

namespace {

// Schema path of the list, without keys. It serves twice: as the list_path expected in a stitch,
// and as the stem to which a key predicate is appended to address one entry.
const std::string kGroups = "/telemetry-system/sensor-groups/sensor-group";
const std::string kDestinations = "/telemetry-system/destination-groups/destination-group/destinations/destination";

// Native tree with just the sensor-groups container; the order of the entries is the order in
// which the walk meets them.
Node groups(std::vector<Node> entries) { return native_root({node("sensor-groups", std::move(entries))}); }

// One destination group with a single destination. The family ("ipv4" or "ipv6") picks both the
// container name and the kind of destination, so the two address families share this helper.
Node destination_group(const std::string &id, const std::string &family, const std::string &address,
                       const std::string &port) {
    return native_root({node("destination-groups",
                             {node("destination-group",
                                   {leaf("destination-id", id),
                                    node(family + "-destinations", {destination(family, address, port)})})})});
}

// Argument text of each stitch call, in call order. A call scripted to fail is recorded as well,
// so the size counts stitches attempted, not stitches that succeeded.
std::vector<std::string> stitched(const Request &r) {
    std::vector<std::string> out;
    for (const Call *c : r.calls("yfw_map_stitch_list_to_list")) out.push_back(c->args);
    return out;
}

// Key values become quoted literals: ' by default, " when the value holds a '.
TEST(CfgBuilders, KeysAreQuotedLiterals) {
    // The rows cover no quote, a ' inside, a " inside, and the characters [ ] = / that have a
    // meaning in a path. Only a ' changes the delimiter; brackets, equals signs and slashes stay
    // in the literal unescaped.
    const struct {
        std::string path, literal;
    } cases[] = {
        {"a/b", "'a/b'"},
        {"openconfig-interfaces:interfaces/interface[name='eth0']/state",
         "\"openconfig-interfaces:interfaces/interface[name='eth0']/state\""},
        {"openconfig-interfaces:interfaces/interface[name=\"eth0\"]/state",
         "'openconfig-interfaces:interfaces/interface[name=\"eth0\"]/state'"},
        {"x[a=b][c=d]/=/]", "'x[a=b][c=d]/=/]'"},
    };
    for (const auto &c : cases) {
        // One group with one path gives exactly two stitches, first the group and then its path,
        // which the comparison below relies on.
        Tree in = build(Model::NativeCfg, groups({sensor_group("G1", {c.path})}));
        Request r(YFW_REQ_READ_ALL);
        ASSERT_EQ(r.run(kRoot, in), 0u) << c.path;
        // The xpath of the nested entry starts at /sensor-paths, relative to its group, while its
        // list_path is the full schema path without keys. Both xpaths end in a slash.
        EXPECT_EQ(stitched(r),
                  (std::vector<std::string>{
                      "xpath=\"/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']/\" list_path=\"" +
                          kGroups + "\"",
                      "xpath=\"/sensor-paths/sensor-path[path=" + c.literal + "]/\" list_path=\"" + kGroups +
                          "/sensor-paths/sensor-path\""}))
            << c.path;
        // Reading back needs the absolute path with both predicates, and the literal must be
        // quoted exactly as the builder quoted it.
        const std::string entry = kGroups + "[sensor-group-id='G1']/sensor-paths/sensor-path[path=" + c.literal + "]";
        // The key value is expected in the list key itself and in the config and state leaves. It
        // is compared with the plain c.path, so the quotes may appear in the path only, never in a
        // value.
        for (const char *leaf_at : {"/path", "/config/path", "/state/path"})
            EXPECT_EQ(value_at(r, entry + leaf_at), c.path) << c.path << leaf_at;
    }
}

// A key with a ' separates the two spellings: the trace message shows the bare G'1, while the
// output path needs the literal "G'1". The second half checks which list names the builders copy
// and how often they clear their record.
TEST(CfgBuilders, ExistingParentIsTracedWithTheRawKey) {
    Tree in = build(Model::NativeCfg, groups({sensor_group("G'1", {"p"})}));
    Request r(YFW_REQ_READ_CONFIG);
    // Tracing has to be switched on before the run, since the Start, End and "already exists"
    // messages are what is compared.
    r.lstrace(true);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    EXPECT_EQ(messages_of(r, "ymap_sensorgrp_sensor_paths_to_hi"),
              (std::vector<std::string>{"Start", "List sensor-group[G'1] already exists", "End"}));
    EXPECT_EQ(value_at(r, kGroups + "[sensor-group-id=\"G'1\"]/sensor-paths/sensor-path[path='p']/config/path"), "p");

    // One subscription with a destination profile and a sensor profile, plus one destination group
    // with one IPv4 destination. That runs five builders: two for top-level entries and three for
    // nested ones.
    Tree d = build(Model::NativeCfg,
                   native_root({node("subscriptions",
                                     {node("subscription",
                                           {leaf("subscription-identifier", "S1"),
                                            node("destination-profiles",
                                                 {node("destination-profile", {leaf("destination-id", "D1")})}),
                                            node("sensor-profiles",
                                                 {node("sensor-profile", {leaf("sensorgroupid", "G1")})})})}),
                                node("destination-groups", {node("destination-group", {
                                                                leaf("destination-id", "D1"),
                                                                node("ipv4-destinations",
                                                                     {destination("ipv4", "192.0.2.1", "1")})})})}));
    Request q(YFW_REQ_READ_CONFIG);
    q.lstrace(true);
    ASSERT_EQ(q.run(kRoot, d), 0u);
    // One message from each of the two nested builders below S1, the destination profile's and the
    // sensor profile's; both find the entry that the subscription builder made before them.
    EXPECT_EQ(count_message(q, "List persistent-subscription[S1] already exists"), 2);
    EXPECT_EQ(messages_of(q, "ymap_destgrp_destination_ipv4_to_hi"),
              (std::vector<std::string>{"Start", "List destination-group[D1] already exists", "End"}));
    // The destination's parent record names the destination-group list; the
    // other nested builders leave it empty.
    std::vector<std::string> lists;
    // The size separates the copies into 1000-byte path fields from any other bounded copy. What
    // is left is in call order and starts with the name of the calling builder.
    for (const Call *c : q.calls("yfw_strncpy_s"))
        if (c->args.find("size=1000") != std::string::npos) lists.push_back(c->args);
    // Six copies from five builders: one list name each, and a second one from the IPv4
    // destination builder, which writes the parent's list before its own.
    EXPECT_EQ(lists,
              (std::vector<std::string>{
                  "\"ymap_persistent_sub_to_hi\" size=1000 "
                  "\"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription\"",
                  "\"ymap_persistent_dest_grp_to_hi\" size=1000 "
                  "\"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/"
                  "destination-groups/destination-group\"",
                  "\"ymap_persistent_sensor_prfl_to_hi\" size=1000 "
                  "\"/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/"
                  "sensor-profiles/sensor-profile\"",
                  "\"ymap_destinationgrp_to_hi\" size=1000 \"/telemetry-system/destination-groups/destination-group\"",
                  "\"ymap_destgrp_destination_ipv4_to_hi\" size=1000 "
                  "\"/telemetry-system/destination-groups/destination-group\"",
                  "\"ymap_destgrp_destination_ipv4_to_hi\" size=1000 \"" + kDestinations + "\""}));
    // Each of the five builders clears its record at the start, the three nested
    // ones again after their xpath operation.
    EXPECT_EQ(q.calls("memset_s").size(), 5u + 3u);
    // The size of the buffer and the number of bytes cleared are the same, so no clear may leave
    // part of a record with data from before.
    for (const Call *c : q.calls("memset_s")) EXPECT_EQ(c->args, "size=2576 n=2576");
}

TEST(CfgBuilders, IPv4AndIPv6DestinationsShareOneListKeyedByAddressAndPort) {
    Tree in = build(Model::NativeCfg,
                    native_root({node("destination-groups",
                                      {node("destination-group",
                                            {leaf("destination-id", "D1"),
                                             node("ipv6-destinations", {destination("ipv6", "2001:db8::1", "57500"),
                                                                        destination("ipv6", "::ffff:192.0.2.1", "57500")}),
                                             node("ipv4-destinations", {destination("ipv4", "192.0.2.1", "57500"),
                                                                        destination("ipv4", "192.0.2.1", "57501")})})})}));
    Request r(YFW_REQ_READ_CONFIG);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    const yfw_datatree *dests =
        r.output().find("/telemetry-system/destination-groups/destination-group[group-id='D1']/destinations");
    // Fatal, because the pointer is dereferenced on the next line.
    ASSERT_NE(dests, nullptr);
    // Four children exactly: nothing is merged, nothing is added twice, and the container holds no
    // other node.
    ASSERT_EQ(dests->subtree_count, 4u);
    const char *want[][2] = {
        {"2001:db8::1", "57500"}, {"::ffff:192.0.2.1", "57500"}, {"192.0.2.1", "57500"}, {"192.0.2.1", "57501"}};
    // Each entry is looked up by its two keys, so this loop does not depend on the order of the
    // entries; the stitch check after it covers the last one.
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string e = "/telemetry-system/destination-groups/destination-group[group-id='D1']/destinations/"
                              "destination[destination-address='" +
                              std::string(want[i][0]) + "'][destination-port='" + want[i][1] + "']";
        EXPECT_EQ(value_at(r, e + "/config/destination-address"), want[i][0]);
        EXPECT_EQ(value_at(r, e + "/config/destination-port"), want[i][1]);
    }
    // The IPv4 container comes last in the input, so its second destination is the last stitch.
    // Both keys stand in one xpath, address before port.
    EXPECT_EQ(stitched(r).back(),
              "xpath=\"/destinations/destination[destination-address='192.0.2.1'][destination-port='57501']/\" "
              "list_path=\"" + kDestinations + "\"");
}

// A key that holds both quote kinds cannot be written as a literal: the entry is
// refused with the native key leaf as error tag, nothing stitched or deleted.
TEST(CfgBuilders, KeyWithBothQuoteKindsIsRefused) {
    // A ' rules out the single-quoted form and the " rules out the double-quoted one, so neither
    // delimiter is left.
    const std::string both = "a'b\"c";
    const struct {
        Node tree;
        std::string tag;
        // Entries linked before the refusal. A refused top-level key leaves 0; a refused
        // destination leaves 1, its group; in the row with "p", both, "q" the group and p give 2,
        // and q is never reached because the error ends the walk.
        size_t stitches;
    } cases[] = {
        {groups({sensor_group(both, {"p"})}), "sensor-group-identifier", 0},
        {groups({sensor_group("G1", {"p", both, "q"})}), "telemetry-sensor-path", 2},
        {destination_group("D1", "ipv4", both, "1"), "ipv4-address", 1},
        {destination_group("D1", "ipv6", "2001:db8::1", both), "destination-port", 1},
        {native_root({node("subscriptions", {node("subscription", {leaf("subscription-identifier", both)})})}),
         "subscription-identifier", 0},
    };
    for (const auto &c : cases) {
        Tree in = build(Model::NativeCfg, c.tree);
        Request r(YFW_REQ_READ_CONFIG);
        EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_BAD_VALUE) << c.tag;
        EXPECT_EQ(r.error_tag(), c.tag);
        // The status passes up through the callers of the builder, but the error position may be
        // recorded only once.
        EXPECT_EQ(r.error_positions().size(), 1u) << c.tag;
        EXPECT_EQ(stitched(r).size(), c.stitches) << c.tag;
        // A list_flag of 1 marks a delete among the recorded adds; a refusal must not turn into
        // one.
        for (const Add &a : r.adds()) EXPECT_NE(a.list_flag, 1u) << c.tag;
        EXPECT_TRUE(r.faults().empty()) << c.tag;
    }
}

// Returns a key of k's that makes before + key + after exactly length characters. The length must
// be at least the size of both parts, as the unsigned subtraction would wrap otherwise. With the
// 62 characters of the group prefix and the 3 of ']/ a length of 999 gives 934 k's.
std::string key_of_path_length(const std::string &before, const std::string &after, size_t length) {
    return std::string(length - before.size() - after.size(), 'k');
}

// A keyed path fits the record's 1000 bytes with 999 characters; a longer one is
// refused rather than cut. Top-level deletes build no keyed path; nested deletes
// still need their parent's.
TEST(CfgBuilders, KeyedPathsMustFitTheRecord) {
    // Each prefix ends with the opening quote of a key, so the filler adds nothing but key
    // characters. The closing quote, bracket and final slash count towards the limit too.
    const std::string top_before = "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='";
    const std::string rel_before = "/sensor-paths/sensor-path[path='";
    const std::string dst_before = "/destinations/destination[destination-address='";
    const std::string dst_middle = "'][destination-port='1']/";
    // The pair sits on both sides of the limit: 999 characters and the terminating null fill 1000
    // bytes, one more character does not fit.
    const std::string g999 = key_of_path_length(top_before, "']/", 999);
    const std::string g1000 = key_of_path_length(top_before, "']/", 1000);
    // A nested path is measured from /sensor-paths on, without the path of its group. That is why
    // a 999 path below a 999 parent is accepted further down.
    const std::string p999 = key_of_path_length(rel_before, "']/", 999);
    const std::string p1000 = key_of_path_length(rel_before, "']/", 1000);
    // The address is the part that grows here; the second key, port 1, is already counted in
    // dst_middle.
    const std::string a999 = key_of_path_length(dst_before, dst_middle, 999);
    const std::string a1000 = key_of_path_length(dst_before, dst_middle, 1000);
    // The second key is the one that overflows.
    const std::string port1000 = key_of_path_length(dst_before + "192.0.2.1'][destination-port='", "']/", 1000);
    // Only the group itself is marked for deletion. Children keep the operation they were given,
    // so a nested delete has to be marked separately.
    auto deleted_group = [](const std::string &id, std::vector<Node> kids) {
        kids.push_back(leaf("sensor-group-identifier", id));
        return node("sensor-group", kids).op(YFW_OP_DELETE);
    };
    // The delete is set on the list entry, not on the sensor-paths container around it.
    auto sensor_paths = [](const std::string &p, bool deleted) {
        Node e = node("sensor-path", {leaf("telemetry-sensor-path", p)});
        if (deleted) e.op(YFW_OP_DELETE);
        return node("sensor-paths", {e});
    };
    // A destination path that is too long is reported with both key leaves in one tag, since it is
    // their sum that overflows. This differs from an unquotable key, where the tag names the one
    // leaf at fault.
    const struct {
        const char *label;
        Node tree;
        ymap_status st;
        // nullopt means that no error tag may be set at all, which is expected in the rows that
        // succeed.
        std::optional<std::string> tag;
        // Deletes are counted apart from stitches because a deleted entry is not stitched: in
        // "nested delete 1000" the one stitch is the group's. In "nested delete, parent 1000" the
        // group's delete goes through before the nested builder fails on the parent's path.
        size_t stitches, deletes;
    } cases[] = {
        {"top 999", groups({sensor_group(g999, {})}), 0, std::nullopt, 1, 0},
        {"top 1000", groups({sensor_group(g1000, {})}), YMAP_ERR_BAD_VALUE, "sensor-group-identifier", 0, 0},
        {"top delete 1000", groups({deleted_group(g1000, {})}), 0, std::nullopt, 0, 1},
        {"nested 999", groups({sensor_group("G1", {p999})}), 0, std::nullopt, 2, 0},
        {"nested 999 under a parent of 999", groups({sensor_group(g999, {p999})}), 0, std::nullopt, 2, 0},
        {"nested 1000", groups({sensor_group("G1", {p1000})}), YMAP_ERR_BAD_VALUE, "telemetry-sensor-path", 1, 0},
        {"nested delete 1000", groups({node("sensor-group", {leaf("sensor-group-identifier", "G1"),
                                                             sensor_paths(p1000, true)})}),
         0, std::nullopt, 1, 1},
        {"nested delete, parent 1000", groups({deleted_group(g1000, {sensor_paths("p", true)})}), YMAP_ERR_BAD_VALUE,
         "sensor-group-identifier", 0, 1},
        {"destination 999", destination_group("D1", "ipv4", a999, "1"), 0, std::nullopt, 2, 0},
        {"destination 1000", destination_group("D1", "ipv4", a1000, "1"), YMAP_ERR_BAD_VALUE,
         "ipv4-address destination-port", 1, 0},
        {"destination port 1000", destination_group("D1", "ipv4", "192.0.2.1", port1000), YMAP_ERR_BAD_VALUE,
         "ipv4-address destination-port", 1, 0},
    };
    for (const auto &c : cases) {
        Tree in = build(Model::NativeCfg, c.tree);
        Request r(1);
        EXPECT_EQ(r.run(kRoot, in), c.st) << c.label;
        EXPECT_EQ(r.error_tag(), c.tag) << c.label;
        EXPECT_EQ(stitched(r).size(), c.stitches) << c.label;
        size_t deletes = 0;
        // The comparison adds 1 for a delete and 0 for any other add.
        for (const Add &a : r.adds()) deletes += a.list_flag == 1;
        EXPECT_EQ(deletes, c.deletes) << c.label;
        EXPECT_TRUE(r.faults().empty()) << c.label;
    }
    // The widest path that fits is handed over whole.
    Tree in = build(Model::NativeCfg, groups({sensor_group(g999, {})}));
    Request r(YFW_REQ_READ_CONFIG);
    ASSERT_EQ(r.run(kRoot, in), 0u);
    // The full key is used to find the entry and is also the value expected, so a key cut short
    // anywhere would fail one of the two.
    EXPECT_EQ(value_at(r, kGroups + "[sensor-group-id='" + g999 + "']/config/sensor-group-id"), g999);
    // So are the parent's and the entry's paths of a nested entry, and both keys of a destination.
    const std::string nested_list = "\" list_path=\"" + kGroups + "/sensor-paths/sensor-path\"";
    const std::string dst_list = "\" list_path=\"" + kDestinations + "\"";
    const struct {
        Node tree;
        std::string parent_xpath, stitch_xpath;
    } whole[] = {
        {groups({sensor_group(g999, {p999})}), top_before + g999 + "']/", rel_before + p999 + "']/"},
        {destination_group("D1", "ipv4", a999, "1"),
         "/telemetry-system/destination-groups/destination-group[group-id='D1']/", dst_before + a999 + dst_middle},
    };
    for (const auto &c : whole) {
        Tree t = build(Model::NativeCfg, c.tree);
        Request rq(YFW_REQ_READ_CONFIG);
        ASSERT_EQ(rq.run(kRoot, t), 0u);
        const auto ops = rq.calls("yfw_map_tree_xpath_operations");
        // Only the nested builder resolves a parent, and each tree has a single nested entry.
        ASSERT_EQ(ops.size(), 1u);
        // The closing quote is part of the text searched for, so a parent path cut at the end does
        // not match.
        EXPECT_NE(ops[0]->args.find("xpath=\"" + c.parent_xpath + "\""), std::string::npos) << ops[0]->args;
        const std::vector<std::string> st = stitched(rq);
        ASSERT_EQ(st.size(), 2u);
        // The first stitch belongs to the parent, the second to the nested entry. The substring
        // stops before the quote that closes the xpath, which is why the expected text has none;
        // comparing up to there checks the path to its last character.
        EXPECT_EQ(st[1].substr(0, st[1].find("\" list_path=")), "xpath=\"" + c.stitch_xpath);
    }
}

// A failed key lookup ends the builder with its status: no xpath operation, no
// stitch, no delete.
TEST(CfgBuilders, FailedLookupsEndTheBuilder) {
    const std::string ipv4 = "/telemetry-model-driven/destination-groups/destination-group/ipv4-destinations/"
                             "ipv4-destination";
    // list_path and leaf select the lookup that fails, and builder is the one whose trace is
    // checked. The destination has a row for each of its two keys, because either lookup can end
    // the builder.
    const struct {
        const char *list_path, *leaf, *builder;
        Node tree;
        // 0 where the failing builder handles the top-level entry, 1 for the destinations, whose
        // group was already linked.
        size_t stitches;
    } cases[] = {
        {"/telemetry-model-driven/sensor-groups/sensor-group", "sensor-group-identifier", "ymap_sensor_group_to_hi",
         groups({sensor_group("G1", {"p"})}), 0},
        {ipv4.c_str(), "destination-port", "ymap_destgrp_destination_ipv4_to_hi",
         destination_group("D1", "ipv4", "192.0.2.1", "1"), 1},
        {ipv4.c_str(), "ipv4-address", "ymap_destgrp_destination_ipv4_to_hi",
         destination_group("D1", "ipv4", "192.0.2.1", "1"), 1},
        {"/telemetry-model-driven/subscriptions/subscription", "subscription-identifier",
         "ymap_persistent_sub_to_hi",
         native_root({node("subscriptions", {node("subscription", {leaf("subscription-identifier", "S1")})})}), 0},
    };
    for (const auto &c : cases) {
        Tree in = build(Model::NativeCfg, c.tree);
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        r.fail_lookup(c.list_path, c.leaf, ERR_SCRIPTED);
        EXPECT_EQ(r.run(kRoot, in), ERR_SCRIPTED) << c.leaf;
        // End is logged on the failure path as well, but no "already exists" message, because the
        // parent was not resolved yet.
        EXPECT_EQ(messages_of(r, c.builder), (std::vector<std::string>{"Start", "End"})) << c.leaf;
        EXPECT_TRUE(r.calls("yfw_map_tree_xpath_operations").empty()) << c.leaf;
        EXPECT_EQ(stitched(r).size(), c.stitches) << c.leaf;
        // The status of the failed lookup is passed on as it is. Only refused keys set an error
        // tag.
        EXPECT_FALSE(r.error_tag().has_value()) << c.leaf;
        EXPECT_TRUE(r.faults().empty()) << c.leaf;
    }
}

// A lookup that answers 0 without a value gives no key to write: the entry is
// refused like an unquotable key, before anything is resolved or stitched.
TEST(CfgBuilders, LookupWithoutValueIsRefused) {
    const std::string group = "/telemetry-model-driven/sensor-groups/sensor-group";
    const struct {
        const char *label;
        // The group key is read twice: first by the builder of the group for its own path, then by
        // the nested builder for the parent's path. Counting the lookups picks the builder that is
        // hit.
        unsigned nth; // which lookup of the group key answers without value
        size_t stitches, xpath_ops;
    } cases[] = {
        {"own key of a top-level entry", 1, 0, 0},
        {"parent key of a nested entry", 2, 1, 0},
    };
    for (const auto &c : cases) {
        Tree in = build(Model::NativeCfg, groups({sensor_group("G1", {"p"})}));
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        // Status 0 is the point here: the lookup reports success but delivers nothing, so checking
        // the status alone would not catch it.
        r.fail_lookup(group, "sensor-group-identifier", 0, c.nth);
        EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_BAD_VALUE) << c.label;
        // The tag names the group's key in both rows, also when it is the nested entry that is
        // refused, because the parent's key is the missing one.
        EXPECT_EQ(r.error_tag(), "sensor-group-identifier") << c.label;
        EXPECT_EQ(r.error_positions().size(), 1u) << c.label;
        EXPECT_EQ(stitched(r).size(), c.stitches) << c.label;
        EXPECT_EQ(r.calls("yfw_map_tree_xpath_operations").size(), c.xpath_ops) << c.label;
        EXPECT_EQ(messages_of(r, c.nth == 1 ? "ymap_sensor_group_to_hi" : "ymap_sensorgrp_sensor_paths_to_hi"),
                  (std::vector<std::string>{"Start", "End"}))
            << c.label;
        EXPECT_TRUE(r.faults().empty()) << c.label;
    }
}

// Failures of the parent xpath operation and of the stitch are returned; a
// native entry that could not be linked is never reported as mapped.
TEST(CfgBuilders, FailedXpathOperationAndStitchAreReturned) {
    {
        // The second group is there to show that the walk stops: after the error in G1 nothing of
        // G2 may appear in the output.
        Tree in = build(Model::NativeCfg, groups({sensor_group("G1", {"p"}), sensor_group("G2", {})}));
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        r.answer("yfw_map_tree_xpath_operations", "", ERR_SCRIPTED);
        EXPECT_EQ(r.run(kRoot, in), ERR_SCRIPTED);
        EXPECT_EQ(stitched(r).size(), 1u); // the group only
        EXPECT_EQ(messages_of(r, "ymap_sensorgrp_sensor_paths_to_hi"), (std::vector<std::string>{"Start", "End"}));
        EXPECT_FALSE(has(r, kGroups + "[sensor-group-id='G2']"));
    }
    {
        Tree in = build(Model::NativeCfg, groups({sensor_group("G1", {"p"}), sensor_group("G2", {})}));
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        r.answer("yfw_map_stitch_list_to_list", "", ERR_SCRIPTED, 1);
        EXPECT_EQ(r.run(kRoot, in), ERR_SCRIPTED);
        // The builder logs End although the stitch failed, so the trace stays balanced on this
        // path too.
        EXPECT_EQ(messages_of(r, "ymap_sensor_group_to_hi"), (std::vector<std::string>{"Start", "End"}));
        // The failed call is the one counted. Neither the nested path nor G2 may try another
        // stitch after it.
        EXPECT_EQ(stitched(r).size(), 1u);
        // Each context put on the output list must be taken off again even when the stitch fails,
        // or it would stay on the list after the builder has returned.
        EXPECT_TRUE(r.calls("yfw_add_to_output_list_ctx").size() == r.calls("yfw_remove_from_output_list_ctx").size());
        EXPECT_TRUE(r.faults().empty());
    }
}

// The entry contract: null arguments give one error record, the error path and
// YMAP_ERR_INVALID, with no "End"; the heartbeat handler has no "Start"; the
// augment handlers accept anything silently.
TEST(CfgBuilders, EntryContractOfTheWalksEntryPoints) {
    Tree in = build(Model::NativeCfg, groups({sensor_group("G1", {})}));
    // A valid node for the rows with a null output. Handlers of other nodes get it as well, since
    // all that matters there is that the input is not null.
    const yfw_datatree *entry = in.find("/telemetry-model-driven/sensor-groups/sensor-group");
    const std::string p = kPrefix;
    const struct {
        std::string name;
        // Selects the one argument that is null: true gives a null input with a valid output,
        // false a valid input with a null output. The context is valid in both.
        bool null_in;
        std::vector<std::string> records;
        ymap_status st;
    } cases[] = {
        {kRoot, false, {"Start", "Invalid arguments passed!"}, YMAP_ERR_INVALID},
        {p + "lvla_telemetrymodeldriven_sensorgroups_sensorgroup", true, {"Start", "Invalid arguments passed!"},
         YMAP_ERR_INVALID},
        {p + "lvla_telemetrymodeldriven_sensorprofile_heartbeatinterval", false, {"Start", "Invalid arguments passed!"},
         YMAP_ERR_INVALID},
        {p + "list_lvla_telemetrymodeldriven_ipv4destinations_ipv4destination", true,
         {"Start", "Invalid arguments passed!"}, YMAP_ERR_INVALID},
        {p + "leaf_lvla_telemetrymodeldriven_sensorgroup_sensorgroupidentifier", false,
         {"Start", "Invalid arguments passed!"}, YMAP_ERR_INVALID},
        {p + "leaf_lvla_telemetrymodeldriven_sensorprofile_heartbeatinterval", false, {"Invalid arguments passed!"},
         YMAP_ERR_INVALID},
        {"ymap_destgrp_destination_ipv6_to_hi", true, {"Start", "Invalid arguments passed!"}, YMAP_ERR_INVALID},
        {p + "lvla_telemetrymodeldriven_parse_augments", true, {}, 0},
        {p + "lvla_telemetrymodeldriven_ipv6destinations_ipv6destination_parse_augments", false, {}, 0},
    };
    for (const auto &c : cases) {
        std::string error;
        // Entry points are looked up by name; when that fails, error holds the reason for the
        // message of the assertion.
        RootFn fn = find_root(c.name.c_str(), &error);
        ASSERT_NE(fn, nullptr) << c.name << ": " << error;
        Request r(YFW_REQ_READ_CONFIG);
        r.lstrace(true);
        EXPECT_EQ(fn(r.ctx(), c.null_in ? nullptr : entry, c.null_in ? r.out() : nullptr), c.st) << c.name;
        EXPECT_EQ(messages_of(r, c.name), c.records) << c.name;
        // Compares the whole log, not just the lines of this handler, so a call that went on into
        // another handler would show up here.
        EXPECT_EQ(lines(r).size(), c.records.size()) << c.name;
        // One error position goes with each nonzero status, and none with the augment handlers,
        // which return 0.
        EXPECT_EQ(r.error_positions().size(), c.st ? 1u : 0u) << c.name;
        // The augment handlers log nothing, and back() must not be called on an empty list.
        if (!c.records.empty()) {
            EXPECT_TRUE(lines(r).back().error) << c.name;
        }
    }
    // A container handler (it takes the child count as well).
    std::string error;
    RootFn found = find_root((p + "cont_lvla_telemetrymodeldriven_sensorgroups").c_str(), &error);
    // find_root returns the three-argument type, but a container handler also takes the child
    // count. The pointer has to be converted to its real type before the call, as calling through
    // the wrong function type is undefined. A null pointer stays null through both casts, so the
    // check below still works.
    auto cont = reinterpret_cast<ymap_cont_fn>(reinterpret_cast<void (*)()>(found));
    ASSERT_NE(cont, nullptr) << error;
    Request r(YFW_REQ_READ_CONFIG);
    r.lstrace(true);
    // Null input with a child count of 0 and a valid output: even with no children to visit the
    // null is an error, not an empty container.
    EXPECT_EQ(cont(r.ctx(), nullptr, 0, r.out()), YMAP_ERR_INVALID);
    EXPECT_EQ(messages_of(r, p + "cont_lvla_telemetrymodeldriven_sensorgroups"),
              (std::vector<std::string>{"Start", "Invalid arguments passed!"}));
}

} // namespace

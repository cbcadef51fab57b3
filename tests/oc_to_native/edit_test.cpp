// Edits of the OpenConfig telemetry model through the root parser, checked on
// the native tree that the stand-in builds and on the request tree afterwards.
#include "oc_fixture.h"

using namespace octest;

namespace {

// One line per add: path, value, the operation node's tag, list flag.
std::vector<std::string> add_summary(const Request &r) {
    std::vector<std::string> v;
    for (const auto &a : r.adds()) {
        std::string p = a.path;
        const std::string drop = "/telemetry-model-driven";
        // Only a leading match is cut, so "/telemetry-model-driven/sensor-groups" becomes
        // "/sensor-groups". A path that does not begin with the root container is kept in full.
        if (p.rfind(drop, 0) == 0) p = p.substr(drop.size());
        // A value is quoted so that a literal - cannot be mistaken for a missing one. The tag
        // shows which request node went with the add: leaves name one even in a plain merge, while
        // containers and entries without an operation print "-". The operation number and the
        // returned status are left out, so tests that need them read r.adds() directly.
        v.push_back(p + " " + (a.value ? "\"" + *a.value + "\"" : "-") + " " +
                    (a.op_node ? std::string(a.op_node->tag) : "-") + (a.list_flag ? " list" : ""));
    }
    return v;
}

// The list key and the config leaf of the same name map to one native key leaf, so a merge adds
// that leaf twice with the same value. The output must still show it once.
TEST(OcEdit, MergeOfSensorGroupWithSensorPath) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      config
        sensor-group-id = "G1"
      sensor-paths
        sensor-path
          path = "P"
          config
            path = "P"
)");
    // A Book holds raw node and child pointers, so a later snapshot can equal this one only while
    // the same tree is alive and its children hang where they did.
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(r.output_text(), R"(telemetry-model-driven
  sensor-groups
    sensor-group [entry]
      sensor-group-identifier = "G1" [key]
      sensor-paths
        sensor-path [entry]
          telemetry-sensor-path = "P" [key]
)");
    // The adds are compared in full and in order, because a native container or entry has to come
    // before the leaves below it. Containers and entries show no operation node here since nothing
    // in the request sets an operation.
    EXPECT_EQ(add_summary(r), (std::vector<std::string>{
                                  "/sensor-groups - -",
                                  "/sensor-groups/sensor-group - - list",
                                  "/sensor-groups/sensor-group/sensor-group-identifier \"G1\" sensor-group-id",
                                  "/sensor-groups/sensor-group/sensor-group-identifier \"G1\" sensor-group-id",
                                  "/sensor-groups/sensor-group/sensor-paths - -",
                                  "/sensor-groups/sensor-group/sensor-paths/sensor-path - - list",
                                  "/sensor-groups/sensor-group/sensor-paths/sensor-path/telemetry-sensor-path \"P\" path",
                                  "/sensor-groups/sensor-group/sensor-paths/sensor-path/telemetry-sensor-path \"P\" path",
                              }));
    // The comparison covers the operation, the child pointer and count, and three flag bits. The
    // key-used mark and node_kind are outside it, so the lasting changes checked further down do
    // not upset it.
    EXPECT_EQ(snapshot(in), before);
    expect_walk_state_clear(r);
    // The keys are marked as consumed; list entries, containers and leaves got their kinds.
    const yfw_datatree *key = in.find("/telemetry-system/sensor-groups/sensor-group/sensor-group-id");
    // The lines below read through this pointer, so a missing node has to end the test here.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->is_key, 1u);
    EXPECT_TRUE(key->flags & YFW_NODE_KEY_USED);
    EXPECT_EQ(key->node_kind, uint32_t(YFW_KIND_LEAF));
    EXPECT_EQ(in.find("/telemetry-system/sensor-groups/sensor-group")->node_kind, uint32_t(YFW_KIND_LIST_ENTRY));
    EXPECT_EQ(in.find("/telemetry-system/sensor-groups")->node_kind, uint32_t(YFW_KIND_CONTAINER));
    // No node carries an operation, so the field is still 0. A walk that does set it leaves it
    // set: ReplaceOfListEntry finds the merge value in it afterwards.
    EXPECT_EQ(r.ctx()->list_operation, 0u);
}

// Covers values that change on the way to the native model. The marking 10 is written as af11, the
// standard name of that DSCP value, and the heartbeat interval is scaled.
TEST(OcEdit, PersistentSubscriptionWithSensorProfile) {
    Tree in = oc_tree(R"(telemetry-system
  subscriptions
    persistent-subscriptions
      persistent-subscription
        name = "S"
        config
          name = "S"
          originated-qos-marking = "10"
        sensor-profiles
          sensor-profile
            sensor-group = "G"
            config
              sensor-group = "G"
              sample-interval = "1000"
              heartbeat-interval = "5"
)");
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    // The request has two containers above the entry but the native side has one:
    // persistent-subscriptions makes no add in a merge, and its entries go straight below
    // /subscriptions.
    EXPECT_EQ(add_summary(r),
              (std::vector<std::string>{
                  "/subscriptions - -",
                  "/subscriptions/subscription - - list",
                  "/subscriptions/subscription/subscription-identifier \"S\" name",
                  "/subscriptions/subscription/subscription-identifier \"S\" name",
                  "/subscriptions/subscription/source-qos-marking \"af11\" originated-qos-marking",
                  "/subscriptions/subscription/sensor-profiles - -",
                  "/subscriptions/subscription/sensor-profiles/sensor-profile - - list",
                  "/subscriptions/subscription/sensor-profiles/sensor-profile/sensorgroupid \"G\" sensor-group",
                  "/subscriptions/subscription/sensor-profiles/sensor-profile/sensorgroupid \"G\" sensor-group",
                  "/subscriptions/subscription/sensor-profiles/sensor-profile/sample-interval \"1000\" sample-interval",
                  "/subscriptions/subscription/sensor-profiles/sensor-profile/heartbeat-interval \"5000\" heartbeat-interval",
              }));
    // List and key are named differently in the two models: the persistent-subscription whose name
    // is S is read back as the subscription whose subscription-identifier is S.
    const std::string sub = "/telemetry-model-driven/subscriptions/subscription[subscription-identifier='S']";
    EXPECT_EQ(out_value(r, sub + "/source-qos-marking"), "af11");
    // The heartbeat goes from 5 to 5000 while the sample interval of 1000 is passed through
    // unchanged, so the two leaves cannot share one conversion.
    EXPECT_EQ(out_value(r, sub + "/sensor-profiles/sensor-profile[sensorgroupid='G']/heartbeat-interval"), "5000");
    EXPECT_EQ(out_value(r, sub + "/sensor-profiles/sensor-profile[sensorgroupid='G']/sample-interval"), "1000");
    expect_walk_state_clear(r);
}

// An entry that names nothing but its key is deleted whole: besides the keyed delete, the parsers
// of its possible children run although the request holds no such children.
TEST(OcEdit, DeleteOfEntryThatNamesOnlyItsKey) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group @delete
      sensor-group-id = "G1"
)");
    // Left non-const because the expected operation of the deleted entry is changed in this copy
    // before the final comparison.
    std::vector<Book> before = snapshot(in);
    Request r(1);
    r.lstrace(true);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(r.output_text(), R"(telemetry-model-driven
  sensor-groups
    sensor-group @delete [entry]
      sensor-group-identifier = "G1" [key]
)");
    // The keyed delete, the key, then every non-key child parser with the entry
    // itself (children detached, presented as remove): their adds fall below the
    // deleted native entry.
    EXPECT_EQ(add_summary(r), (std::vector<std::string>{
                                  "/sensor-groups - -",
                                  "/sensor-groups/sensor-group - sensor-group list",
                                  "/sensor-groups/sensor-group/sensor-group-identifier \"G1\" sensor-group-id",
                                  "/sensor-groups/sensor-group/sensor-group-identifier - sensor-group",
                                  "/sensor-groups/sensor-group/sensor-paths - sensor-group",
                              }));
    // The indexes used below reach 4, so the count is settled first.
    ASSERT_EQ(r.adds().size(), 5u);
    EXPECT_EQ(r.adds()[1].op, std::optional<uint32_t>(YFW_OP_DELETE));
    // This skip is what ends the sensor-paths parser early, which the trace checks below rely on.
    EXPECT_EQ(r.adds()[4].status, YMAP_STATUS_SKIP);
    const std::vector<std::string> t = trace_lines(r);
    const std::vector<std::string> parsers = {
        "lvla_telemetrysystem_sensorgroups_sensorgroup: Start",
        "lvla_telemetrysystem_sensorgroup_sensorgroupid: Start",
        "lvla_telemetrysystem_sensorgroup_config: Start",
        "lvla_telemetrysystem_config_sensorgroupid: Start",
        "lvla_telemetrysystem_sensorgroup_sensorpaths: Start",
    };
    // Matches the expected lines as an ordered subsequence: the index moves on only when the next
    // awaited line turns up, and other trace lines may stand between. With all five found it ends
    // at 5; a missing or misplaced line leaves it lower.
    size_t at = 0;
    for (const auto &line : t)
        if (at < parsers.size() && line == parsers[at]) ++at;
    EXPECT_EQ(at, parsers.size()) << "parsers not reached in order";
    // The native sensor-paths lies below the deleted entry: its parser stops there.
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorgroup_sensorpaths: End"), 0u);
    // Because the add of the container was skipped, the list below it must not be started either.
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorpaths_sensorpath: Start"), 0u);
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorgroup_state: Start"), 0u);  // read-only: not in an edit
    // Everything is put back but the entry's presented remove.
    const yfw_datatree *entry = in.find("/telemetry-system/sensor-groups/sensor-group");
    // The request said delete, but its descendants are presented a remove, and for an entry that
    // operation stays on the node after the walk. A container gets its delete back, as
    // DeleteOfChildlessContainerWalksItsWholeSubtree shows.
    EXPECT_EQ(entry->operation, uint32_t(YFW_OP_REMOVE));
    // Only the operation is patched for this one node. Its flag for having an operation was
    // already set by the delete, so the remaining fields must match unchanged.
    for (Book &b : before)
        if (b.node == entry) b.operation = YFW_OP_REMOVE;
    EXPECT_EQ(snapshot(in), before);
    expect_walk_state_clear(r);
}

// Runs the same request twice on one tree, which works only because the first walk puts the
// container's operation and children back.
TEST(OcEdit, DeleteOfChildlessContainerWalksItsWholeSubtree) {
    Tree in = oc_tree(R"(telemetry-system
  destination-groups @delete
)");
    const std::vector<Book> before = snapshot(in);
    {
        Request r(1);
        ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
        EXPECT_EQ(r.output_text(), "telemetry-model-driven\n  destination-groups @delete\n");
        // The first two adds are pinned down and the number of later ones is left open, since it
        // depends on how much of the model lies below the container.
        ASSERT_GE(r.adds().size(), 2u);
        EXPECT_EQ(r.adds()[0].op, std::optional<uint32_t>(YFW_OP_DELETE));
        // The walk below reaches the list with the container itself; its add falls below the delete.
        EXPECT_EQ(r.adds()[1].path, "/telemetry-model-driven/destination-groups/destination-group");
        // The pointer is compared and not just the tag: the request has no destination-group node,
        // so the list parser is given the container itself in its place.
        EXPECT_EQ(r.adds()[1].op_node, in.find("/telemetry-system/destination-groups"));
        EXPECT_EQ(r.adds()[1].status, YMAP_STATUS_SKIP);
        EXPECT_EQ(snapshot(in), before);  // delete again
        expect_walk_state_clear(r);
    }
    {
        // With the container's own delete not placed, the descendants' adds land
        // and show the operation they were presented: remove.
        Request r(1);
        r.answer_add("/telemetry-model-driven/destination-groups", 0, 1);
        ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
        ASSERT_GE(r.adds().size(), 2u);
        EXPECT_EQ(r.adds()[1].path, "/telemetry-model-driven/destination-groups/destination-group");
        EXPECT_EQ(r.adds()[1].op, std::optional<uint32_t>(YFW_OP_REMOVE));
        EXPECT_EQ(snapshot(in), before);
        expect_walk_state_clear(r);
    }
}

// A container delete may not name children. A list entry may:
// SkipBelowADeletedEntryEndsThatEntryOnly deletes one that has a config and expects success.
TEST(OcEdit, DeleteWithChildrenIsRefused) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups @delete
    sensor-group
      sensor-group-id = "G1"
)");
    Request r(1);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_INVALID);
    EXPECT_EQ(r.output_text(), "");
    // No line of the sensor-groups handler, which would begin with cont_, appears between Start
    // and the message. The request is refused before the handler can make its native add, which is
    // why the output is empty.
    EXPECT_EQ(trace_lines(r), (std::vector<std::string>{
                                  "lvla_telemetrysystem: Start",
                                  "cont_lvla_telemetrysystem: Start",
                                  "lvla_telemetrysystem_sensorgroups: Start",
                                  "lvla_telemetrysystem_sensorgroups: Delete request with subtree present",
                                  "lvla_telemetrysystem_sensorgroups: End",
                                  "lvla_telemetrysystem: End",
                              }));
    // This refusal is reported through the status alone, unlike an empty list key, which also sets
    // an error tag.
    EXPECT_FALSE(r.error_tag());
    EXPECT_TRUE(r.error_positions().empty());
    expect_walk_state_clear(r);
}

// A replace is a remove pass over the childless node, then a merge pass.
TEST(OcEdit, ReplaceOfContainer) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups @replace
    sensor-group
      sensor-group-id = "G1"
      config
        sensor-group-id = "G1"
    sensor-group
      sensor-group-id = "G2"
)");
    // Taken with both entries attached. The remove pass works on the node without its children, so
    // this comparison is what notices if they are not hung back with the right pointer and count.
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    r.lstrace(true);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    // Neither pass presents a replace, yet the native container ends as one: a remove followed by
    // a merge of the same node is shown as a replace.
    EXPECT_EQ(r.output_text(), R"(telemetry-model-driven
  sensor-groups @replace
    sensor-group [entry]
      sensor-group-identifier = "G1" [key]
    sensor-group [entry]
      sensor-group-identifier = "G2" [key]
)");
    const std::vector<std::string> a = add_summary(r);
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[0], "/sensor-groups - sensor-groups");                 // remove pass, walk count 0
    EXPECT_EQ(a[1], "/sensor-groups/sensor-group - sensor-groups list"); // its whole-subtree walk
    EXPECT_EQ(a[2], "/sensor-groups - -");                             // merge pass, walk count 2
    EXPECT_EQ(r.adds()[0].op, std::optional<uint32_t>(YFW_OP_REMOVE));
    // Keeps what the container's handler says apart from its Start lines, one message per pass: no
    // children in the remove pass, then the mapping in the merge pass. The colon and blank in the
    // prefix keep out functions whose names merely begin the same way.
    std::vector<std::string> handler;
    for (const auto &l : trace_lines(r))
        if (l.rfind("cont_lvla_telemetrysystem_sensorgroups: ", 0) == 0 && l.find("Start") == std::string::npos)
            handler.push_back(l);
    EXPECT_EQ(handler, (std::vector<std::string>{"cont_lvla_telemetrysystem_sensorgroups: No subtrees",
                                                 "cont_lvla_telemetrysystem_sensorgroups: Mapping done for this node"}));
    EXPECT_EQ(snapshot(in), before);  // replace again, children attached
    expect_walk_state_clear(r);
}

// A replace that names no children leaves the node without children, as found.
TEST(OcEdit, ReplaceOfChildlessContainer) {
    Tree in = oc_tree(R"(telemetry-system
  destination-groups @replace
)");
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    // The merge pass names nothing to map: the native container is only removed.
    EXPECT_EQ(r.output_text(), "telemetry-model-driven\n  destination-groups @remove\n");
    EXPECT_EQ(snapshot(in), before);
    // The snapshot compares this bit too. It is checked by name because restoring the children
    // after the remove pass must not set it on a node that had none.
    EXPECT_FALSE(in.find("/telemetry-system/destination-groups")->flags & YFW_NODE_HAS_SUBTREES);
    expect_walk_state_clear(r);
}

// Replacing a single entry takes the same two passes as a container, but both must stay on the
// entry with key G1, so the remove pass adds the key before it walks the rest.
TEST(OcEdit, ReplaceOfListEntry) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group @replace
      sensor-group-id = "G1"
      config
        sensor-group-id = "G1"
      sensor-paths
        sensor-path
          path = "P"
)");
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(r.output_text(), R"(telemetry-model-driven
  sensor-groups
    sensor-group @replace [entry]
      sensor-group-identifier = "G1" [key]
      sensor-paths
        sensor-path [entry]
          telemetry-sensor-path = "P" [key]
)");
    // Remove pass: keyed delete, the key, the whole-entry walk; merge pass: the request.
    const std::vector<std::string> a = add_summary(r);
    // Leaves out add 0, the sensor-groups container, and takes adds 1 to 5: four from the remove
    // pass and then the first of the merge pass. That last one shows no operation node, which
    // marks the change of pass.
    const std::vector<std::string> head(a.begin() + 1, a.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "/sensor-groups/sensor-group - sensor-group list",
                        "/sensor-groups/sensor-group/sensor-group-identifier \"G1\" sensor-group-id",
                        "/sensor-groups/sensor-group/sensor-group-identifier - sensor-group",
                        "/sensor-groups/sensor-group/sensor-paths - sensor-group",
                        "/sensor-groups/sensor-group - - list",
                    }));
    // The same add in DeleteOfEntryThatNamesOnlyItsKey carries a delete; the first pass of a
    // replace carries a remove.
    EXPECT_EQ(r.adds()[1].op, std::optional<uint32_t>(YFW_OP_REMOVE));
    EXPECT_EQ(snapshot(in), before);
    EXPECT_EQ(r.ctx()->list_operation, uint32_t(YFW_OP_MERGE));  // of the merge pass's handler call
    expect_walk_state_clear(r);
}

// A nested replace clears replace_pending before the outer one ends; the
// outer node still ends as a replace.
TEST(OcEdit, NestedReplaceRestoresBothNodes) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups @replace
    sensor-group @replace
      sensor-group-id = "G1"
      config @replace
        sensor-group-id = "G1"
)");
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    // Three nested nodes carry a replace: the container, the entry and config. Each must have its
    // own operation and children again, whatever the inner ones did to the shared walk state.
    EXPECT_EQ(snapshot(in), before);
    EXPECT_EQ(in.find("/telemetry-system/sensor-groups")->operation, uint32_t(YFW_OP_REPLACE));
    expect_walk_state_clear(r);
}

// The merge pass's handler says nothing below needs a walk: the parser stops
// at once (no "End"), yet leaves its node as it found it.
TEST(OcEdit, SkipInMergePassOfReplace) {
    // An early return in the middle of a replace is the risky path: the node still has its
    // temporary state at that moment, and it has to be restored before the parser leaves.
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups @replace
    sensor-group
      sensor-group-id = "G1"
)");
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    r.lstrace(true);
    // The last argument picks which add of this path gets the answer. The first is the remove
    // pass, so 2 lets that run normally and skips the merge pass.
    r.answer_add("/telemetry-model-driven/sensor-groups", YMAP_STATUS_SKIP, 2);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    const std::vector<std::string> t = trace_lines(r);
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorgroups: Start"), 1u);
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorgroups: End"), 0u);
    // The skip stops at the container it concerns. The root parser carries on to its own End, and
    // the run returns 0, not the skip status.
    EXPECT_EQ(t.back(), "lvla_telemetrysystem: End");
    for (const auto &a : r.adds()) EXPECT_NE(a.path.find("sensor-group-identifier"), 0u);  // no entry merged
    // The merge pass was cut off before it reached the list, so no entry with this key may exist
    // in the output.
    EXPECT_EQ(out_value(r, "/telemetry-model-driven/sensor-groups/sensor-group[sensor-group-identifier='G1']"),
              std::nullopt);
    EXPECT_EQ(snapshot(in), before);
    expect_walk_state_clear(r);
}

TEST(OcEdit, SkipOutsideReplaceReturnsAtOnce) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
  destination-groups
)");
    Request r(1);
    r.lstrace(true);
    // There is no replace here, so the container is added once and that first add gets the skip.
    r.answer_add("/telemetry-model-driven/sensor-groups", YMAP_STATUS_SKIP, 1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    const std::vector<std::string> t = trace_lines(r);
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorgroups: End"), 0u);
    // The entry is present in the request, but its parser must not even start once the container
    // above it was skipped.
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_sensorgroups_sensorgroup: Start"), 0u);
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_destinationgroups: Start"), 1u);  // the siblings go on
    expect_walk_state_clear(r);
}

// A leaf below a deleted native entry needs no walk: the framework's add says
// so with a skip, which ends the walk of that entry only. The entry's parser
// returns 0 and the next entry is mapped.
TEST(OcEdit, SkipBelowADeletedEntryEndsThatEntryOnly) {
    Tree in = oc_tree(R"(telemetry-system
  subscriptions
    persistent-subscriptions
      persistent-subscription @delete
        name = "S"
        config
          name = "S"
          originated-qos-marking = "10"
          local-source-address = "192.0.2.9"
        sensor-profiles
      persistent-subscription
        name = "T"
        config
          name = "T"
)");
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    r.lstrace(true);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    const std::string sub = "/telemetry-model-driven/subscriptions/subscription";
    EXPECT_EQ(out_value(r, sub + "[subscription-identifier='T']/subscription-identifier"), "T") << r.output_text();
    // The delete of S itself was placed before the skip below it, so the native entry must be
    // there and carry that operation.
    EXPECT_EQ(r.output().find(sub + "[subscription-identifier='S']")->operation, uint32_t(YFW_OP_DELETE));
    const std::vector<std::string> t = trace_lines(r);
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_config_localsourceaddress: Start"), 0u);  // after the skipped leaf
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_persistentsubscription_sensorprofiles: Start"), 0u);
    // One End for S and one for T. A container whose own add is skipped returns without an End,
    // but here the skip comes from a leaf further down, so the parser of S finishes normally.
    EXPECT_EQ(count_of(t, "lvla_telemetrysystem_persistentsubscriptions_persistentsubscription: End"), 2u);
    EXPECT_EQ(snapshot(in), before);
    expect_walk_state_clear(r);
}

// The key says G1 and the config leaf it refers to says G2. The entry has already been entered
// when this is noticed, so the failing path has to leave it again.
TEST(OcEdit, FailedLeafrefCheckLeavesTheHierarchyAsBefore) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      config
        sensor-group-id = "G2"
)");
    Request r(1);
    r.lstrace(true);
    EXPECT_EQ(r.run(kRoot, in), yfwsim::ERR_LEAFREF);
    const std::vector<std::string> t = trace_lines(r);
    const auto it = std::find(t.begin(), t.end(), "lvla_telemetrysystem_sensorgroups_sensorgroup: leafref value check fail");
    ASSERT_NE(it, t.end());
    // The very next line must be the parser's End: after the failed check it goes straight to its
    // exit and starts no child parser.
    EXPECT_EQ(*(it + 1), "lvla_telemetrysystem_sensorgroups_sensorgroup: End");
    EXPECT_FALSE(r.error_tag());
    EXPECT_TRUE(r.error_positions().empty());
    // An error return that forgot to leave a node would show up here as fewer removes than adds.
    EXPECT_EQ(r.calls("yfw_map_remove_from_node_hierarchy").size(), r.calls("yfw_map_add_to_node_hierarchy").size());
    expect_walk_state_clear(r);  // includes: no pop mismatch
}

// One row of the address tests. The strings are borrowed and not copied, so whatever they point to
// has to live until the tests have run.
struct DestinationCase {
    const char *name;
    // Written to both the key and the config leaf, so that the leafref check passes and the
    // address itself decides the result.
    const char *address;
    ymap_status status;
    const char *entry;  // native entry that must exist, or null
    // Native list of the other address family, which must stay empty. It is read only when entry
    // is set, so the failing case can leave it null.
    const char *absent;
};

class OcDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(OcDestination, RoutedByAddressFamily) {
    const DestinationCase &c = GetParam();
    Tree in = oc_tree(std::string(R"(telemetry-system
  destination-groups
    destination-group
      group-id = "D"
      destinations
        destination
          destination-address = ")") + c.address + R"("
          destination-port = "57500"
          config
            destination-address = ")" + c.address + R"("
            destination-port = "57500"
)");
    Request r(1);
    EXPECT_EQ(r.run(kRoot, in), c.status) << r.journal_text();
    // The group is selected by its native key: group-id D in the request becomes destination-id D.
    const std::string dg = "/telemetry-model-driven/destination-groups/destination-group[destination-id='D']";
    if (c.entry) {
        // The entry string already selects by address and port, so reading the port back through
        // it proves that both keys were set on the same entry.
        EXPECT_EQ(out_value(r, dg + c.entry + "/destination-port"), "57500") << r.output_text();
        EXPECT_EQ(out_value(r, dg + c.absent), std::nullopt) << r.output_text();
        EXPECT_FALSE(r.error_tag());
    } else {
        EXPECT_EQ(r.error_tag(), "destination-address");
        ASSERT_TRUE(r.error_message());
        // Compares the start of the message: the leaf name, a colon and the quote that opens the
        // value. The text after that is left open.
        EXPECT_EQ(r.error_message()->rfind("destination-address: '", 0), 0u);
        // After a failure neither family may hold an entry. The paths name no keys, so an entry
        // with missing or wrong keys would be found as well.
        EXPECT_EQ(out_value(r, dg + "/ipv4-destinations/ipv4-destination"), std::nullopt);
        EXPECT_EQ(out_value(r, dg + "/ipv6-destinations/ipv6-destination"), std::nullopt);
    }
    expect_walk_state_clear(r);
}

// A single label of 300 characters cannot be put into a name query, so the
// resolver refuses it without asking the network.
const std::string kUnresolvable(300, 'x');

// The function at the end turns the name field into the test's suffix, for example
// Families/OcDestination.RoutedByAddressFamily/ipv4. GoogleTest needs these names to be unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Families, OcDestination,
    ::testing::Values(
        DestinationCase{"ipv4", "192.0.2.1", 0,
                        "/ipv4-destinations/ipv4-destination[ipv4-address='192.0.2.1'][destination-port='57500']",
                        "/ipv6-destinations/ipv6-destination"},
        DestinationCase{"ipv6", "2001:db8::1", 0,
                        "/ipv6-destinations/ipv6-destination[ipv6-address='2001:db8::1'][destination-port='57500']",
                        "/ipv4-destinations/ipv4-destination"},
        DestinationCase{"unresolvable", kUnresolvable.c_str(), YMAP_ERR_BAD_VALUE, nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Entries handed back by the framework on the interim-tree stack are walked
// one by one, each but the first entered on its own, with the callback.
std::vector<std::string> g_callback_calls;
// Hands its results to the test through the vector above, one string per call, such as "A arg=0".
// Tests have to clear that vector before a run.
ymap_status record_callback(yfw_map_ctx, yfw_datatree *node, yfw_datatree *, int arg) {
    // An entry without the key leaf, or with one that has no value, is recorded as "?" so that the
    // test fails on the comparison and not on a null pointer.
    const yfw_datatree *id = yfwsim::child(node, "sensor-group-id");
    g_callback_calls.push_back(std::string(id && id->value ? id->value : "?") + " arg=" + std::to_string(arg));
    return 0;
}

TEST(OcEdit, InterimTreeEntriesAreWalkedWithTheirCallback) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
      config
        sensor-group-id = "G1"
)");
    // The two entries lie in one array, which is handed over as a first node and a count. This
    // tree owns them, so it must outlive the run.
    Tree handed = yfwsim::build_array(
        Model::OpenConfig,
        {yfwsim::node("sensor-group", {yfwsim::leaf("sensor-group-id", "A"),
                                       yfwsim::node("config", {yfwsim::leaf("sensor-group-id", "A")})}),
         yfwsim::node("sensor-group", {yfwsim::leaf("sensor-group-id", "B"),
                                       yfwsim::node("config", {yfwsim::leaf("sensor-group-id", "B")})})});
    g_callback_calls.clear();
    Request r(1);
    // The array is handed over when the native entry for G1 is added. From then on A and B are
    // walked in place of the children of G1.
    r.push_itree_on_add("/telemetry-model-driven/sensor-groups/sensor-group", handed.top(), handed.top_count(),
                        record_callback);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(g_callback_calls, (std::vector<std::string>{"A arg=0", "B arg=0"}));
    // Collects the key values in the order of the adds. A and B each give two, one from the key
    // and one from config, and G1 must not appear.
    std::vector<std::string> ids;
    for (const auto &a : r.adds())
        if (a.path == "/telemetry-model-driven/sensor-groups/sensor-group/sensor-group-identifier") ids.push_back(*a.value);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "A", "B", "B"}));  // the request entry's own children are not walked
    // The second array node is entered on its own, and left again.
    size_t entered_b = 0;
    // The text matched at the start of the arguments has a blank after the tag, so the
    // sensor-groups container is not counted.
    for (const auto *c : r.calls("yfw_map_add_to_node_hierarchy")) entered_b += c->args.find("sensor-group kind=2") == 0;
    // One is the entry G1 from the request, in whose place A is walked, and the other is B.
    EXPECT_EQ(entered_b, 2u);
    // The array is popped once as a whole, not once per entry.
    EXPECT_EQ(r.calls("yfw_map_util_itree_stack_pop").size(), 1u);
    expect_walk_state_clear(r);
}

// In a delete the handed-back entries reach their callback as removes, and an
// entry that names only its key is deleted whole like the request entry.
std::vector<std::string> g_callback_ops;
// The operation is recorded only when its flag is set, because without the flag the field does not
// state an operation; "-" stands for that case.
ymap_status record_operation(yfw_map_ctx, yfw_datatree *node, yfw_datatree *, int) {
    g_callback_ops.push_back((node->flags & YFW_NODE_HAS_OP) ? std::to_string(node->operation) : "-");
    return 0;
}

TEST(OcEdit, InterimTreeEntriesOfADeleteAreRemoves) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group @delete
      sensor-group-id = "G1"
)");
    // These nodes are built without an operation, so the one the callback records must have been
    // put on them by the walk, from the delete on the request entry.
    Tree handed = yfwsim::build_array(Model::OpenConfig, {yfwsim::node("sensor-group", {yfwsim::leaf("sensor-group-id", "A")}),
                                                          yfwsim::node("sensor-group", {yfwsim::leaf("sensor-group-id", "B")})});
    g_callback_ops.clear();
    Request r(1);
    r.lstrace(true);
    r.push_itree_on_add("/telemetry-model-driven/sensor-groups/sensor-group", handed.top(), handed.top_count(),
                        record_operation);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    EXPECT_EQ(g_callback_ops, (std::vector<std::string>{"4", "4"}));
    // Each handed-back entry names only its key, so each is walked whole.
    EXPECT_EQ(count_of(trace_lines(r), "lvla_telemetrysystem_sensorgroup_config: Start"), 2u);
    // The handed-back array and each whole-entry walk are popped again.
    EXPECT_EQ(r.calls("yfw_map_util_itree_stack_pop").size(), r.calls("yfw_map_util_itree_stack_push").size() + 1);
    expect_walk_state_clear(r);
}

TEST(OcEdit, InterimTreeEntryWithoutKeyValueIsRefused) {
    Tree in = oc_tree(R"(telemetry-system
  sensor-groups
    sensor-group
      sensor-group-id = "G1"
)");
    // The key leaf is there but has no value, so this entry differs from one that lacks the leaf
    // altogether.
    Tree handed = yfwsim::build_array(Model::OpenConfig,
                                      {yfwsim::node("sensor-group", {yfwsim::leaf("sensor-group-id")})});
    Request r(1);
    r.lstrace(true);
    r.push_itree_on_add("/telemetry-model-driven/sensor-groups/sensor-group", handed.top(), handed.top_count(),
                        nullptr);
    EXPECT_EQ(r.run(kRoot, in), YMAP_ERR_LIST_KEY);
    // The request's own key, G1, is valid. The single message therefore comes from the handed-back
    // entry, which shows that its key is checked too and not taken on trust.
    EXPECT_EQ(count_of(trace_lines(r), "lvla_telemetrysystem_sensorgroups_sensorgroup: Empty list key specified."), 1u);
    // The tag names the key leaf that has no value, so the caller can tell which part of the entry
    // was refused.
    EXPECT_EQ(r.error_tag(), "sensor-group-id");
    expect_walk_state_clear(r);
}

} // namespace

// Deleting every persistent subscription deletes the native subscriptions
// container; its entries below are skipped, so no native entry without keys appears.
TEST(OcEdit, DeleteOfChildlessPersistentSubscriptionsDeletesNativeSubscriptions) {
    // The delete stands on the inner container and the outer one has no operation. Since
    // persistent-subscriptions has no native node of its own, the delete has to be placed on the
    // native parent.
    Tree in = oc_tree(R"(telemetry-system
  subscriptions
    persistent-subscriptions @delete
)");
    const std::vector<Book> before = snapshot(in);
    Request r(1);
    ASSERT_EQ(r.run(kRoot, in), 0u) << r.journal_text();
    // The whole output is compared, so an entry placed below the deleted container would make this
    // fail.
    EXPECT_EQ(r.output_text(), "telemetry-model-driven\n  subscriptions @delete\n");
    EXPECT_EQ(snapshot(in), before);
    expect_walk_state_clear(r);
}

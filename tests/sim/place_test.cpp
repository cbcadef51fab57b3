// Output placement: the walk position decides which list entry a keyless path lands in.
#include <cstring>

#include <gtest/gtest.h>

#include "yfw_sim.hpp"

using namespace yfwsim;

namespace {

// Paths alone do not name their model, so each add passes a namespace with its path. The namespace
// belongs to the output side: CFG goes with OpenConfig input, OC with native or private input, and
// PRIV with the paths that start at /octelemetry.
const char *const OC = model_ns(Model::OpenConfig);
const char *const CFG = model_ns(Model::NativeCfg);
const char *const PRIV = model_ns(Model::PrivateOper);

// Enters nodes of an input tree the way a walk does, and adds through the service.
struct Walk {
    // Both members are references, so the Request and the Tree have to outlive the Walk.
    Request &r;
    Tree &in;
    // Attaching comes first, since the request accepts relative adds below nodes of its input tree
    // but answers ERR_ARG for those of a tree it was not given.
    explicit Walk(Request &req, Tree &t) : r(req), in(t) { r.attach_input(t); }
    // find gives a const node while the services and some tests need a mutable one, hence the
    // cast. A miss is reported with the path that failed, and the pointer is returned as it is.
    yfw_datatree *at(const char *xpath) {
        yfw_datatree *n = const_cast<yfw_datatree *>(in.find(xpath));
        EXPECT_NE(n, nullptr) << xpath;
        return n;
    }
    // Puts a node on the walk position; the tests pass kind 1 for containers and 2 for list
    // entries. The list path, without predicates, has to follow the node, because it names the
    // list of the entry that has just become current. Without it the entry is not matched to a
    // paired output list. A fatal assertion in here ends this helper and not the calling test.
    void enter(yfw_datatree *n, int kind, const char *list = nullptr) {
        ASSERT_EQ(yfw_map_add_to_node_hierarchy(r.ctx(), n, kind), 0u);
        if (list) {
            ASSERT_EQ(yfw_map_update_current_list_node(r.ctx(), list), 0u);
        }
    }
    // The caller passes the node it entered, and the tests leave in reverse order of entering, so
    // that the enclosing entry becomes the current one again.
    void leave(yfw_datatree *n) { ASSERT_EQ(yfw_map_remove_from_node_hierarchy(r.ctx(), n), 0u); }
    // Returns the status unchecked, because many tests expect a skip or an error here. The
    // operation is taken from the node op, if there is one, and list_flag 1 asks for a new entry
    // of the list at the end of the path instead of a plain node.
    ymap_status add(const char *path, const char *ns, const char *value = nullptr, const yfw_datatree *op = nullptr,
                    uint32_t list_flag = 0) {
        return yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), path, ns, value, op, nullptr, list_flag, 0);
    }
};

// Fills a record for the xpath services. Unlike the paths given to add, xpath carries key
// predicates and ends in a slash, while list_path names the list without predicates. root is the
// output root for an absolute xpath, or the result of an earlier record for one relative to that
// entry.
yfw_xpath_op record(yfw_datatree *root, const char *xpath, const char *list_path, const char *ns) {
    yfw_xpath_op op;
    // Clears the whole record first, so that result is null until a service fills it in and the
    // text buffers hold nothing old.
    std::memset(&op, 0, sizeof op);
    op.root = root;
    op.kind = 1;
    op.op = 2;
    // snprintf keeps within each fixed buffer and always ends the text with a zero byte; a longer
    // text would be cut short.
    std::snprintf(op.ns, sizeof op.ns, "%s", ns);
    std::snprintf(op.xpath, sizeof op.xpath, "%s", xpath);
    std::snprintf(op.list_path, sizeof op.list_path, "%s", list_path);
    return op;
}

// Two pairs of lists, OpenConfig and native, that correspond level by level. They carry no
// predicates: an add to such a path depends on the entries bound to the walk, and lookups that
// need a certain entry append the predicate themselves.
constexpr const char *SG = "/telemetry-system/sensor-groups/sensor-group";
constexpr const char *SP = "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path";
constexpr const char *NSG = "/telemetry-model-driven/sensor-groups/sensor-group";
constexpr const char *NSP = "/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path";

// The walk of OpenConfig sensor groups into native ones, as the parsers and handlers make it.
void walk_sensor_groups(Walk &w, std::initializer_list<const char *> groups) {
    w.enter(w.at("/telemetry-system"), 1);
    w.enter(w.at("/telemetry-system/sensor-groups"), 1);
    EXPECT_EQ(w.add("/telemetry-model-driven/sensor-groups", CFG), 0u);
    for (const char *g : groups) {
        // The predicate is needed on the input side because all groups share one path; without it
        // the lookup could not tell G1 from G2.
        std::string e = std::string(SG) + "[sensor-group-id='" + g + "']";
        yfw_datatree *entry = w.at(e.c_str());
        w.enter(entry, 2, SG);
        // The entry has to be created before its key leaf is added. This binds it to the input
        // entry entered just above, and the keyless adds that follow land in it.
        EXPECT_EQ(w.add(NSG, CFG, nullptr, nullptr, 1), 0u);
        yfw_datatree *key = w.at((e + "/sensor-group-id").c_str());
        // Takes value and operation from the input's key leaf. The output path has no predicate,
        // so it is the walk position alone that sends G2 to the second entry.
        EXPECT_EQ(w.add((std::string(NSG) + "/sensor-group-identifier").c_str(), CFG, key->value, key), 0u);
        yfw_datatree *paths = w.at((e + "/sensor-paths").c_str());
        w.enter(paths, 1);
        EXPECT_EQ(w.add((std::string(NSG) + "/sensor-paths").c_str(), CFG), 0u);
        for (uint32_t i = 0; i < paths->subtree_count; ++i) {
            yfw_datatree *p = &paths->subtrees[i];
            w.enter(p, 2, SP);
            EXPECT_EQ(w.add(NSP, CFG, nullptr, nullptr, 1), 0u);
            // Relies on the key leaf being the first child of each sensor-path, which holds for
            // the input tree built below.
            EXPECT_EQ(w.add((std::string(NSP) + "/telemetry-sensor-path").c_str(), CFG, p->subtrees[0].value,
                            &p->subtrees[0]),
                      0u);
            // Leaving before the next turn matters: the second path of a group must be added from
            // its own entry and not from inside the first one.
            w.leave(p);
        }
        w.leave(paths);
        w.leave(entry);
    }
    w.leave(w.at("/telemetry-system/sensor-groups"));
    w.leave(w.at("/telemetry-system"));
}

} // namespace

TEST(Place, EntriesLandUnderTheEntryBoundToTheirWalkPosition) {
    // None of the leaves is marked as a key here, so the output keys can come only from the
    // key-leaf adds of the walk. G1 has two paths and G2 one, which makes it visible when a path
    // goes to the wrong group or replaces its neighbour.
    Tree t = build(Model::OpenConfig,
                   node("telemetry-system",
                        {node("sensor-groups",
                              {node("sensor-group", {leaf("sensor-group-id", "G1"),
                                                     node("sensor-paths", {node("sensor-path", {leaf("path", "P1")}),
                                                                           node("sensor-path", {leaf("path", "P2")})})}),
                               node("sensor-group", {leaf("sensor-group-id", "G2"),
                                                     node("sensor-paths", {node("sensor-path", {leaf("path", "Q")})})})})}));
    Request r(1);
    Walk w(r, t);
    walk_sensor_groups(w, {"G1", "G2"});
    EXPECT_EQ(r.output_text(), "telemetry-model-driven\n"
                                   "  sensor-groups\n"
                                   "    sensor-group [entry]\n"
                                   "      sensor-group-identifier = \"G1\" [key]\n"
                                   "      sensor-paths\n"
                                   "        sensor-path [entry]\n"
                                   "          telemetry-sensor-path = \"P1\" [key]\n"
                                   "        sensor-path [entry]\n"
                                   "          telemetry-sensor-path = \"P2\" [key]\n"
                                   "    sensor-group [entry]\n"
                                   "      sensor-group-identifier = \"G2\" [key]\n"
                                   "      sensor-paths\n"
                                   "        sensor-path [entry]\n"
                                   "          telemetry-sensor-path = \"Q\" [key]\n");
    EXPECT_TRUE(r.faults().empty());
    // Without the journal the placement is the same.
    Request quiet(1);
    // The walk runs again on the same input with recording turned off. Placement keeps its own
    // state, so the output has to be identical while the journal stays empty.
    quiet.journal(false);
    Walk wq(quiet, t);
    walk_sensor_groups(wq, {"G1", "G2"});
    EXPECT_EQ(quiet.output_text(), r.output_text());
    EXPECT_TRUE(quiet.journal().empty());
    // The placement journal names each keyed location.
    ASSERT_FALSE(r.adds().empty());
    // The add itself named no keys; the recorded location shows which entry the walk position
    // selected at both list levels.
    EXPECT_EQ(r.adds().back().placed,
              "/telemetry-model-driven/sensor-groups/sensor-group[sensor-group-identifier='G2']/sensor-paths/"
              "sensor-path[telemetry-sensor-path='Q']/telemetry-sensor-path");
}

TEST(Place, OneInputEntryBindsAnIpv4AndAnIpv6Entry) {
    // The address has no value, so the entry does not tell its family and both native lists get an
    // entry from it.
    Tree t = build(Model::OpenConfig,
                   node("destination", {leaf("destination-address"), leaf("destination-port", "9")}));
    Request r(0);
    Walk w(r, t);
    const std::string g = "/telemetry-model-driven/destination-groups/destination-group";
    Tree grp = build(Model::OpenConfig, node("destination-group", {leaf("group-id", "D")}));
    // The group comes from a separate tree and is entered first, which gives the two destination
    // lists below one shared parent entry.
    w.enter(grp.root(), 2, "/telemetry-system/destination-groups/destination-group");
    ASSERT_EQ(w.add(g.c_str(), CFG, nullptr, nullptr, 1), 0u);
    w.enter(t.root(), 2, "/telemetry-system/destination-groups/destination-group/destinations/destination");
    ASSERT_EQ(w.add((g + "/ipv6-destinations/ipv6-destination").c_str(), CFG, nullptr, nullptr, 1), 0u);
    ASSERT_EQ(w.add((g + "/ipv4-destinations/ipv4-destination").c_str(), CFG, nullptr, nullptr, 1), 0u);
    // Creation went IPv6 then IPv4, and the leaves now go IPv4 then IPv6. If an input entry could
    // hold only its most recent output entry, the IPv6 leaf would have lost its place.
    EXPECT_EQ(w.add((g + "/ipv4-destinations/ipv4-destination/destination-port").c_str(), CFG, "9"), 0u);
    EXPECT_EQ(w.add((g + "/ipv6-destinations/ipv6-destination/destination-port").c_str(), CFG, "9"), 0u);
    EXPECT_EQ(w.add((g + "/ipv4-destinations/ipv4-destination/ipv4-address").c_str(), CFG), 0u);
    EXPECT_EQ(w.add((g + "/ipv6-destinations/ipv6-destination/ipv6-address").c_str(), CFG), 0u);
    w.leave(t.root());
    w.leave(grp.root());
    const Tree &o = r.output();
    EXPECT_NE(o.find(g + "/ipv4-destinations/ipv4-destination/ipv4-address"), nullptr) << o.print();
    EXPECT_NE(o.find(g + "/ipv6-destinations/ipv6-destination/ipv6-address"), nullptr) << o.print();
    EXPECT_STREQ(o.find(g + "/ipv4-destinations/ipv4-destination/destination-port")->value, "9");
    EXPECT_STREQ(o.find(g + "/ipv6-destinations/ipv6-destination/destination-port")->value, "9");
    // The leaf adds must reuse the bound entry; a second one would mean that an add had opened a
    // new entry for itself.
    EXPECT_EQ(o.find(g + "/ipv4-destinations/ipv4-destination[2]"), nullptr);
}

TEST(Place, UnboundListTakesTheEntryKeyedByItsPairedInputEntry) {
    // Operational walk: dynamic-subscription leaves land in the entry of their native subscription.
    Tree t = build(Model::NativeOper,
                   node("telemetry-model-driven",
                        {node("subscriptions",
                              {node("subscription", {leaf("subscription-id", "7").key(),
                                                     node("subscription", {node("sensor-profile", {leaf("sample-interval", "10")})})}),
                               node("subscription", {leaf("subscription-id", "8").key()})})}));
    Request r(10);
    Walk w(r, t);
    const std::string ds = "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription";
    const char *sub = "/telemetry-model-driven/subscriptions/subscription";
    for (const char *id : {"7", "8"}) {
        yfw_datatree *e = w.at((std::string(sub) + "[subscription-id='" + id + "']").c_str());
        w.enter(e, 2, sub);
        if (std::strcmp(id, "7") == 0) {
            // Child 1 is the inner container, which has the same name as the list around it, and
            // its first child is a sensor-profile entry. Both are entered, so the current entry is
            // no longer the one that carries the subscription's id.
            yfw_datatree *c = &e->subtrees[1], *prof = &c->subtrees[0];
            w.enter(c, 1);
            w.enter(prof, 2, "/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile");
            // No dynamic-subscription was created with list flag 1. The add has to look outward
            // past the sensor-profile to the native subscription, and creates an entry with id 7
            // from its marked key.
            EXPECT_EQ(w.add((ds + "/state/sample-interval").c_str(), OC, "10"), 0u);
            // This new sensor path hangs below an entry that was itself made on the way, and gets
            // its key from the leaf add that follows.
            EXPECT_EQ(w.add((ds + "/sensor-paths/sensor-path").c_str(), OC, nullptr, nullptr, 1), 0u);
            EXPECT_EQ(w.add((ds + "/sensor-paths/sensor-path/path").c_str(), OC, "p"), 0u);
            w.leave(prof);
            w.leave(c);
        }
        // For id 7 the entry already exists and encoding joins sample-interval in the same state
        // container, though the walk has since left the profile. For id 8 this is the first add
        // and creates the entry.
        EXPECT_EQ(w.add((ds + "/state/encoding").c_str(), OC, "ENC_PROTO3"), 0u);
        w.leave(e);
    }
    const Tree &o = r.output();
    // The id leaves were never added by the test; they are in the output because the entries were
    // keyed from the paired input.
    EXPECT_EQ(o.print(), "telemetry-system\n"
                             "  subscriptions\n"
                             "    dynamic-subscriptions\n"
                             "      dynamic-subscription [entry]\n"
                             "        id = \"7\" [key]\n"
                             "        state\n"
                             "          sample-interval = \"10\"\n"
                             "          encoding = \"ENC_PROTO3\"\n"
                             "        sensor-paths\n"
                             "          sensor-path [entry]\n"
                             "            path = \"p\" [key]\n"
                             "      dynamic-subscription [entry]\n"
                             "        id = \"8\" [key]\n"
                             "        state\n"
                             "          encoding = \"ENC_PROTO3\"\n");
}

TEST(Place, EntryThatCannotBeKeyedFailsAnEditAndIsDroppedFromARead) {
    // The native subscription has no valued key; the entered sensor group's key belongs to an
    // ancestor list of the native sensor path, never to the sensor path itself.
    Tree oper = build(Model::NativeOper, node("telemetry-model-driven", {node("subscriptions", {node("subscription")})}));
    Tree sg = build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1").key()}));
    const char *ds_id = "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/state/id";
    const std::string sp_key = std::string(NSP) + "/telemetry-sensor-path";
    // A row enters one entry, may create one output entry, and then tries an add that cannot be
    // keyed. why is the part of the call's note that tells the reasons apart, as all rows end with
    // the same status.
    struct Case {
        const char *what;
        Tree &in;
        const char *entry, *list;
        const char *bound; // entry created (list flag 1) before the add, or null
        const char *path, *ns, *why;
    } cases[] = {
        {"paired entry without key", oper, "/telemetry-model-driven/subscriptions/subscription",
         "/telemetry-model-driven/subscriptions/subscription", nullptr, ds_id, OC,
         "has no valued marked key subscription-id"},
        {"only an ancestor's entry entered", sg, "/sensor-group", SG, NSG, sp_key.c_str(), CFG,
         "no entry of a list paired with it is entered"},
        {"keyless list", oper, "/telemetry-model-driven/subscriptions/subscription",
         "/telemetry-model-driven/subscriptions/subscription", "/telemetry-model-driven/subscriptions/subscription",
         "/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile/sample-interval",
         model_ns(Model::NativeOper), "the list has no keys"},
    };
    for (Case &c : cases) {
        // An edit must fail, since leaving data out of it would change its meaning, while a read
        // can go on without the leaf. So type 1 expects ERR_NO_ENTRY and type 10 expects 0 for the
        // same add.
        for (uint32_t type : {1u, 10u}) {
            Request r(type);
            Walk w(r, c.in);
            yfw_datatree *e = w.at(c.entry);
            w.enter(e, 2, c.list);
            if (c.bound) {
                ASSERT_EQ(w.add(c.bound, c.ns, nullptr, nullptr, 1), 0u);
            }
            // Counted after the bound entry was created, so the later comparison covers just the
            // add under test.
            const size_t before = r.output().top_count();
            EXPECT_EQ(w.add(c.path, c.ns, "1"), type == 1 ? ERR_NO_ENTRY : 0u) << c.what;
            w.leave(e);
            EXPECT_EQ(r.output().top_count(), before) << c.what << "\n" << r.output_text();
            // With a bound group the top-level node exists already and the count cannot show a
            // sensor path made below it. This lookup does.
            EXPECT_EQ(r.output().find(sp_key), nullptr) << c.what << "\n" << r.output_text();
            // The last recorded call is the add above, because leaving the entry goes through
            // another service.
            const Call *call = r.calls("yfw_map_datatree_add_path_flagged").back();
            EXPECT_NE(call->note.find(c.why), std::string::npos) << call->note;
            EXPECT_EQ(call->note.find("dropped") != std::string::npos, type == 10) << call->note;
            EXPECT_EQ(r.adds().back().placed, "");
        }
    }
    // List flag 1 on a path that is not a list, and keyed paths, are refused.
    Request r(1);
    // Flag 1 asks for a new list entry, and sensor-groups is a container.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), "/telemetry-model-driven/sensor-groups", CFG, nullptr,
                                                nullptr, nullptr, 1, 0),
              ERR_PATH);
    // Predicates are refused even with flag 0: entries are chosen by the walk position here, and
    // keyed paths belong to the xpath services.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), "/telemetry-model-driven/sensor-groups/sensor-group[x='1']",
                                                CFG, nullptr, nullptr, nullptr, 0, 0),
              ERR_PATH);
}

TEST(Place, DeletedEntryKeepsItsKeyAndSkipsWhatLiesBelow) {
    Tree t = build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1"), node("config")}).op(YFW_OP_DELETE));
    Request r(1);
    Walk w(r, t);
    yfw_datatree *e = t.root(), *key = &e->subtrees[0];
    w.enter(e, 2, SG);
    // The entry itself is passed as the source of the operation, so the output entry becomes a
    // delete. Its key must still be added after this, as a delete without one would not say which
    // entry is meant.
    EXPECT_EQ(w.add(NSG, CFG, nullptr, e, 1), 0u);
    EXPECT_EQ(w.add("/telemetry-model-driven/sensor-groups/sensor-group/sensor-group-identifier", CFG, key->value, key),
              0u);
    // The whole-entry delete walk presents the entry (operation 4) to its children's handlers.
    e->operation = YFW_OP_REMOVE;
    // A key leaf is the exception below a deleted entry: the call succeeds, yet neither the
    // missing value nor the remove operation replaces what the key already holds, as the printed
    // G1 without a mark shows.
    EXPECT_EQ(w.add("/telemetry-model-driven/sensor-groups/sensor-group/sensor-group-identifier", CFG, nullptr, e), 0u);
    // Containers and lists below the entry go away with it, so these adds answer STATUS_SKIP and
    // leave nothing in the output.
    EXPECT_EQ(w.add("/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths", CFG, nullptr, e), STATUS_SKIP);
    EXPECT_EQ(w.add(NSP, CFG, nullptr, e, 1), STATUS_SKIP);
    w.leave(e);
    // The second print option turns on the operation marks. The entry still reads @delete although
    // the input node was changed to remove in between.
    EXPECT_EQ(r.output_text(PrintOptions{CFG, true}), "telemetry-model-driven\n"
                                                      "  sensor-groups\n"
                                                      "    sensor-group @delete [entry]\n"
                                                      "      sensor-group-identifier = \"G1\" [key]\n");
    // Below a deleted container too.
    Request r2(1);
    Tree c = build(Model::OpenConfig, node("sensor-groups").op(YFW_OP_DELETE));
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r2.ctx(), r2.out(), "/telemetry-model-driven/sensor-groups", CFG,
                                                nullptr, c.root(), nullptr, 0, 0),
              0u);
    // No walk position is needed for this rule: the deleted container in the output is enough to
    // skip a list entry below it.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r2.ctx(), r2.out(), NSG, CFG, nullptr, c.root(), nullptr, 1, 0),
              STATUS_SKIP);
}

TEST(Place, ReplaceOfAnEntryIsOneEntryWithItsNewContent) {
    // Remove pass (keyed delete), then merge pass (a new entry with the same key).
    Tree t = build(Model::OpenConfig,
                   node("sensor-group", {node("sensor-paths"), leaf("sensor-group-id", "G1")}).op(YFW_OP_REMOVE));
    Request r(1);
    Walk w(r, t);
    yfw_datatree *e = t.root(), *key = &e->subtrees[1];
    const std::string id = std::string(NSG) + "/sensor-group-identifier";
    w.enter(e, 2, SG);
    // First pass: the entry is created with the remove operation and then gets its key G1.
    EXPECT_EQ(w.add(NSG, CFG, nullptr, e, 1), 0u);
    EXPECT_EQ(w.add(id.c_str(), CFG, "G1", key), 0u);
    e->operation = YFW_OP_MERGE;
    // Second pass: a new entry without an operation. The input key is not marked, so nothing
    // connects it to the removed entry yet.
    EXPECT_EQ(w.add(NSG, CFG, nullptr, nullptr, 1), 0u);
    EXPECT_EQ(w.add((std::string(NSG) + "/sensor-paths").c_str(), CFG), 0u); // before the key arrives
    // Now the key shows that both passes mean the same entry. The two become one, which keeps the
    // sensor-paths container added a moment ago and takes the operation replace.
    EXPECT_EQ(w.add(id.c_str(), CFG, "G1", key), 0u);
    // Added after the two entries were joined, so the walk must by now be bound to the joined
    // entry; otherwise this path would be missing from the output below.
    EXPECT_EQ(w.add((std::string(NSG) + "/sensor-paths/sensor-path").c_str(), CFG, nullptr, nullptr, 1), 0u);
    w.leave(e);
    EXPECT_EQ(r.output_text(PrintOptions{CFG, true}), "telemetry-model-driven\n"
                                                      "  sensor-groups\n"
                                                      "    sensor-group @replace [entry]\n"
                                                      "      sensor-group-identifier = \"G1\" [key]\n"
                                                      "      sensor-paths\n"
                                                      "        sensor-path [entry]\n");
    // A container removed and then added again is a replace as well.
    Request r2(1);
    Tree c = build(Model::OpenConfig, node("sensor-groups").op(YFW_OP_REMOVE));
    yfw_map_datatree_add_path_flagged(r2.ctx(), r2.out(), "/telemetry-model-driven/sensor-groups", CFG, nullptr,
                                      c.root(), nullptr, 0, 0);
    yfw_map_datatree_add_path_flagged(r2.ctx(), r2.out(), "/telemetry-model-driven/sensor-groups", CFG, nullptr,
                                      nullptr, nullptr, 0, 0);
    // The output root is telemetry-model-driven, and its first child is the container that was
    // removed and then added without an operation.
    EXPECT_EQ(r2.output().root()->subtrees[0].operation, uint32_t(YFW_OP_REPLACE));
}

TEST(Place, ValuesAreCopiedKeysKeepTheirValueOperationsNeedTheirFlag) {
    Tree t = build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1")}));
    Request r(1);
    Walk w(r, t);
    w.enter(t.root(), 2, SG);
    w.add(NSG, CFG, nullptr, nullptr, 1);
    const std::string id = std::string(NSG) + "/sensor-group-identifier";
    char buf[8];
    std::strcpy(buf, "G1");
    EXPECT_EQ(w.add(id.c_str(), CFG, buf), 0u);
    std::strcpy(buf, "XX"); // the caller's buffer is gone after the call
    yfw_datatree del{};
    del.operation = YFW_OP_DELETE; // flag 0x010 clear: no operation to copy
    // Two rules meet in this call. A null value leaves the key at G1, and the delete is not copied
    // because an operation counts only when the node's flag says that it has one.
    EXPECT_EQ(w.add(id.c_str(), CFG, nullptr, &del), 0u);
    yfw_datatree *created = nullptr;
    yfw_datatree mergeop{};
    mergeop.operation = YFW_OP_CREATE;
    mergeop.flags = YFW_NODE_HAS_OP;
    // The same kind of source node with YFW_NODE_HAS_OP set, so the operation is copied this time.
    // The new node is handed back through created.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), (std::string(NSG) + "/sample").c_str(), CFG, "5",
                                                &mergeop, &created, 0, 0),
              0u);
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->value, "5");
    EXPECT_EQ(created->operation, uint32_t(YFW_OP_CREATE));
    w.leave(t.root());
    const yfw_datatree *k = r.output().find(id);
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->value, "G1");
    EXPECT_FALSE(k->flags & YFW_NODE_HAS_OP);
    // The caller passed nothing to say that this leaf is a key. The mark is set because the leaf
    // names the key of its list.
    EXPECT_EQ(k->is_key, 1);
}

TEST(Place, QuotedKeyedXpathsStitchAndResolve) {
    // The value has single quotes in it, so a predicate around it must use double quotes, and the
    // parser may not take the slash or the brackets inside the quotes for path syntax.
    const char *key = "a/b[c]='d'"; // '/', '[', ']', '=' and single quotes inside the value
    Tree t = build(Model::NativeCfg,
                   node("telemetry-model-driven",
                        {node("sensor-groups",
                              {node("sensor-group", {leaf("sensor-group-identifier", key).key(),
                                                     node("sensor-paths", {node("sensor-path", {leaf("telemetry-sensor-path", "if[name=eth0]/state").key()})})})})}));
    Request r(0);
    Walk w(r, t);
    yfw_datatree *sg = w.at("/telemetry-model-driven/sensor-groups/sensor-group");
    yfw_datatree *sp = &sg->subtrees[1].subtrees[0];
    w.enter(sg, 2, NSG);
    std::string top = std::string(SG) + "[sensor-group-id=\"" + key + "\"]/";
    yfw_xpath_op op = record(r.out(), top.c_str(), SG, OC);
    // Creates the keyed output entry and binds it to the entered input entry in one step, which is
    // what lets the keyless add below find it.
    EXPECT_EQ(yfw_map_stitch_list_to_list(r.ctx(), &op), 0u);
    ASSERT_NE(op.result, nullptr);
    EXPECT_EQ(w.add((std::string(SG) + "/config/sensor-group-id").c_str(), OC, key), 0u);
    w.enter(sp, 2, NSP);
    yfw_xpath_op parent = record(r.out(), top.c_str(), "", OC);
    // A lookup with the same predicate must come back to the same node and say that it exists.
    // That proves the stored key equals the quoted text, not a piece cut at one of its special
    // characters.
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &parent), STATUS_EXISTS);
    EXPECT_EQ(parent.result, op.result);
    // The xpath starts at the parent entry found above, while the list path stays absolute. Single
    // quotes work for this value because it contains none.
    yfw_xpath_op child = record(parent.result, "/sensor-paths/sensor-path[path='if[name=eth0]/state']/", SP, OC);
    EXPECT_EQ(yfw_map_stitch_list_to_list(r.ctx(), &child), 0u);
    EXPECT_EQ(w.add((std::string(SP) + "/config/path").c_str(), OC, "if[name=eth0]/state"), 0u);
    w.leave(sp);
    w.leave(sg);
    const Tree &o = r.output();
    std::string e = std::string(SG) + "[sensor-group-id=\"" + key + "\"]";
    EXPECT_STREQ(o.find(e + "/config/sensor-group-id")->value, key) << o.print();
    EXPECT_STREQ(o.find(e + "/sensor-paths/sensor-path[path='if[name=eth0]/state']/config/path")->value,
                 "if[name=eth0]/state")
        << o.print();
    // A misread predicate would have opened a second group, so there must be just one.
    EXPECT_EQ(o.find(SG + std::string("[2]")), nullptr);
}

TEST(Place, XpathOperationsCreateReportExistsAndRefuseBadRecords) {
    const char *d = "/telemetry-system/destination-groups/destination-group[group-id='D']/";
    const char *dl = "/telemetry-system/destination-groups/destination-group/destinations/destination";
    Tree ipv4 = build(Model::NativeCfg, node("ipv4-destination", {leaf("ipv4-address", "192.0.2.1").key(),
                                                                 leaf("destination-port", "1").key()}));
    Tree ipv6 = build(Model::NativeCfg, node("ipv6-destination", {leaf("ipv6-address", "192.0.2.1").key(),
                                                                 leaf("destination-port", "1").key()}));
    Request r(0);
    yfw_xpath_op a = record(r.out(), d, "/telemetry-system/destination-groups/destination-group", OC);
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &a), 0u);
    // An empty list path is accepted for a plain lookup. The status separates the cases: 0 for an
    // entry that was created, STATUS_EXISTS for one that was found, with the same result node.
    yfw_xpath_op b = record(r.out(), d, "", OC);
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &b), STATUS_EXISTS);
    EXPECT_EQ(a.result, b.result);
    // An IPv4 and an IPv6 destination with the same address and port name one entry.
    const char *rel = "/destinations/destination[destination-address='192.0.2.1'][destination-port='1']/";
    // Native families are separate lists, but both map to the one destination list. The second
    // turn finds the entry made by the first, and stitching answers 0 for that too, not
    // STATUS_EXISTS.
    for (Tree *t : {&ipv4, &ipv6}) {
        yfw_map_add_to_node_hierarchy(r.ctx(), t->root(), 2);
        yfw_xpath_op s = record(a.result, rel, dl, OC);
        EXPECT_EQ(yfw_map_stitch_list_to_list(r.ctx(), &s), 0u);
        yfw_map_remove_from_node_hierarchy(r.ctx(), t->root());
    }
    EXPECT_EQ(r.output().find(std::string(d) + "destinations/destination[2]"), nullptr) << r.output_text();
    EXPECT_NE(r.output().find(std::string(d) + "destinations/destination[1]"), nullptr) << r.output_text();

    // Each row breaks one rule: an unquoted value, a list without a predicate, a leaf that is not
    // the key, a predicate on a container, an open quote, a list path that is not the xpath's
    // list, a stitch with nothing entered, an index beyond 64 bits (20 nines, where the largest
    // value is about 1.8 times 10 to the 19th), a surplus bracket, an empty step and a predicate
    // without a name.
    struct Bad {
        const char *xpath, *list_path;
        bool stitch;
        ymap_status want;
    } bad[] = {
        {"/telemetry-system/destination-groups/destination-group[group-id=D]/", "", false, ERR_PATH},
        {"/telemetry-system/destination-groups/destination-group/", "", false, ERR_PATH},
        {"/telemetry-system/destination-groups/destination-group[name='D']/", "", false, ERR_PATH},
        {"/telemetry-system/destination-groups[group-id='D']/", "", false, ERR_PATH},
        {"/telemetry-system/destination-groups/destination-group[group-id='D/", "", false, ERR_PATH},
        {d, SG, true, ERR_PATH},
        {d, "/telemetry-system/destination-groups/destination-group", true, ERR_NO_ENTRY}, // nothing entered
        {"/telemetry-system/destination-groups/destination-group[99999999999999999999]/", "", false, ERR_PATH},
        {"/telemetry-system/destination-groups/destination-group[group-id='D']]/", "", false, ERR_PATH},
        {"/telemetry-system//destination-groups/", "", false, ERR_PATH},
        {"[group-id='D']", "", false, ERR_PATH},
    };
    for (const Bad &k : bad) {
        yfw_xpath_op op = record(r.out(), k.xpath, k.list_path, OC);
        ymap_status st = k.stitch ? yfw_map_stitch_list_to_list(r.ctx(), &op) : yfw_map_tree_xpath_operations(r.ctx(), &op);
        EXPECT_EQ(st, k.want) << k.xpath;
    }
    // The xpath is the valid one from above. The error comes from the root, a node of a tree that
    // belongs neither to the output nor to an attached input.
    yfw_xpath_op foreign = record(ipv4.root(), d, "", OC);
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &foreign), ERR_ARG);
}

TEST(Place, AutoStitchKeysTheEntryFromMarkedKeys) {
    Tree t = build(Model::PrivateOper,
                   node("dynamic-subscription",
                        {leaf("id", "5").key(),
                         node("dynamic-subscriptions-sensor-paths",
                              {node("dynamic-subscriptions-sensor-path", {leaf("path", "/a[b='c']").key()})})}));
    Request r(10);
    Walk w(r, t);
    const std::string ds = "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription";
    yfw_datatree *e = t.root(), *sp = &e->subtrees[1].subtrees[0];
    w.enter(e, 2, "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription");
    EXPECT_EQ(w.add(ds.c_str(), OC, nullptr, nullptr, 1), 0u);
    EXPECT_EQ(w.add((ds + "/id").c_str(), OC, "5"), 0u);
    w.enter(sp, 2,
            "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/"
            "dynamic-subscriptions-sensor-paths/dynamic-subscriptions-sensor-path");
    // The target path in pieces, each with its leading slash; the count passed along, 6, has to
    // match. No piece has a predicate, as the service reads the key values from the marked keys of
    // the given input entry.
    const char *seg[] = {"/telemetry-system", "/subscriptions", "/dynamic-subscriptions",
                         "/dynamic-subscription", "/sensor-paths", "/sensor-path"};
    EXPECT_EQ(yfw_map_auto_stitch_list_to_list(r.ctx(), sp, r.out(), OC, seg, 6), 0u);
    // Adding a keyless path right after the stitch shows that the new entry was bound to the
    // entered sensor path.
    EXPECT_EQ(w.add((ds + "/sensor-paths/sensor-path/state/path").c_str(), OC, "/a[b='c']"), 0u);
    w.leave(sp);
    w.leave(e);
    // Double quotes are needed around the value because it contains single ones. Both levels are
    // keyed, so the path must hang under subscription 5.
    const yfw_datatree *p =
        r.output().find(ds + "[id='5']/sensor-paths/sensor-path[path=\"/a[b='c']\"]/state/path");
    ASSERT_NE(p, nullptr) << r.output_text();
    EXPECT_STREQ(p->value, "/a[b='c']");
    // Without marked keys there is nothing to key the entry with.
    Tree bare = build(Model::PrivateOper, node("dynamic-subscriptions-sensor-path", {leaf("path", "x")}));
    // The leaf has a value but no key mark, and a value alone does not count.
    EXPECT_EQ(yfw_map_auto_stitch_list_to_list(r.ctx(), bare.root(), r.out(), OC, seg, 6), ERR_NO_ENTRY);
}

TEST(Place, LeafFromComponentsTakesTheInputValue) {
    // One leaf with a value and one without, to see both arrive as they are.
    Tree t = build(Model::OpenConfig, node("dynamic-subscription", {leaf("id", "3").key(), leaf("sel")}));
    Request r(10);
    Walk w(r, t);
    w.enter(t.root(), 2, "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription");
    const char *list[] = {"/octelemetry", "/telemetry-system", "/subscriptions", "/dynamic-subscriptions",
                          "/dynamic-subscription"};
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(
                  r.ctx(), r.out(), "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription",
                  PRIV, nullptr, nullptr, nullptr, 1, 0),
              0u);
    // The components repeat the /octelemetry prefix that is passed separately, and the recorded
    // path further down contains it once.
    const char *id[] = {list[0], list[1], list[2], list[3], list[4], "/id"};
    EXPECT_EQ(yfw_map_add_leaf_from_xpath(r.ctx(), &t.root()->subtrees[0], r.out(), "/octelemetry", PRIV, id, 6), 0u);
    const char *st[] = {list[0], list[1], list[2], list[3], list[4], "/dynamic-subscriptions-state", "/sample"};
    EXPECT_EQ(yfw_map_add_leaf_from_xpath(r.ctx(), &t.root()->subtrees[1], r.out(), "/octelemetry", PRIV, st, 7), 0u);
    w.leave(t.root());
    const std::string e = "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription[id='3']";
    ASSERT_NE(r.output().find(e + "/dynamic-subscriptions-state/sample"), nullptr) << r.output_text();
    // A valueless input leaf must create a leaf without the value flag, so that a selection in a
    // read does not turn into an empty value.
    EXPECT_FALSE(r.output().find(e + "/dynamic-subscriptions-state/sample")->flags & YFW_NODE_HAS_VALUE);
    // One add for the entry and two for the leaves: leaves built from components are recorded like
    // other adds, under the name of their own service.
    ASSERT_EQ(r.adds().size(), 3u);
    EXPECT_EQ(r.adds()[1].service, "yfw_map_add_leaf_from_xpath");
    EXPECT_EQ(r.adds()[1].path, "/octelemetry/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/id");
}

TEST(Place, RelativeAddUnderARequestEntryGrowsTheInputTree) {
    Tree t = build(Model::OpenConfig, node("sensor-group", {node("config")}));
    Request r(0);
    r.attach_input(t);
    yfw_datatree *created = nullptr;
    // A path without a leading slash is taken relative to the given node. That node is part of the
    // attached input, so the leaf is added there and the output stays empty.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), t.root(), "sensor-group-id", OC, nullptr, nullptr, &created, 0, 0),
              0u);
    ASSERT_NE(created, nullptr);
    created->is_key = 1;
    EXPECT_EQ(t.root()->subtree_count, 2u);
    // The pointer handed back is the new child in place and not a copy, so setting is_key through
    // it marks the input tree itself.
    EXPECT_EQ(&t.root()->subtrees[1], created);
    EXPECT_STREQ(created->ns, OC);
    EXPECT_EQ(r.output().top_count(), 0u);
    Tree other = build(Model::OpenConfig, node("x"));
    // This tree was not attached, so the add is refused. created still points to the earlier leaf
    // before the call, and has to be reset to null on failure.
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), other.root(), "k", OC, nullptr, nullptr, &created, 0, 0), ERR_ARG);
    EXPECT_EQ(created, nullptr);
}

TEST(Place, ScriptedAnswersAndInterimTreePush) {
    Tree arr = build_array(Model::OpenConfig, {node("sensor-group", {leaf("sensor-group-id", "A")}),
                                               node("sensor-group", {leaf("sensor-group-id", "B")})});
    Request r(1);
    // Scripts two events for the same path: the second add answers STATUS_SKIP, and the first one
    // pushes the two-entry array on the interim tree stack. The three adds below therefore give 0,
    // skip and 0, and the stack grows once.
    r.answer_add(NSG, STATUS_SKIP, 2).push_itree_on_add(NSG, arr.top(), 2, nullptr, 1);
    Tree t = build(Model::OpenConfig, node("sensor-group"));
    yfw_map_add_to_node_hierarchy(r.ctx(), t.root(), 2);
    EXPECT_EQ(yfw_map_util_itree_stack_size(r.ctx()), 0u);
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), NSG, CFG, nullptr, nullptr, nullptr, 1, 0), 0u);
    yfw_itree_entry top{};
    ASSERT_EQ(yfw_map_util_itree_stack_peak(r.ctx(), &top), 0u);
    // The stack entry refers to the array itself, so arr must stay alive while it is on the stack.
    EXPECT_EQ(top.subtrees, arr.top());
    EXPECT_EQ(top.count, 2u);
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), NSG, CFG, nullptr, nullptr, nullptr, 1, 0), STATUS_SKIP);
    EXPECT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), NSG, CFG, nullptr, nullptr, nullptr, 1, 0), 0u);
    EXPECT_EQ(yfw_map_util_itree_stack_size(r.ctx()), 1u);
    yfw_map_util_itree_stack_pop(r.ctx());
    yfw_map_remove_from_node_hierarchy(r.ctx(), t.root());
    // Two entries placed, the skipped add placed nothing.
    EXPECT_NE(r.output().find(std::string(NSG) + "[2]"), nullptr);
    EXPECT_EQ(r.output().find(std::string(NSG) + "[3]"), nullptr);
    // Services other than adds can be scripted by name and path as well. The call returns the
    // scripted status although no entry is entered any more.
    r.answer("yfw_map_update_current_list_node", SG, ERR_SCRIPTED);
    EXPECT_EQ(yfw_map_update_current_list_node(r.ctx(), SG), ERR_SCRIPTED);
}

namespace {
// The destination lists for the tests below. The native constant stops at the group, and the
// callers append the IPv4 or IPv6 part.
constexpr const char *ODG = "/telemetry-system/destination-groups/destination-group";
constexpr const char *ODEST = "/telemetry-system/destination-groups/destination-group/destinations/destination";
constexpr const char *NDG = "/telemetry-model-driven/destination-groups/destination-group";
} // namespace

TEST(Place, NewEntryIsKeyedAtOnceFromTheMarkedKeysOfTheEnteredEntry) {
    // One key: the native sensor-group carries its identifier before any key-leaf add.
    Tree sg = build(Model::OpenConfig, node("sensor-group", {node("config"), leaf("sensor-group-id", "G1").key()}));
    Request r(1);
    Walk w(r, sg);
    w.enter(sg.root(), 2, SG);
    w.enter(&sg.root()->subtrees[0], 1); // the current position is a container inside the entry
    ASSERT_EQ(w.add(NSG, CFG, nullptr, nullptr, 1), 0u);
    // Checked before any key leaf is added, so the key in this location can come only from the
    // marked key of the input entry. The container entered last is passed over in favour of the
    // entry around it.
    EXPECT_EQ(r.adds().back().placed, std::string(NSG) + "[sensor-group-identifier='G1']");
    // The usual key-leaf add still follows in a walk and has to agree with the early key without
    // creating a second one.
    EXPECT_EQ(w.add((std::string(NSG) + "/sensor-group-identifier").c_str(), CFG, "G1", &sg.root()->subtrees[1]), 0u);
    w.leave(&sg.root()->subtrees[0]);
    w.leave(sg.root());
    EXPECT_EQ(r.output_text(), "telemetry-model-driven\n"
                               "  sensor-groups\n"
                               "    sensor-group [entry]\n"
                               "      sensor-group-identifier = \"G1\" [key]\n");

    // Two keys, by position: an OpenConfig destination (address, port) keys both native families.
    Tree d = build(Model::OpenConfig, node("destination", {leaf("destination-address", "192.0.2.1").key(),
                                                          leaf("destination-port", "9").key()}));
    Request r2(1);
    Walk w2(r2, d);
    Tree grp = build(Model::OpenConfig, node("destination-group", {leaf("group-id", "D").key()}));
    w2.enter(grp.root(), 2, ODG);
    ASSERT_EQ(w2.add(NDG, CFG, nullptr, nullptr, 1), 0u);
    w2.enter(d.root(), 2, ODEST);
    // Keys are matched by position and not by name: destination-address fills ipv4-address or
    // ipv6-address, and the port fills the port. The family is not looked at, so the same address
    // text appears under both lists.
    ASSERT_EQ(w2.add((std::string(NDG) + "/ipv4-destinations/ipv4-destination").c_str(), CFG, nullptr, nullptr, 1), 0u);
    ASSERT_EQ(w2.add((std::string(NDG) + "/ipv6-destinations/ipv6-destination").c_str(), CFG, nullptr, nullptr, 1), 0u);
    w2.leave(d.root());
    w2.leave(grp.root());
    EXPECT_EQ(r2.output_text(), "telemetry-model-driven\n"
                                "  destination-groups\n"
                                "    destination-group [entry]\n"
                                "      destination-id = \"D\" [key]\n"
                                "      ipv4-destinations\n"
                                "        ipv4-destination [entry]\n"
                                "          ipv4-address = \"192.0.2.1\" [key]\n"
                                "          destination-port = \"9\" [key]\n"
                                "      ipv6-destinations\n"
                                "        ipv6-destination [entry]\n"
                                "          ipv6-address = \"192.0.2.1\" [key]\n"
                                "          destination-port = \"9\" [key]\n");

    // Pre-keying finds an existing entry: the remove and merge passes of a replace
    // give one entry with operation replace, as do two input entries with one key.
    Tree rep = build(Model::OpenConfig,
                     node("sensor-group", {leaf("sensor-group-id", "G1").key(), node("sensor-paths")}).op(YFW_OP_REMOVE));
    Request r3(1);
    Walk w3(r3, rep);
    w3.enter(rep.root(), 2, SG);
    ASSERT_EQ(w3.add(NSG, CFG, nullptr, rep.root(), 1), 0u);
    rep.root()->operation = YFW_OP_MERGE;
    // The early key finds the entry of the remove pass at once, so this returns the old entry as a
    // replace. In the earlier replace test the two were joined only when the key leaf arrived.
    ASSERT_EQ(w3.add(NSG, CFG, nullptr, nullptr, 1), 0u);
    EXPECT_EQ(w3.add((std::string(NSG) + "/sensor-paths").c_str(), CFG), 0u);
    // Creating the entry a third time must give the same one again, with its sensor-paths and its
    // operation kept.
    ASSERT_EQ(w3.add(NSG, CFG, nullptr, nullptr, 1), 0u); // a second input entry with the same key
    w3.leave(rep.root());
    EXPECT_EQ(r3.output_text(PrintOptions{CFG, true}), "telemetry-model-driven\n"
                                                       "  sensor-groups\n"
                                                       "    sensor-group @replace [entry]\n"
                                                       "      sensor-group-identifier = \"G1\" [key]\n"
                                                       "      sensor-paths\n");
}

TEST(Place, NewEntryStaysKeylessWhenItsPairedEntryDoesNotNameItsKeys) {
    struct Case {
        const char *what;
        Tree entry;
        const char *list; // of the entered entry
        const char *path; // list created with list flag 1
        std::string want; // output
    };
    // The rows keep a pointer into this string, so it has to stay alive and unchanged until the
    // loop is done.
    const std::string ipv4 = std::string(NDG) + "/ipv4-destinations/ipv4-destination";
    const std::string dg = "telemetry-model-driven\n"
                           "  destination-groups\n"
                           "    destination-group [entry]\n"
                           "      destination-id = \"D\" [key]\n";
    const std::string keyless_sg = dg + "  sensor-groups\n    sensor-group [entry]\n";
    const std::string keyless_ipv4 = dg + "      ipv4-destinations\n        ipv4-destination [entry]\n";
    // Each row breaks one condition for early keys: every key of the new list needs a marked input
    // leaf with a value, that leaf must be a key of its own list, and the entered entry must
    // belong to a named list that is paired with the new one. One marked key of two is not used in
    // part; the entry stays without any.
    Case cases[] = {
        {"no marked keys", build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1")})), SG, NSG,
         keyless_sg},
        {"a marked key without value",
         build(Model::OpenConfig, node("destination", {leaf("destination-address").key(), leaf("destination-port", "9").key()})),
         ODEST, ipv4.c_str(), keyless_ipv4},
        {"fewer marked keys than the list has",
         build(Model::OpenConfig, node("destination", {leaf("destination-address", "192.0.2.1"), leaf("destination-port", "9").key()})),
         ODEST, ipv4.c_str(), keyless_ipv4},
        {"a marked leaf that is not the key of its list",
         build(Model::OpenConfig, node("sensor-group", {leaf("name", "G1").key()})), SG, NSG, keyless_sg},
        {"an entry of an unpaired list",
         build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1").key()})), SG,
         ipv4.c_str(), keyless_ipv4},
        {"an entry whose list the walk never named",
         build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1").key()})), nullptr, NSG,
         keyless_sg},
    };
    for (Case &c : cases) {
        Request r(1);
        Walk w(r, c.entry);
        // The enclosing entry's key would fit a one-key list: only the paired entry counts.
        Tree outer = build(Model::OpenConfig, node("destination-group", {leaf("group-id", "D").key()}));
        w.enter(outer.root(), 2, ODG);
        ASSERT_EQ(w.add(NDG, CFG, nullptr, nullptr, 1), 0u);
        // For the last row the list is null, so the entry is on the walk position but its list is
        // never named.
        w.enter(c.entry.root(), 2, c.list);
        ASSERT_EQ(w.add(c.path, CFG, nullptr, nullptr, 1), 0u) << c.what;
        w.leave(c.entry.root());
        w.leave(outer.root());
        EXPECT_EQ(r.output_text(), c.want) << c.what;
    }
    // Nothing entered at all.
    Request r(1);
    // Creating an entry does not need a paired one. It succeeds even for an edit and stays
    // keyless, whereas a leaf add that has to find its entry is refused in that case.
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), NSG, CFG, nullptr, nullptr, nullptr, 1, 0), 0u);
    EXPECT_EQ(r.output_text(), "telemetry-model-driven\n  sensor-groups\n    sensor-group [entry]\n");
}

TEST(Place, NativeEntryDeletedBeforeItsKeyLeafStillNamesItsOpenConfigEntry) {
    // The child's add below the deleted entry ends the entry's walk before the key
    // leaf is reached; the entry carries its key from its creation.
    std::string err;
    // The order of the children matters: ipv4-destinations comes before the key leaf, so its
    // handler runs while the key has not been visited yet.
    std::optional<Tree> t = parse_tree(Model::NativeCfg,
                                       "telemetry-model-driven\n"
                                       "  destination-groups\n"
                                       "    destination-group @remove\n"
                                       "      ipv4-destinations\n"
                                       "      destination-id = \"x\"\n",
                                       &err);
    ASSERT_TRUE(t) << err;
    Request r(1);
    r.run(*t);
    EXPECT_TRUE(r.faults().empty());
    // The whole expected output is one removed entry with its key. Without the early key the
    // remove would not name an entry.
    EXPECT_EQ(r.output_text(PrintOptions{OC, true}), "telemetry-system\n"
                                                     "  destination-groups\n"
                                                     "    destination-group @remove [entry]\n"
                                                     "      group-id = \"x\" [key]\n")
        << r.journal_text();
}

TEST(Place, RepeatedXpathOperationFollowsKeyChangesAndDeletes) {
    // The same lookup twice finds the same entry; after the entry's key changed the old
    // key names a new entry; once a container above is deleted the lookup is skipped.
    const char *g = "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='A']/";
    Request r(1);
    yfw_xpath_op a = record(r.out(), g, "", OC);
    ASSERT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &a), 0u);
    yfw_xpath_op again = record(r.out(), g, "", OC);
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &again), STATUS_EXISTS);
    EXPECT_EQ(again.result, a.result);
    yfw_datatree *key = nullptr;
    // A relative add below the found entry gives its key leaf a new value, so the entry that was A
    // is now B. Later lookups must go by the current key and not by what an earlier lookup found.
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), a.result, "sensor-group-id", OC, "B", nullptr, &key, 0, 0), 0u);
    yfw_xpath_op renamed = record(r.out(), g, "", OC);
    // Status 0 means that a new entry was created for A. The two lookups below then see both keys
    // side by side.
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &renamed), 0u) << r.journal_text();
    EXPECT_NE(renamed.result, a.result);
    EXPECT_NE(r.output().find("/telemetry-system/sensor-groups/sensor-group[sensor-group-id='B']"), nullptr);
    EXPECT_NE(r.output().find("/telemetry-system/sensor-groups/sensor-group[sensor-group-id='A']"), nullptr);
    Tree del = build(Model::OpenConfig, node("sensor-groups").op(YFW_OP_DELETE));
    ASSERT_EQ(yfw_map_datatree_add_path_flagged(r.ctx(), r.out(), "/telemetry-system/sensor-groups", OC, nullptr,
                                                del.root(), nullptr, 0, 0),
              0u);
    yfw_xpath_op skipped = record(r.out(), g, "", OC);
    // Entry A is still known from before, but the deleted container above it decides, and the
    // lookup answers with a skip.
    EXPECT_EQ(yfw_map_tree_xpath_operations(r.ctx(), &skipped), STATUS_SKIP);
}

// The memory a thread keeps from one request for the next (arena, records, key index)
// carries nothing over: the entries of a larger request before are not found again.
TEST(Place, NextRequestOnTheThreadFindsNothingOfTheOneBefore) {
    const std::string dg = "/telemetry-system/destination-groups/destination-group";
    // Builds the record for the entry with key D followed by the number. The record holds its own
    // copies of the texts, so the temporary strings may end here.
    auto op_for = [&](Request &r, int i) {
        return record(r.out(), (dg + "[group-id='D" + std::to_string(i) + "']/").c_str(), dg.c_str(), OC);
    };
    {
        // The inner block ends this request before the next ones start, so whatever the thread
        // keeps is free for reuse by then.
        Request big(0);
        big.journal(false);
        for (int i = 0; i < 3000; ++i) {
            yfw_xpath_op op = op_for(big, i);
            ASSERT_EQ(yfw_map_tree_xpath_operations(big.ctx(), &op), 0u);
        }
        // Positions count from 1, so with 3000 entries 2999 is present; this confirms that the
        // large request really filled its list.
        ASSERT_NE(big.output().find(dg + "[2999]"), nullptr);
    }
    // The first round follows the large request and the second a small one, so reuse is checked
    // after both sizes.
    for (int round = 0; round < 2; ++round) {
        Request next(0);
        // Both keys, D5 and D2999, existed in the large request. An index entry left over from it
        // would give STATUS_EXISTS in place of 0, or bring old entries into the printed output.
        for (int i : {5, 2999}) {
            yfw_xpath_op op = op_for(next, i);
            EXPECT_EQ(yfw_map_tree_xpath_operations(next.ctx(), &op), 0u) << i; // created, not found
        }
        EXPECT_EQ(next.output_text(), "telemetry-system\n"
                                      "  destination-groups\n"
                                      "    destination-group [entry]\n"
                                      "      group-id = \"D5\" [key]\n"
                                      "    destination-group [entry]\n"
                                      "      group-id = \"D2999\" [key]\n");
    }
}

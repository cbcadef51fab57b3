// Change sets of the native configuration: an edit applied in place is recorded as a
// libyang diff that turns the tree before into the tree after (and back, reversed), and
// its undo restores the tree exactly; the reference index agrees with the full check; the
// start refuses a configuration that breaks an edit's rules and leaves the file alone.
#include <gtest/gtest.h>

#include <libyang/libyang.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/dev_change.hpp"
#include "core/dev_context.hpp"
#include "device_context_test.hpp"
#include "core/dev_device.hpp"
#include "core/dev_edit.hpp"
#include "core/dev_integrity.hpp"

using namespace octdev;

namespace {


// The id and inner text go in unescaped, so they must be free of XML markup. The result is a bare
// list entry, which the document accepts only once groups() has wrapped one or several of them in
// the container.
std::string group(const std::string &id, const std::string &inner = "") {
    return "<sensor-group><sensor-group-identifier>" + id + "</sensor-group-identifier>" + inner + "</sensor-group>";
}
// Each path becomes an entry holding just its key: paths({"a", "b"}) gives one sensor-paths
// container with two sensor-path entries, in the order of the arguments.
std::string paths(std::initializer_list<const char *> ps) {
    std::string s = "<sensor-paths>";
    for (const char *p : ps) s += std::string("<sensor-path><telemetry-sensor-path>") + p + "</telemetry-sensor-path></sensor-path>";
    return s + "</sensor-paths>";
}
// Unlike group(), this brings its own container. Joining two calls, as the index test does for S3
// and S4, therefore yields two sibling subscriptions elements within one edit.
std::string sub(const std::string &id, const std::string &inner) {
    return "<subscriptions><subscription><subscription-identifier>" + id + "</subscription-identifier>" + inner +
           "</subscription></subscriptions>";
}
// With op null the attribute is left out and the entry follows the operation in force around it.
// The interval of 10 is written even for a delete, where the key alone picks the entry.
std::string sensor_profile(const std::string &gid, const char *op = nullptr) {
    return std::string("<sensor-profiles><sensor-profile") + (op ? std::string(" nc:operation='") + op + "'" : "") +
           "><sensorgroupid>" + gid + "</sensorgroupid><sample-interval>10</sample-interval></sensor-profile>"
           "</sensor-profiles>";
}
std::string ipv4(const char *address, const char *port) {
    return std::string("<ipv4-destination><ipv4-address>") + address + "</ipv4-address><destination-port>" + port +
           "</destination-port></ipv4-destination>";
}
std::string groups(const std::string &inner) { return "<sensor-groups>" + inner + "</sensor-groups>"; }
// The nc prefix is used but not declared here, so the text parses only inside an element that
// binds it to the NETCONF base namespace.
std::string op_group(const char *op, const std::string &id, const std::string &inner = "") {
    return std::string("<sensor-group nc:operation='") + op + "'><sensor-group-identifier>" + id +
           "</sensor-group-identifier>" + inner + "</sensor-group>";
}

// Base of the suites below: parse() hands out trees that the fixture keeps and frees, while copy()
// hands out trees that the test must free or push onto trees_ itself. Two comparisons are on
// offer: same() looks at content, and comparing json() texts also catches a changed sibling order.
class Changeset : public octdev_test::DeviceContextTest {
protected:
    // lyd_free_all releases the whole tree a node belongs to, siblings included, so each tree may
    // be listed once only and a test must not free what it has pushed.
    void TearDown() override {
        for (lyd_node *t : trees_) lyd_free_all(t);
    }
    // The returned tree is borrowed. The default option lets libyang keep nodes that do not fit
    // the schema as opaque ones, which edits need: a removed source-interface, for instance, comes
    // with no value. The starting configuration is parsed with 0 instead, so that it holds schema
    // nodes only.
    lyd_node *parse(const std::string &body, uint32_t opts = LYD_PARSE_OPAQ) {
        lyd_node *t = parse_native(body, opts);
        trees_.push_back(t);
        return t;
    }
    // A null tree gives an empty string, so an emptied configuration can still be compared.
    // Siblings are printed in the order they stand in, which makes equality of two texts stricter
    // than same().
    static std::string json(const lyd_node *t) {
        char *s = nullptr;
        if (t) lyd_print_mem(&s, t, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
        std::string out = s ? s : "";
        free(s);
        return out;
    }
    // The same content (list entries in any order): libyang finds no difference.
    static bool same(const lyd_node *a, const lyd_node *b) {
        lyd_node *d = nullptr;
        // A failed comparison counts as a difference too: success alone is not enough, the diff
        // must also have stayed null.
        bool eq = lyd_diff_siblings(a, b, 0, &d) == LY_SUCCESS && !d;
        lyd_free_all(d);
        return eq;
    }
    // A deep copy of the node and the siblings after it, owned by the caller. Null stays null, so
    // a copy of an empty configuration is again empty.
    static lyd_node *copy(const lyd_node *t) {
        lyd_node *c = nullptr;
        if (t) lyd_dup_siblings(t, nullptr, LYD_DUP_RECURSIVE, &c);
        return c;
    }

    // Trees freed at the end of each test. Pushing a tree here right after it is made keeps it
    // from leaking when an ASSERT leaves the test early.
    std::vector<lyd_node *> trees_;
};

// The common start: G1 holds paths a and b and is named by S1, G2 holds c, G3 is empty, and D1 has
// one destination. Many cases depend on these details, such as deleting G1 breaking a reference or
// creating G3 failing because it exists, so a change here has to be followed through the tests.
const std::string kBase = groups(group("G1", paths({"a", "b"})) + group("G2", paths({"c"})) + group("G3")) +
                          sub("S1", sensor_profile("G1") + "<source-interface>192.0.2.1</source-interface>") +
                          "<destination-groups><destination-group><destination-id>D1</destination-id>"
                          "<ipv4-destinations>" + ipv4("198.51.100.1", "5000") + "</ipv4-destinations>"
                          "</destination-group></destination-groups>";

TEST_F(Changeset, DiffTurnsBeforeIntoAfterAndUndoRestoresExactly) {
    struct Case {
        const char *name;
        std::vector<std::string> edits; // applied in turn into one change set
        Op default_op = Op::Merge;
    } cases[] = {
        {"leaf value", {sub("S1", "<source-interface>192.0.2.2</source-interface>")}},
        {"new entry and new leaf", {groups(group("G4", paths({"x"}))) + sub("S2", "<source-interface>192.0.2.3</source-interface>")}},
        {"entry in the middle deleted", {groups(op_group("delete", "G2"))}},
        {"entry replaced", {groups(op_group("replace", "G1", paths({"z"})))}},
        {"middle entry replaced, its paths kept and added", {groups(op_group("replace", "G2", paths({"x", "c"})))}},
        {"entry replaced twice", {groups(op_group("replace", "G2", paths({"x"}))), groups(op_group("replace", "G2"))}},
        {"replaced entry edited again",
         {groups(op_group("replace", "G2", paths({"x"}))),
          groups(group("G2", "<sensor-paths><sensor-path nc:operation='delete'><telemetry-sensor-path>x"
                             "</telemetry-sensor-path></sensor-path></sensor-paths>") + op_group("replace", "G1"))}},
        {"path deleted, leaf removed", {groups(group("G1", "<sensor-paths><sensor-path nc:operation='delete'>"
                                                           "<telemetry-sensor-path>a</telemetry-sensor-path>"
                                                           "</sensor-path></sensor-paths>")) +
                                        sub("S1", "<source-interface nc:operation='remove'/>")}},
        {"everything removed", {"<sensor-groups nc:operation='remove'/><subscriptions nc:operation='remove'/>"}},
        {"created then deleted", {groups(group("G9")), groups(op_group("delete", "G9"))}},
        {"deleted then created", {groups(op_group("delete", "G1")), groups(group("G1", paths({"q"})))}},
        {"changed twice", {sub("S1", "<source-interface>192.0.2.4</source-interface>"),
                           sub("S1", "<source-interface>192.0.2.5</source-interface>")}},
        {"entry added beside an entry with two keys",
         {"<destination-groups><destination-group nc:operation='merge'><destination-id>D1</destination-id>"
          "<ipv4-destinations>" + ipv4("198.51.100.2", "5000") + "</ipv4-destinations></destination-group></destination-groups>"}},
        {"whole configuration replaced", {groups(group("G1", paths({"a"})))}, Op::Replace},
    };
    for (const Case &c : cases) {
        lyd_node *tree = copy(parse(kBase, 0));
        std::string before = json(tree);
        lyd_node *before_tree = copy(tree);
        trees_.push_back(before_tree);
        {
            Changes rec(&tree);
            for (const std::string &e : c.edits) ASSERT_FALSE(edit_apply(&tree, parse(e), c.default_op, &rec)) << c.name;
            ASSERT_TRUE(rec.ok()) << c.name;
            if (!rec.diff()) { // the changes cancel out
                EXPECT_TRUE(same(tree, before_tree)) << c.name;
                rec.undo();
                EXPECT_EQ(json(tree), before) << c.name;
                lyd_free_all(tree);
                continue;
            }
            // printed for the journal and parsed back, the diff turns before into after
            lyd_node *diff = nullptr;
            std::string err;
            ASSERT_TRUE(change_parse(ctx_, change_print(rec.diff()), &diff, &err)) << c.name << ": " << err;
            trees_.push_back(diff);
            lyd_node *replayed = copy(before_tree);
            ASSERT_TRUE(change_apply(&replayed, diff)) << c.name << ": " << ly_errmsg(ctx_);
            EXPECT_TRUE(same(replayed, tree)) << c.name << "\n" << json(replayed) << "\n" << json(tree);
            // and reversed, after into before
            lyd_node *rev = change_reverse(diff), *back = copy(tree);
            ASSERT_TRUE(change_apply(&back, rev)) << c.name;
            EXPECT_TRUE(same(back, before_tree)) << c.name << "\n" << json(back);
            lyd_free_all(rev);
            lyd_free_all(back);
            lyd_free_all(replayed);
            rec.undo();
        }
        EXPECT_EQ(json(tree), before) << c.name; // exactly, sibling order included
        lyd_free_all(tree);
    }
}

// A replace puts the new node where the old one stood, the entries below it that were there
// before first in their old order: exactly where the change, replayed, puts them.
TEST_F(Changeset, ReplaceKeepsPlacesAsItsReplayDoes) {
    struct Case {
        const char *name;
        std::string edit;
        Op default_op;
        const char *order; // the sensor groups and their paths after the edit
    } cases[] = {
        {"first entry replaced", groups(op_group("replace", "G1", paths({"z", "b"}))), Op::Merge, "G1 b z G2 c G3"},
        {"middle entry replaced", groups(op_group("replace", "G2", paths({"x", "c"}))), Op::Merge, "G1 a b G2 c x G3"},
        {"whole configuration", groups(group("G3") + group("G9") + group("G1", paths({"z", "b", "a"}))), Op::Replace,
         "G1 a b z G3 G9"},
    };
    for (const Case &c : cases) {
        lyd_node *tree = copy(parse(kBase, 0)), *before = copy(tree);
        trees_.push_back(before);
        Changes rec(&tree);
        ASSERT_FALSE(edit_apply(&tree, parse(c.edit), c.default_op, &rec)) << c.name;
        std::string order;
        ly_set *set = nullptr;
        ASSERT_EQ(lyd_find_xpath(tree, "//sensor-group-identifier | //telemetry-sensor-path", &set), LY_SUCCESS);
        for (uint32_t i = 0; i < set->count; ++i)
            order += std::string(order.empty() ? "" : " ") + lyd_get_value(set->dnodes[i]);
        ly_set_free(set, nullptr);
        EXPECT_EQ(order, c.order) << c.name;
        lyd_node *diff = nullptr;
        std::string err;
        ASSERT_TRUE(change_parse(ctx_, change_print(rec.diff()), &diff, &err)) << err;
        trees_.push_back(diff);
        ASSERT_TRUE(change_apply(&before, diff)) << c.name;
        EXPECT_EQ(json(before), json(tree)) << c.name;
        rec.keep();
        lyd_free_all(tree);
    }
}

// Without a record (a tree of the caller's own) a replaced entry keeps its place too.
TEST_F(Changeset, ReplaceWithoutARecordKeepsThePlace) {
    lyd_node *tree = copy(parse(kBase, 0));
    ASSERT_FALSE(edit_apply(&tree, parse(groups(op_group("replace", "G2", paths({"y"})))), Op::Merge));
    ly_set *set = nullptr;
    ASSERT_EQ(lyd_find_xpath(tree, "//sensor-group-identifier | //telemetry-sensor-path", &set), LY_SUCCESS);
    std::string order;
    for (uint32_t i = 0; i < set->count; ++i) order += std::string(order.empty() ? "" : " ") + lyd_get_value(set->dnodes[i]);
    ly_set_free(set, nullptr);
    EXPECT_EQ(order, "G1 a b G2 y G3");
    lyd_free_all(tree);
}

TEST_F(Changeset, FailedEditIsUndoneExactly) {
    // the second part fails after the first changed the tree; nothing of it stays
    lyd_node *tree = copy(parse(kBase, 0));
    std::string before = json(tree);
    Changes rec(&tree);
    MaybeError e = edit_apply(&tree, parse(groups(op_group("delete", "G1") + op_group("replace", "G2", paths({"n"})) +
                                                  op_group("create", "G3"))),
                              Op::Merge, &rec);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, ErrTag::DataExists);
    rec.undo();
    EXPECT_EQ(json(tree), before);
    lyd_free_all(tree);
}

// The tree carries over from edit to edit, so their order matters. Edit 2 removes G1 along with
// the profile naming it, edit 3 makes two profiles name G2, and edit 4 takes one away. One name is
// left, so edit 5 has to be refused, and edit 6 passes by removing S4 together with G2.
TEST_F(Changeset, ReferenceIndexAgreesWithTheFullCheck) {
    // each edit in turn on one tree: the index's verdict must be the full check's
    std::vector<std::string> edits = {
        groups(op_group("delete", "G1")),                                         // named by S1
        sub("S2", sensor_profile("G9")),                                          // no G9
        groups(op_group("delete", "G1")) + sub("S1", sensor_profile("G1", "delete")), // both at once: fine
        sub("S3", sensor_profile("G2")) + sub("S4", sensor_profile("G2")),        // G2 named twice
        sub("S3", sensor_profile("G2", "delete")),
        groups(op_group("delete", "G2")),                                         // S4 still names it
        "<subscriptions><subscription nc:operation='delete'><subscription-identifier>S4</subscription-identifier>"
        "</subscription></subscriptions>" + groups(op_group("delete", "G2")),     // fine now
        groups(op_group("replace", "G3", paths({"r"}))) + sub("S5", sensor_profile("G3")),
        "<sensor-groups nc:operation='remove'/>",                                 // S5 names G3
    };
    lyd_node *tree = copy(parse(kBase, 0));
    RefIndex index;
    // The index is built from the tree just once. After this only check_and_count() brings it
    // forward, so a miscounted edit would show as a wrong verdict on a later one.
    index.rebuild(tree);
    for (size_t i = 0; i < edits.size(); ++i) {
        Changes rec(&tree);
        ASSERT_FALSE(edit_apply(&tree, parse(edits[i]), Op::Merge, &rec)) << i;
        MaybeError full = integrity_check(tree);
        // The full check looks at the edited tree alone, while the index also gets the recorded
        // diff. Both must run before the edit is kept or undone, as they judge the tree in its
        // edited state.
        MaybeError got = index.check_and_count(tree, rec.diff(), false);
        // The message is built only when the verdicts differ. Exactly one of the two then holds an
        // error, and the conditional picks that one.
        ASSERT_EQ(bool(got), bool(full)) << "edit " << i << ": " << (full ? full->message : got->message);
        if (got) {
            EXPECT_EQ(got->path, full->path) << i;
            EXPECT_EQ(got->app_tag, "instance-required") << i;
            // Nothing tells the index that the tree goes back, so a refusing check has to leave
            // its counts as they were before the edit.
            rec.undo();
        } else {
            rec.keep();
        }
    }
    lyd_free_all(tree);
}

// Adds nothing to the fixture; it gives the start tests a suite name of their own.
class StartChecks : public Changeset {};

TEST_F(StartChecks, RunningJsonThatBreaksTheRulesStopsTheStartAndStaysAsItIs) {
    // The module name and its quotes are part of the string, since top-level members in libyang's
    // JSON are qualified by their module.
    const char *top = "\"Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven\"";
    struct Case {
        const char *name;
        std::string json;
        const char *names; // in the message
    } cases[] = {
        {"duplicate keys", std::string("{") + top + ":{\"sensor-groups\":{\"sensor-group\":[{\"sensor-group-identifier\""
                           ":\"A\"},{\"sensor-group-identifier\":\"B\"},{\"sensor-group-identifier\":\"A\"}]}}}",
         "sensor-group[sensor-group-identifier='A']"},
        {"dangling reference", std::string("{") + top + ":{\"subscriptions\":{\"subscription\":[{"
                               "\"subscription-identifier\":\"S\",\"sensor-profiles\":{\"sensor-profile\":["
                               "{\"sensorgroupid\":\"G9\"}]}}]}}}",
         "sensorgroupid"},
        {"OpenConfig data", "{\"openconfig-telemetry:telemetry-system\":{\"sensor-groups\":{\"sensor-group\":[{"
                            "\"sensor-group-id\":\"A\",\"config\":{\"sensor-group-id\":\"A\"}}]}}}",
         "telemetry-system"},
    };
    for (const Case &c : cases) {
        // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
        // characters. It stands inside the loop so that each case gets a new directory.
        char tmpl[] = "/tmp/octdev-start-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string dir = tmpl, file = dir + "/running.json";
        // The stream is a temporary, destroyed at the end of the statement, so the text is flushed
        // and the file closed before the device opens it.
        std::ofstream(file) << c.json;
        std::string err;
        {
            // The inner block ends the device before the file is read back. The comparison thus
            // covers what the destructor does as well as the refused load.
            Device dev(ctx_, dir, nullptr);
            EXPECT_FALSE(dev.load(&err)) << c.name;
        }
        EXPECT_NE(err.find(c.names), std::string::npos) << c.name << ": " << err;
        // The message must name the file besides the offending node, so that whoever starts the
        // device knows what to correct.
        EXPECT_NE(err.find("running.json"), std::string::npos) << c.name << ": " << err;
        std::stringstream kept;
        kept << std::ifstream(file).rdbuf();
        // Compared byte for byte with what was written, so even a rewrite with the same meaning
        // but other spacing would fail.
        EXPECT_EQ(kept.str(), c.json) << c.name;
        std::system(("rm -rf " + dir).c_str());
    }
}

// A start on a snapshot and a journal of random edits (groups, paths, profiles and
// destinations created, replaced, changed and removed, containers emptied and filled again,
// entries coming back after their removal): the records replayed one by one give what the
// device had before it stopped, and folded on helper processes exactly the same tree,
// sibling order included.
class StartReplay : public Changeset {
protected:
    // One random edit of a small pool of names; many fail (a missing group, a reference),
    // and only what succeeds is journaled.
    static std::string random_edit(std::mt19937 &rng, const char **op) {
        // Gives 0 to n - 1, so n must be positive. Taking the remainder of the raw generator
        // output, with no library distribution in between, helps a printed seed give the same
        // edits again on the same build.
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        // Both names are drawn even when the branch below has no use for them. Eight groups and
        // five paths are few enough for edits to hit the same entries over and over.
        std::string g = "G" + std::to_string(pick(8)), p = "p" + std::to_string(pick(5));
        static const char *ops[] = {"merge", "replace", "create", "delete", "remove"};
        *op = "merge";
        switch (pick(8)) {
        // The second group, such as G3x beside G3, lies outside the pool the other cases draw
        // from. Once created, it goes only when case 6 replaces the whole configuration.
        case 0: return groups(group(g, paths({"p0", "p1"})) + group(g + "x", paths({"p2"})));
        case 1: return groups(op_group(ops[pick(5)], g, pick(2) ? paths({"p3"}) : ""));
        case 2:
            return groups(group(g, "<sensor-paths><sensor-path nc:operation='" + std::string(ops[pick(5)]) +
                                       "'><telemetry-sensor-path>" + p + "</telemetry-sensor-path></sensor-path></sensor-paths>"));
        case 3:
            // The interval runs from 1000 to 9000 in steps of 1000, so a merge into an existing
            // profile often changes just this leaf.
            return sub("S" + std::to_string(pick(4)),
                       "<sensor-profiles><sensor-profile nc:operation='" + std::string(ops[pick(5)]) + "'><sensorgroupid>" + g +
                           "</sensorgroupid><sample-interval>" + std::to_string(1000 * (1 + pick(9))) +
                           "</sample-interval></sensor-profile></sensor-profiles>");
        case 4:
            return sub("S" + std::to_string(pick(4)), "<source-interface nc:operation='" + std::string(ops[pick(5)]) +
                                                          "'>192.0.2." + std::to_string(pick(3)) + "</source-interface>");
        case 5:
            // Three groups, three addresses and two ports leave at most six different destinations
            // in a group, which makes repeated creates and deletes of the same one likely.
            return "<destination-groups><destination-group nc:operation='" + std::string(ops[pick(5)]) +
                   "'><destination-id>D" + std::to_string(pick(3)) + "</destination-id><ipv4-destinations>"
                   "<ipv4-destination><ipv4-address>198.51.100." + std::to_string(pick(3)) +
                   "</ipv4-address><destination-port>" + std::to_string(5000 + pick(2)) +
                   "</destination-port></ipv4-destination></ipv4-destinations></destination-group></destination-groups>";
        case 6:
            *op = "replace";
            // With replace as the default operation this one group becomes the whole
            // configuration. Subscriptions and destination groups vanish with it, and later edits
            // fill them again.
            return groups(group(g, paths({"p4"})));
        default:
            return sub("S" + std::to_string(pick(4)), "<destination-profiles><destination-profile nc:operation='" +
                                                          std::string(ops[pick(5)]) + "'><destination-id>D" +
                                                          std::to_string(pick(3)) + "</destination-id>"
                                                          "</destination-profile></destination-profiles>");
        }
    }
    // The running configuration a device loads from a copy of dir, with these helpers.
    std::string start(const std::string &dir, unsigned helpers, unsigned *used) {
        // Each start runs on its own copy, since a device may rewrite its files when it stops. The
        // same dir can then be started several times, with and without helpers, from identical
        // files.
        std::string copy = dir + "-copy", err;
        std::filesystem::remove_all(copy);
        std::filesystem::create_directory(copy);
        for (const char *f : {"/snapshot.json", "/journal"})
            if (std::filesystem::exists(dir + f)) std::filesystem::copy_file(dir + f, copy + f);
        std::string out;
        {
            Device dev(ctx_, copy, nullptr);
            // This has to come before load(), which is where the journal is replayed.
            dev.set_replay_helpers(helpers, 0);
            EXPECT_TRUE(dev.load(&err)) << err;
            *used = dev.replay_helpers_used();
            lyd_node *t = nullptr;
            EXPECT_FALSE(dev.read(false, nullptr, false, &t));
            out = json(t);
            lyd_free_all(t);
        }
        // The device has gone with the block above, so nothing still writes to the directory when
        // it is removed.
        std::filesystem::remove_all(copy);
        return out;
    }
};

TEST_F(StartReplay, FoldedJournalGivesTheTreeOfTheRecordsOneByOne) {
    for (int round = 0; round < 4; ++round) {
        unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        char tmpl[] = "/tmp/octdev-replay-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string dir = tmpl, before, err;
        int kept = 0;
        {
            Device dev(ctx_, dir, nullptr);
            dev.set_compact_threshold(uint64_t(1) << 40);
            ASSERT_TRUE(dev.load(&err)) << err;
            for (int i = 0; i < 400; ++i) {
                if (i == 100) { // a snapshot with content under the journal
                    ASSERT_TRUE(dev.compact(&err)) << err;
                }
                const char *op;
                std::string body = random_edit(rng, &op);
                EditOptions opt;
                opt.default_op = std::string(op) == "replace" ? Op::Replace : Op::Merge;
                kept += !dev.edit(author_netconf(1), parse(body), opt);
            }
            lyd_node *t = nullptr;
            EXPECT_FALSE(dev.read(false, nullptr, false, &t));
            before = json(t);
            lyd_free_all(t);
            // the files as a kill would leave them: copied before the clean stop compacts
            std::filesystem::copy(dir, dir + "-kept");
        }
        EXPECT_GT(kept, 100);
        unsigned used = 0;
        std::string exact = start(dir + "-kept", 0, &used);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(exact, before);
        EXPECT_EQ(start(dir + "-kept", 3, &used), exact);
        EXPECT_EQ(used, 3u);
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(dir + "-kept");
    }
}

} // namespace

// Whole translations through the library: every nested output entry takes its keys from the
// input entry of its paired list, never from an ancestor's entry; what cannot be keyed that
// way is a selection of all entries (a read's new entry), dropped (a read's leaf) or refused
// (an edit).
#include <gtest/gtest.h>

#include "yfw_sim.hpp"

using namespace yfwsim;

namespace {

// Parses an input text, runs it through a Request of the given type and keeps request, tree and
// status together, so that a test can read the output, the recorded adds and calls and the faults
// after the run. In this file type 10 is a read and type 1 an edit. Each object has its own
// Request, so two translations side by side, like keys and full further down, do not share an
// output tree.
struct Translation {
    Request r;
    Tree in;
    ymap_status st = 0;
    Translation(Model m, uint32_t type, const char *text) : r(type) {
        std::string err;
        std::optional<Tree> t = parse_tree(m, text, &err);
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so a parse error is
        // recorded as a non-fatal failure and the return below keeps the empty optional from being
        // dereferenced. st is still 0 after that return, so this expectation, not the status, is
        // what reports bad input text.
        EXPECT_TRUE(t) << err;
        if (!t) return;
        in = std::move(*t);
        // The tree has to be moved into the member before this call: run gets the member, which
        // lives through the caller's checks, while the optional ends with the constructor.
        st = r.run(in);
    }
};

// The entry holds its key and nothing else. A read of it asks for the whole group, so the expected
// output gains a sensor-path entry with a valueless key, while an edit must yield just the group
// itself.
const char *const SG_BY_KEY = "telemetry-system\n"
                              "  sensor-groups\n"
                              "    sensor-group\n"
                              "      sensor-group-id = \"interfaces\"\n";
// Group and path have different key values, G and P, so a sensor path keyed from its ancestor
// would print G where the expected text has P. A read of this input must select that one path and
// add no second entry for all paths.
const char *const SG_WITH_PATH = "telemetry-system\n"
                                 "  sensor-groups\n"
                                 "    sensor-group\n"
                                 "      sensor-group-id = \"G\"\n"
                                 "      sensor-paths\n"
                                 "        sensor-path\n"
                                 "          path = \"P\"\n";
// A subscription named by its key alone. Its read is expected to widen to the source leaves and to
// one valueless entry in each of the two profile lists, none of which the input mentions.
const char *const PS_BY_KEY = "telemetry-system\n"
                              "  subscriptions\n"
                              "    persistent-subscriptions\n"
                              "      persistent-subscription\n"
                              "        name = \"S\"\n";
// Three different values, S, G and D, sit in one subscription. The native side renames the lists
// and leaves, so G must arrive as sensorgroupid of a sensor-profile and D as destination-id of a
// destination-profile; any mix-up between the siblings or with S changes the printed text.
const char *const PS_WITH_PROFILES = "telemetry-system\n"
                                     "  subscriptions\n"
                                     "    persistent-subscriptions\n"
                                     "      persistent-subscription\n"
                                     "        name = \"S\"\n"
                                     "        sensor-profiles\n"
                                     "          sensor-profile\n"
                                     "            sensor-group = \"G\"\n"
                                     "        destination-groups\n"
                                     "          destination-group\n"
                                     "            group-id = \"D\"\n";
// Without a destination there is no address to tell IPv4 from IPv6, which is why a read of this
// group is expected to select all entries of both native families.
const char *const DG_BY_KEY = "telemetry-system\n"
                              "  destination-groups\n"
                              "    destination-group\n"
                              "      group-id = \"D\"\n";
// One OpenConfig list feeds two native lists, chosen by the form of the address. The ports differ,
// 9 and 7, so a port that lands beside the other entry's address is visible. The expected texts
// print the IPv6 container first although the IPv4 entry comes first in the input, so the order of
// the output follows the translation and not the request.
const char *const DG_WITH_DESTINATIONS = "telemetry-system\n"
                                         "  destination-groups\n"
                                         "    destination-group\n"
                                         "      group-id = \"D\"\n"
                                         "      destinations\n"
                                         "        destination\n"
                                         "          destination-address = \"192.0.2.1\"\n"
                                         "          destination-port = \"9\"\n"
                                         "        destination\n"
                                         "          destination-address = \"2001:db8::1\"\n"
                                         "          destination-port = \"7\"\n";

} // namespace

// Each row is a complete translation whose printed output has to match to the letter, so a missing
// key, a surplus entry and a changed order all fail. In the expected text [entry] marks a list
// entry and [key] a key leaf; a key leaf without a value stands for all entries of its list. Reads
// also carry valueless interval leaves such as sample-interval under a named profile, and the edit
// of the same input does not.
TEST(Keys, OpenConfigReadsAndEditsKeyNestedNativeEntriesOnlyFromTheirOwnEntries) {
    // The label in what is printed with a failure, since the rows share one set of checks. The
    // same input text appears with type 10 and type 1 where read and edit must differ, for example
    // SG_BY_KEY, whose sensor-paths part is expected for the read alone.
    struct Case {
        const char *what;
        uint32_t type;
        const char *in;
        const char *want;
    } cases[] = {
        {"read of a sensor group by key: all of its sensor paths", 10, SG_BY_KEY,
         "telemetry-model-driven\n"
         "  sensor-groups\n"
         "    sensor-group [entry]\n"
         "      sensor-group-identifier = \"interfaces\" [key]\n"
         "      sensor-paths\n"
         "        sensor-path [entry]\n"
         "          telemetry-sensor-path [key]\n"},
        {"read of one sensor path of a sensor group", 10, SG_WITH_PATH,
         "telemetry-model-driven\n"
         "  sensor-groups\n"
         "    sensor-group [entry]\n"
         "      sensor-group-identifier = \"G\" [key]\n"
         "      sensor-paths\n"
         "        sensor-path [entry]\n"
         "          telemetry-sensor-path = \"P\" [key]\n"},
        {"read of a subscription by key: all of its profiles", 10, PS_BY_KEY,
         "telemetry-model-driven\n"
         "  subscriptions\n"
         "    subscription [entry]\n"
         "      subscription-identifier = \"S\" [key]\n"
         "      source-interface\n"
         "      source-qos-marking\n"
         "      sensor-profiles\n"
         "        sensor-profile [entry]\n"
         "          sensorgroupid [key]\n"
         "          sample-interval\n"
         "          heartbeat-interval\n"
         "      destination-profiles\n"
         "        destination-profile [entry]\n"
         "          destination-id [key]\n"},
        {"read of one sensor profile and one destination profile", 10, PS_WITH_PROFILES,
         "telemetry-model-driven\n"
         "  subscriptions\n"
         "    subscription [entry]\n"
         "      subscription-identifier = \"S\" [key]\n"
         "      sensor-profiles\n"
         "        sensor-profile [entry]\n"
         "          sensorgroupid = \"G\" [key]\n"
         "          sample-interval\n"
         "          heartbeat-interval\n"
         "      destination-profiles\n"
         "        destination-profile [entry]\n"
         "          destination-id = \"D\" [key]\n"},
        {"read of a destination group by key: all destinations of both families", 10, DG_BY_KEY,
         "telemetry-model-driven\n"
         "  destination-groups\n"
         "    destination-group [entry]\n"
         "      destination-id = \"D\" [key]\n"
         "      ipv6-destinations\n"
         "        ipv6-destination [entry]\n"
         "          ipv6-address [key]\n"
         "          destination-port [key]\n"
         "      ipv4-destinations\n"
         "        ipv4-destination [entry]\n"
         "          ipv4-address [key]\n"
         "          destination-port [key]\n"},
        {"read of an IPv4 and an IPv6 destination", 10, DG_WITH_DESTINATIONS,
         "telemetry-model-driven\n"
         "  destination-groups\n"
         "    destination-group [entry]\n"
         "      destination-id = \"D\" [key]\n"
         "      ipv6-destinations\n"
         "        ipv6-destination [entry]\n"
         "          ipv6-address = \"2001:db8::1\" [key]\n"
         "          destination-port = \"7\" [key]\n"
         "      ipv4-destinations\n"
         "        ipv4-destination [entry]\n"
         "          ipv4-address = \"192.0.2.1\" [key]\n"
         "          destination-port = \"9\" [key]\n"},
        {"edit of a sensor group named by key", 1, SG_BY_KEY,
         "telemetry-model-driven\n"
         "  sensor-groups\n"
         "    sensor-group [entry]\n"
         "      sensor-group-identifier = \"interfaces\" [key]\n"},
        {"edit of a sensor path named by key", 1, SG_WITH_PATH,
         "telemetry-model-driven\n"
         "  sensor-groups\n"
         "    sensor-group [entry]\n"
         "      sensor-group-identifier = \"G\" [key]\n"
         "      sensor-paths\n"
         "        sensor-path [entry]\n"
         "          telemetry-sensor-path = \"P\" [key]\n"},
        {"edit of profiles named by key", 1, PS_WITH_PROFILES,
         "telemetry-model-driven\n"
         "  subscriptions\n"
         "    subscription [entry]\n"
         "      subscription-identifier = \"S\" [key]\n"
         "      sensor-profiles\n"
         "        sensor-profile [entry]\n"
         "          sensorgroupid = \"G\" [key]\n"
         "      destination-profiles\n"
         "        destination-profile [entry]\n"
         "          destination-id = \"D\" [key]\n"},
        {"edit of an IPv4 and an IPv6 destination named by key", 1, DG_WITH_DESTINATIONS,
         "telemetry-model-driven\n"
         "  destination-groups\n"
         "    destination-group [entry]\n"
         "      destination-id = \"D\" [key]\n"
         "      ipv6-destinations\n"
         "        ipv6-destination [entry]\n"
         "          ipv6-address = \"2001:db8::1\" [key]\n"
         "          destination-port = \"7\" [key]\n"
         "      ipv4-destinations\n"
         "        ipv4-destination [entry]\n"
         "          ipv4-address = \"192.0.2.1\" [key]\n"
         "          destination-port = \"9\" [key]\n"},
    };
    for (const Case &c : cases) {
        Translation run(Model::OpenConfig, c.type, c.in);
        EXPECT_EQ(run.st, 0u) << c.what << "\n" << run.r.journal_text();
        // Compares the whole tree and not single lookups, because a lookup for the right entry
        // would still succeed with a wrongly keyed one next to it.
        EXPECT_EQ(run.r.output_text(), c.want) << c.what;
        // A right output is not enough: the run must also have recorded no fault on the way.
        EXPECT_TRUE(run.r.faults().empty()) << c.what;
    }
}

// The opposite direction, from native configuration to OpenConfig, where the key leaves have other
// names: sensor-group-identifier becomes sensor-group-id, subscription-identifier becomes name and
// destination-id becomes group-id. The output is checked by keyed lookups, so a path that resolves
// proves the key values of each entry along it.
TEST(Keys, NativeReadsAndEditsNameEachOpenConfigEntryByItsOwnKeys) {
    // All three top-level lists are named in one request, each entry by key alone, so one
    // translation covers them together.
    const char *by_key = "telemetry-model-driven\n"
                         "  sensor-groups\n"
                         "    sensor-group\n"
                         "      sensor-group-identifier = \"G\"\n"
                         "  subscriptions\n"
                         "    subscription\n"
                         "      subscription-identifier = \"S\"\n"
                         "  destination-groups\n"
                         "    destination-group\n"
                         "      destination-id = \"D\"\n";
    // Every list on this side has one entry, but the IPv4 and the IPv6 destination both turn into
    // entries of the single OpenConfig destination list. That is why two destinations are expected
    // there and just one sensor path and one sensor profile.
    const char *nested = "telemetry-model-driven\n"
                         "  sensor-groups\n"
                         "    sensor-group\n"
                         "      sensor-group-identifier = \"G\"\n"
                         "      sensor-paths\n"
                         "        sensor-path\n"
                         "          telemetry-sensor-path = \"P\"\n"
                         "  subscriptions\n"
                         "    subscription\n"
                         "      subscription-identifier = \"S\"\n"
                         "      sensor-profiles\n"
                         "        sensor-profile\n"
                         "          sensorgroupid = \"G\"\n"
                         "      destination-profiles\n"
                         "        destination-profile\n"
                         "          destination-id = \"D\"\n"
                         "  destination-groups\n"
                         "    destination-group\n"
                         "      destination-id = \"D\"\n"
                         "      ipv4-destinations\n"
                         "        ipv4-destination\n"
                         "          ipv4-address = \"192.0.2.1\"\n"
                         "          destination-port = \"9\"\n"
                         "      ipv6-destinations\n"
                         "        ipv6-destination\n"
                         "          ipv6-address = \"2001:db8::1\"\n"
                         "          destination-port = \"7\"\n";
    const std::string sg = "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G']";
    const std::string ps = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription[name='S']";
    const std::string dg = "/telemetry-system/destination-groups/destination-group[group-id='D']";
    const std::string nested_entries[] = {
        sg + "/sensor-paths/sensor-path[path='P']/config/path",
        ps + "/sensor-profiles/sensor-profile[sensor-group='G']/config/sensor-group",
        ps + "/destination-groups/destination-group[group-id='D']/config/group-id",
        dg + "/destinations/destination[destination-address='192.0.2.1'][destination-port='9']/config/destination-port",
        dg + "/destinations/destination[destination-address='2001:db8::1'][destination-port='7']/config/destination-port",
    };
    for (uint32_t type : {10u, 1u}) {
        Translation keys(Model::NativeCfg, type, by_key);
        EXPECT_EQ(keys.st, 0u) << type;
        const Tree &o = keys.r.output();
        for (const std::string &e : {sg, ps, dg}) EXPECT_NE(o.find(e + "/config"), nullptr) << type << " " << e;
        // Unlike the OpenConfig reads above, a native read by key is expected to select no nested
        // lists at all, not even as valueless entries. The edit has to leave them out as well, so
        // both types share these checks.
        EXPECT_EQ(o.find(sg + "/sensor-paths"), nullptr) << o.print();
        EXPECT_EQ(o.find(ps + "/sensor-profiles"), nullptr) << o.print();
        EXPECT_EQ(o.find(dg + "/destinations"), nullptr) << o.print();

        Translation full(Model::NativeCfg, type, nested);
        EXPECT_EQ(full.st, 0u) << type;
        const Tree &f = full.r.output();
        for (const std::string &e : nested_entries) EXPECT_NE(f.find(e), nullptr) << type << " " << e << "\n" << f.print();
        // A number in brackets is a position counted from 1, so a missing [2] means at most one
        // entry and a missing [3] at most two. This catches a stray additional entry, which the
        // keyed lookups above would pass over.
        EXPECT_EQ(f.find(sg + "/sensor-paths/sensor-path[2]"), nullptr);
        EXPECT_EQ(f.find(ps + "/sensor-profiles/sensor-profile[2]"), nullptr);
        EXPECT_EQ(f.find(dg + "/destinations/destination[3]"), nullptr);
    }
}

TEST(Keys, OperationalWalkKeysDynamicSubscriptionsAndDropsTheUnkeyableHeartbeat) {
    // The heartbeat is also written as a persistent-subscription sensor-profile leaf, but no
    // configuration entry is entered to key that entry: the read drops those two adds.
    Translation t(Model::NativeOper, 10,
                  "telemetry-model-driven\n"
                  "  subscriptions\n"
                  "    subscription\n"
                  "      subscription-id = \"7\"\n"
                  "      subscription\n"
                  "        sensor-profile\n"
                  "          sensor-group\n"
                  "            sensor-path\n"
                  "              path = \"a/b\"\n"
                  "          sample-interval = \"1000\"\n"
                  "          heartbeat-interval = \"3000\"\n"
                  "    subscription\n"
                  "      subscription-id = \"8\"\n"
                  "      subscription\n"
                  "        sensor-profile\n"
                  "          heartbeat-interval = \"5000\"\n");
    EXPECT_EQ(t.st, 0u) << t.r.journal_text();
    EXPECT_TRUE(t.r.faults().empty());
    const Tree &o = t.r.output();
    const std::string ds = "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription";
    ASSERT_NE(o.find(ds + "[id='7']/state/heartbeat-interval"), nullptr) << o.print();
    // The native interval of 3000 is expected as 3 and the 5000 of the other subscription as 5, so
    // the values are divided by 1000 on the way and each one has to reach the entry of its own
    // subscription.
    EXPECT_STREQ(o.find(ds + "[id='7']/state/heartbeat-interval")->value, "3");
    EXPECT_STREQ(o.find(ds + "[id='8']/state/heartbeat-interval")->value, "5");
    EXPECT_NE(o.find(ds + "[id='7']/sensor-paths/sensor-path[path='a/b']/state/path"), nullptr) << o.print();
    EXPECT_EQ(o.find(ds + "[3]"), nullptr);
    // Not even the container may be left behind: a dropped add must not create the levels above
    // the leaf it failed to place.
    EXPECT_EQ(o.find("/telemetry-system/subscriptions/persistent-subscriptions"), nullptr) << o.print();
    unsigned dropped = 0;
    for (const Add &a : t.r.adds()) {
        // The slash after the name keeps the filter from matching the container
        // persistent-subscriptions alone, so it picks paths that go below a
        // persistent-subscription entry.
        if (a.path.find("/persistent-subscription/") == std::string::npos) continue;
        // For a read the drop is reported to the translating code as success, so the walk goes on
        // to the second subscription. What shows it is the empty placed text, which for a placed
        // add holds the keyed location.
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(a.placed, "");
        ++dropped;
    }
    EXPECT_EQ(dropped, 4u); // config and state heartbeat of each subscription
    bool noted = false;
    // Looks through the notes of the recorded service calls, where a drop leaves its reason, and
    // needs just one of them to mention it.
    for (const Call *c : t.r.calls("yfw_map_datatree_add_path_flagged"))
        noted |= c->note.find("dropped") != std::string::npos;
    EXPECT_TRUE(noted);
}

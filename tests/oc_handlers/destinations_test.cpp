// Destination routing: the address family of the walk's destination decides
// which native lists and leaves the family-routed handlers write.
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oc_test_util.hpp"

using namespace yfwsim;
using octest::messages;

namespace {

// These are macros rather than constants so that a leaf name can be joined to them at compile
// time, as in V4 "/ipv4-address".
#define DG "/telemetry-model-driven/destination-groups/destination-group"
#define V4 DG "/ipv4-destinations/ipv4-destination"
#define V6 DG "/ipv6-destinations/ipv6-destination"

const char *const OC_DG = "/telemetry-system/destination-groups/destination-group";
const char *const OC_DEST = "/telemetry-system/destination-groups/destination-group/destinations/destination";

// The handlers under test, called directly through these pointers. The key_ handlers take the
// leaves right under the entry, the cfg_ and st_ handlers the same leaves under config and state.
auto *const list_dest = YMAP_OC_LIST(lvla_telemetrysystem_destinations_destination);
auto *const key_addr = YMAP_OC_LEAF(lvla_telemetrysystem_destination_destinationaddress);
auto *const key_port = YMAP_OC_LEAF(lvla_telemetrysystem_destination_destinationport);
auto *const cfg_addr = YMAP_OC_LEAF(lvla_telemetrysystem_config_destinationaddress);
auto *const cfg_port = YMAP_OC_LEAF(lvla_telemetrysystem_config_destinationport);
auto *const st_addr = YMAP_OC_LEAF(lvla_telemetrysystem_state_destinationaddress);
auto *const st_port = YMAP_OC_LEAF(lvla_telemetrysystem_state_destinationport);

// A destination group D with one destination, entered as the walk enters it;
// the group's native entry and containers are made by their own handlers.
struct Destination {
    // The order of these members matters: r is given t as its input and w is built from r. Members
    // are initialised in this order and destroyed in reverse, so neither t nor r goes away before
    // its user.
    Tree t;
    Request r;
    octest::Walk w{r};
    const yfw_datatree *entry = nullptr;

    // leaf_op goes to the key and config leaves only. The state leaves and the destination entry
    // itself carry no operation, so even with YFW_OP_DELETE the entry is not marked as deleted.
    Destination(uint32_t type, const std::string &address, uint32_t leaf_op = YFW_OP_MERGE)
        : t(build(Model::OpenConfig,
                  node("destination-group",
                       {leaf("group-id", "D"),
                        node("destinations",
                             {node("destination",
                                   {leaf("destination-address", address).op(leaf_op), leaf("destination-port", "57500").op(leaf_op),
                                    node("config", {leaf("destination-address", address).op(leaf_op),
                                                    leaf("destination-port", "57500").op(leaf_op)}),
                                    node("state", {leaf("destination-address", address), leaf("destination-port", "57500")})})})})
                      .op(YFW_OP_MERGE))),
          r(type) {
        r.attach_input(t);
        r.lstrace(true).debug_level(3);
        yfw_map_ctx c = r.ctx();
        // Parents go first: the group entry, its key and the destinations container are written
        // before the walk enters the destination. Failures are reported with EXPECT because ASSERT
        // cannot be used in a constructor. These calls already add to the journal, so tests note
        // its size before they run the handlers of interest.
        w.enter(t.root(), 2, OC_DG);
        EXPECT_EQ(ymap_destinationgrp_to_lo(c, t.root(), r.out()), 0u);
        EXPECT_EQ(YMAP_OC_LEAF(lvla_telemetrysystem_destinationgroup_groupid)(c, at("/group-id"), r.out()), 0u);
        w.enter(at("/destinations"), 1);
        EXPECT_EQ(YMAP_OC_CONT(lvla_telemetrysystem_destinationgroup_destinations)(c, at("/destinations"), 1, r.out()), 0u);
        entry = at("/destinations/destination");
        w.enter(entry, 2, OC_DEST);
    }
    // Paths are relative to the group here and to its destination in dest(), so
    // dest("/config/destination-port") finds the config leaf.
    const yfw_datatree *at(const std::string &x) { return octest::at(t, "/destination-group" + x); }
    const yfw_datatree *dest(const std::string &x) { return at("/destinations/destination" + x); }
};

// The family that the platform resolver gives first, as the check must see it.
std::string resolver_family(const char *host) {
    // Zeroed hints leave the family as AF_UNSPEC, so the first result may be IPv4 or IPv6; that
    // first result alone decides the answer.
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    struct addrinfo *res = nullptr;
    std::string fam = "none";
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res)
        fam = res->ai_family == AF_INET ? "ipv4" : res->ai_family == AF_INET6 ? "ipv6" : "other";
    if (res) freeaddrinfo(res);
    return fam;
}

// One expected add. An absent value means the add was made without one, which differs from an
// empty string. op_node is compared by address, so it must be the very node of the input tree, or
// null. list_flag is 1 for a list entry and 0 for a leaf.
struct Want {
    std::string path;
    std::optional<std::string> value;
    const yfw_datatree *op_node;
    uint32_t list_flag;
};

// Compares the adds made since index from, one by one and in order. A wrong count stops here,
// before the loop could index past the journal, but ASSERT leaves only this helper and the calling
// test goes on.
void expect_adds(const Request &r, size_t from, const std::vector<Want> &want) {
    ASSERT_EQ(r.adds().size() - from, want.size()) << r.journal_text();
    for (size_t i = 0; i < want.size(); ++i) {
        const Add &a = r.adds()[from + i];
        EXPECT_EQ(a.path, want[i].path) << i;
        EXPECT_EQ(a.ns, YMAP_NS_NATIVE_CFG) << i;
        EXPECT_EQ(a.value, want[i].value) << i;
        EXPECT_EQ(a.op_node, want[i].op_node) << i;
        EXPECT_EQ(a.list_flag, want[i].list_flag) << i;
        EXPECT_EQ(a.marker, 0u) << i;
    }
}

} // namespace

// An address of one family writes the entry and leaves of that family only,
// in edits (with the request node) and in reads (without).
TEST(Destinations, AddressFamilyRoutesEveryHandlerOfTheEntry) {
    // The family of localhost depends on the host's configuration, so the expected value is looked
    // up at run time instead of being written into the table.
    const std::string local = resolver_family("localhost");
    const struct {
        const char *address;
        std::string family;
        uint32_t type;
    } cases[] = {
        {"192.0.2.1", "ipv4", 1}, {"2001:db8::1", "ipv6", 1}, {"192.0.2.1", "ipv4", 10},
        {"2001:db8::1", "ipv6", 0}, {"localhost", local, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " type " + std::to_string(c.type));
        // Without this guard a failed lookup, "none", would count as IPv6 below, because v4 is
        // simply a comparison with "ipv4".
        ASSERT_TRUE(c.family == "ipv4" || c.family == "ipv6") << "localhost resolves to " << c.family;
        const bool v4 = c.family == "ipv4", edit = c.type == 1;
        Destination d(c.type, c.address);
        const size_t from = d.r.adds().size();
        // Type 10 is paired with the state leaves and their handlers. The other types select the
        // config ones, though type 0 does not run them.
        const char *sub = c.type == 10 ? "/state" : "/config";
        auto addr_leaf = c.type == 10 ? st_addr : cfg_addr;
        auto port_leaf = c.type == 10 ? st_port : cfg_port;
        yfw_map_ctx x = d.r.ctx();
        EXPECT_EQ(list_dest(x, d.entry, d.r.out()), 0u);
        EXPECT_EQ(key_addr(x, d.dest("/destination-address"), d.r.out()), 0u);
        EXPECT_EQ(key_port(x, d.dest("/destination-port"), d.r.out()), 0u);
        // Type 0 stops after the list entry and the two keys and so expects three adds; types 1
        // and 10 go on to two more leaves and expect five.
        if (c.type != 0) {
            EXPECT_EQ(addr_leaf(x, d.dest(std::string(sub) + "/destination-address"), d.r.out()), 0u);
            EXPECT_EQ(port_leaf(x, d.dest(std::string(sub) + "/destination-port"), d.r.out()), 0u);
        }
        const std::string e = v4 ? V4 : V6, a = e + (v4 ? "/ipv4-address" : "/ipv6-address"), p = e + "/destination-port";
        // An edit must hand the request's own node to the add, while a read must hand over null.
        auto op = [&](const std::string &x) { return edit ? d.dest(x) : nullptr; };
        std::vector<Want> want = {{e, std::nullopt, nullptr, 1},
                                  {a, c.address, op("/destination-address"), 0},
                                  {p, "57500", op("/destination-port"), 0}};
        if (c.type != 0) {
            want.push_back({a, c.address, op(std::string(sub) + "/destination-address"), 0});
            want.push_back({p, "57500", op(std::string(sub) + "/destination-port"), 0});
        }
        expect_adds(d.r, from, want);
        for (size_t i = from; i < d.r.adds().size(); ++i) EXPECT_EQ(d.r.adds()[i].status, 0u) << i;

        // The output tree holds one destination entry, of the address's family.
        const Tree &out = d.r.output();
        const yfw_datatree *native = out.find(a);
        ASSERT_NE(native, nullptr) << out.print();
        EXPECT_STREQ(native->value, c.address);
        EXPECT_STREQ(out.find(p)->value, "57500");
        // The other family must have no entry at all. The second check looks for a second entry of
        // the same family, because the key and config leaves write the same native paths twice and
        // must land in one entry.
        EXPECT_EQ(out.find(v4 ? V6 : V4), nullptr) << out.print();
        EXPECT_EQ(out.find(e + "[2]"), nullptr) << out.print();
        EXPECT_TRUE(d.r.faults().empty());
        // At trace level 3 the list handler leaves a "Start" record and no "End", and the key leaf
        // handler leaves nothing.
        EXPECT_EQ(messages(d.r, "ymap_ox_octelemetry_openconfigtelemetry_list_lvla_telemetrysystem_destinations_destination"),
                  std::vector<std::string>{"TRC Start"});
        EXPECT_TRUE(messages(d.r, "ymap_ox_octelemetry_openconfigtelemetry_leaf_lvla_telemetrysystem_destination_destinationaddress").empty());
    }
}

// An address that gives neither family fails every family-routed handler of
// the entry; the request's error texts are replaced, the old ones released.
TEST(Destinations, UnusableAddressFailsWithErrorTagAndMessage) {
    const std::string long_address(300, '#');
    const struct {
        std::string address, message;
    } cases[] = {
        {"not an address", "destination-address: 'not an address' is invalid"},
        {long_address, ("destination-address: '" + long_address + "' is invalid").substr(0, 254)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.substr(0, 20));
        Destination d(1, c.address);
        // Old texts are planted so that the first failing call already has something to release.
        // They come from yfw_strdup so that the string counters include them, and the snapshot is
        // taken afterwards.
        d.r.state().error_tag = yfw_strdup("old tag", "YFW MAP");
        d.r.state().error_message = yfw_strdup("old message", "YFW MAP");
        const StringStats before = string_stats();
        const size_t from = d.r.adds().size();
        yfw_map_ctx x = d.r.ctx();
        // A braced list is evaluated from left to right, so the handlers run in the order written.
        // Each must fail by itself, without relying on an earlier failure.
        const ymap_status got[] = {
            list_dest(x, d.entry, d.r.out()),
            key_addr(x, d.dest("/destination-address"), d.r.out()),
            key_port(x, d.dest("/destination-port"), d.r.out()),
            cfg_addr(x, d.dest("/config/destination-address"), d.r.out()),
            cfg_port(x, d.dest("/config/destination-port"), d.r.out()),
        };
        for (ymap_status s : got) EXPECT_EQ(s, YMAP_ERR_BAD_VALUE);
        EXPECT_EQ(d.r.adds().size(), from) << d.r.journal_text();
        EXPECT_EQ(d.r.error_tag(), std::optional<std::string>("destination-address"));
        EXPECT_EQ(d.r.error_message(), std::optional<std::string>(c.message));
        EXPECT_TRUE(d.r.error_positions().empty());
        const StringStats after = string_stats();
        EXPECT_EQ(after.live, before.live);         // each call replaces both texts
        // Five failing calls each release a tag and a message, 5 x 2 = 10. The first call releases
        // the planted pair, and each later call the pair of the call before it.
        EXPECT_EQ(after.freed - before.freed, 10u); // and releases the two it replaces
        EXPECT_EQ(after.bad_frees, before.bad_frees);
        // The failure is reported through the status and the two texts, not through the error
        // sink. The family check itself leaves two messages per call, so 10 for the five handlers.
        for (const Record &rec : d.r.records()) EXPECT_NE(rec.sink, Sink::Error) << rec.text;
        EXPECT_EQ(messages(d.r, "ymap_address_family_check").size(), 10u);
    }
}

// With no destination address in the walk: reads and delete or whole-subtree
// walks select both families (entry 1 first), an edit writes nothing.
TEST(Destinations, NoAddressInTheWalk) {
    // both says whether the two families are written. A read is enough for that, but an edit needs
    // delete_walk or subtree_walk: the delete operation on the nodes does not do it, as the fourth
    // case shows.
    const struct {
        const char *what;
        uint32_t type, delete_walk, subtree_walk, op;
        bool both;
    } cases[] = {
        {"read", 0, 0, 0, YFW_OP_MERGE, true},
        {"read of state", 10, 0, 0, YFW_OP_MERGE, true},
        {"edit", 1, 0, 0, YFW_OP_MERGE, false},
        {"edit delete outside a walk", 1, 0, 0, YFW_OP_DELETE, false},
        {"whole-entry delete walk", 1, 1, 0, YFW_OP_REMOVE, true},
        {"whole-subtree walk of an edit", 1, 0, 1, YFW_OP_MERGE, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The tree does hold an address, but no walk is entered here, so the handlers have no
        // destination to route by.
        Tree t = build(Model::OpenConfig,
                       node("destination", {leaf("destination-address", "192.0.2.9").op(c.op),
                                            node("config", {leaf("destination-port", "9").op(c.op)})})
                           .op(c.op));
        Request r(c.type);
        r.state().delete_walk = c.delete_walk;
        r.state().subtree_walk = c.subtree_walk;
        const yfw_datatree *entry = t.root();
        const yfw_datatree *addr = &entry->subtrees[0];
        const yfw_datatree *port = &entry->subtrees[1].subtrees[0];
        const bool read = c.type == 0 || c.type == 10;
        const bool del = c.op == YFW_OP_DELETE || c.op == YFW_OP_REMOVE;
        const std::optional<std::string> v_addr = del && !read ? std::nullopt : std::optional<std::string>("192.0.2.9");
        const std::optional<std::string> v_port = del && !read ? std::nullopt : std::optional<std::string>("9");

        // The status is that of the last add made, 0 when none is made.
        auto last = [&](size_t before) { return r.adds().size() > before ? r.adds().back().status : 0u; };
        ymap_status st = list_dest(r.ctx(), entry, r.out());
        EXPECT_EQ(st, last(0));
        // The list handler passes its node only for a delete, so a merging entry goes out with
        // null. The leaf handlers below pass theirs in every edit.
        const yfw_datatree *entry_op = del ? entry : nullptr;
        expect_adds(r, 0, c.both ? std::vector<Want>{{V6, std::nullopt, entry_op, 1}, {V4, std::nullopt, entry_op, 1}}
                                 : std::vector<Want>{});

        size_t from = r.adds().size();
        st = key_addr(r.ctx(), addr, r.out());
        EXPECT_EQ(st, last(from));
        const yfw_datatree *addr_op = read ? nullptr : addr;
        // The order differs by handler: the address leaf writes IPv4 first, the list entry and the
        // port write IPv6 first. expect_adds compares position by position, so swapping entries in
        // a handler's table fails here.
        expect_adds(r, from, c.both ? std::vector<Want>{{V4 "/ipv4-address", v_addr, addr_op, 0}, {V6 "/ipv6-address", v_addr, addr_op, 0}}
                                    : std::vector<Want>{});

        from = r.adds().size();
        st = cfg_port(r.ctx(), port, r.out());
        EXPECT_EQ(st, last(from));
        const yfw_datatree *port_op = read ? nullptr : port;
        expect_adds(r, from, c.both ? std::vector<Want>{{V6 "/destination-port", v_port, port_op, 0}, {V4 "/destination-port", v_port, port_op, 0}}
                                    : std::vector<Want>{});
        // A missing address is not an error, even for an edit that writes nothing: the status is 0
        // and no tag is set.
        EXPECT_EQ(r.error_tag(), std::nullopt);
    }
}

// Unlike other key leaves, a deleted destination key loses its value.
TEST(Destinations, DeletedLeavesOfAnIpv6DestinationCarryNoValue) {
    Destination d(1, "2001:db8::7", YFW_OP_DELETE);
    EXPECT_EQ(list_dest(d.r.ctx(), d.entry, d.r.out()), 0u);
    // Taken after the list handler's add, so that only the two port adds are counted below.
    const size_t from = d.r.adds().size();
    const yfw_datatree *port = d.dest("/config/destination-port");
    const yfw_datatree *key = d.dest("/destination-port");
    EXPECT_EQ(cfg_port(d.r.ctx(), port, d.r.out()), 0u);
    EXPECT_EQ(key_port(d.r.ctx(), key, d.r.out()), 0u);
    ASSERT_EQ(d.r.adds().size() - from, 2u);
    // The value is gone, but the node still has to be passed, and each add must carry its own
    // leaf: first the config one, then the key.
    EXPECT_EQ(d.r.adds()[from].op_node, port);
    EXPECT_EQ(d.r.adds()[from + 1].op_node, key);
    for (size_t i = from; i < from + 2; ++i) {
        EXPECT_EQ(d.r.adds()[i].path, V6 "/destination-port");
        EXPECT_EQ(d.r.adds()[i].value, std::nullopt);
    }
}

// When both entries are written, the handler returns the status of entry 2's add.
TEST(Destinations, BothEntriesEnabledReturnTheSecondStatus) {
    const struct {
        ymap_status first, second;
    } cases[] = {{ERR_SCRIPTED, 0}, {0, ERR_SCRIPTED}, {YMAP_STATUS_SKIP, ERR_SCRIPTED}};
    for (const auto &c : cases) {
        // A read with no address leaf in the tree makes both families apply, so every handler call
        // below makes two adds.
        Tree t = build(Model::OpenConfig, node("destination", {node("config", {leaf("destination-port", "9")})}));
        Request r(0);
        // V6 is entry 1 of the list and port handlers and V4 is entry 2, so first answers the V6
        // path and second the V4 path.
        r.answer_add(V6, c.first).answer_add(V4, c.second);
        r.answer_add(V6 "/destination-port", c.first).answer_add(V4 "/destination-port", c.second);
        EXPECT_EQ(list_dest(r.ctx(), t.root(), r.out()), c.second);
        EXPECT_EQ(cfg_port(r.ctx(), &t.root()->subtrees[0].subtrees[0], r.out()), c.second);
        // Two handlers with two adds each give 4. The count shows that a failing or skipped first
        // add does not keep the second from being made.
        EXPECT_EQ(r.adds().size(), 4u);
    }
}

// The check enables only the first count entries, those of the address's family.
TEST(Destinations, CheckEnablesOnlyTheFirstCountEntriesOfTheFamily) {
    // With count 2 the third entry stays 0 although its path is IPv4; with count 3 it becomes 1. A
    // count of 0 or -1 enables nothing.
    const struct {
        const char *address;
        int count;
        uint32_t enabled[3];
    } cases[] = {
        {"192.0.2.1", 2, {1, 0, 0}}, {"192.0.2.1", 3, {1, 0, 1}}, {"2001:db8::1", 3, {0, 1, 0}},
        {"192.0.2.1", 0, {0, 0, 0}}, {"192.0.2.1", -1, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " count " + std::to_string(c.count));
        Tree t = build(Model::OpenConfig, node("destination", {leaf("destination-address", c.address)}));
        Request r(1);
        r.attach_input(t);
        octest::Walk w(r);
        w.enter(t.root(), 2, OC_DEST);
        xpath_list_type_t e[3];
        // All entries start disabled, so a 1 found afterwards must have been set by the check.
        std::memset(e, 0, sizeof e);
        std::snprintf(e[0].path, sizeof e[0].path, "%s", V4);
        std::snprintf(e[1].path, sizeof e[1].path, "%s", V6);
        // A leaf path below the IPv4 list, to show that the family is recognised in longer paths
        // as well as in the list path itself.
        std::snprintf(e[2].path, sizeof e[2].path, "%s", V4 "/ipv4-address");
        EXPECT_EQ(ymap_address_family_check(r.ctx(), c.count, e), 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(e[i].enabled, c.enabled[i]) << i;
        // An address with a colon, the IPv6 one, takes two lookups and an IPv4 one takes a single
        // lookup, even when count is 0 or -1. The next line requires as many releases as lookups.
        EXPECT_EQ(r.calls("getaddrinfo_nabek").size(), std::strchr(c.address, ':') ? 2u : 1u);
        EXPECT_EQ(r.calls("getaddrinfo_nabek").size(), r.calls("freeaddrinfo_nabek").size());
    }
}

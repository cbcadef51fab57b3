// Services that are not output placement: owned strings, bounded string
// functions, trace sinks, the walk position and its faults, lookups.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "yfw_sim.hpp"

using namespace yfwsim;

TEST(Strings, OwnedCopiesAreCountedAndDoubleFreesCaught) {
    // The string counters belong to no request, so the test compares differences from this
    // snapshot and does not depend on what ran before it in the process.
    StringStats before = string_stats();
    char *a = yfw_strdup("tag", "YFW MAP");
    char *b = yfw_strdup("other", "YFW MAP");
    ASSERT_STREQ(a, "tag");
    EXPECT_EQ(string_stats().live, before.live + 2);
    pemo_named_free(a);
    pemo_named_free(a); // second release of the same copy
    char local[4] = "x";
    pemo_named_free(local); // never an owned copy
    pemo_named_free(nullptr);
    pemo_named_free(b);
    StringStats after = string_stats();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.freed, before.freed + 2);
    // The two bad frees are the repeated release of a and the release of the stack array.
    // Releasing null moves neither counter; otherwise one of these two sums would be off by one.
    EXPECT_EQ(after.bad_frees, before.bad_frees + 2);
    EXPECT_EQ(yfw_strdup(nullptr, "YFW MAP"), nullptr);
}

TEST(Strings, RequestReleasesErrorTextsAtTheEnd) {
    StringStats before = string_stats();
    {
        // The inner scope ends the request before the second snapshot is taken. The test never
        // frees the two texts itself, so live can only return to its old value if the end of the
        // request releases them.
        Request r(1);
        r.state().error_tag = yfw_strdup("sensor-group-id", "YFW MAP");
        r.state().error_message = yfw_strdup("bad", "YFW MAP");
        EXPECT_EQ(r.error_tag(), "sensor-group-id");
    }
    StringStats after = string_stats();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.bad_frees, before.bad_frees);
}

TEST(Bounded, StrncpyS) {
    // dst_size must leave room for the terminator: "abcd" with count 4 needs 5 bytes and fails
    // with 4, while count 2 needs only 3 and gives "ab". The failing rows expect an empty string,
    // not a partial copy.
    struct Case {
        const char *src;
        size_t dst_size, count;
        int rc;
        const char *want;
    } cases[] = {
        {"abc", 8, 8, 0, "abc"},    {"abc", 4, 4, 0, "abc"},   {"abcd", 4, 4, ERANGE, ""},
        {"abcd", 4, 2, 0, "ab"},    {"abc", 8, 0, 0, ""},      {nullptr, 8, 8, EINVAL, ""},
    };
    for (const Case &c : cases) {
        // The filler is non-empty, so the rows that want "" pass only if the call really writes a
        // terminator at the front.
        char dst[8] = "zzzzzzz";
        EXPECT_EQ(yfw_strncpy_s("t", dst, c.dst_size, c.src, c.count), c.rc) << (c.src ? c.src : "null");
        EXPECT_STREQ(dst, c.want) << (c.src ? c.src : "null");
    }
    EXPECT_EQ(yfw_strncpy_s("t", nullptr, 8, "a", 8), EINVAL);
    char d[4];
    // A destination of size 0 has no room even for a terminator, so it is refused like a null one.
    // d is left uninitialised because its content is never read.
    EXPECT_EQ(yfw_strncpy_s("t", d, 0, "a", 1), EINVAL);
}

// A source or s1 that is an array without terminator is read no further than its bound, the journal included.
TEST(Bounded, UnterminatedSourcesAreReadOnlyUpToTheirBound) {
    Request r(1);
    r.journal(true);
    ASSERT_EQ(yfw_map_util_itree_stack_size(r.ctx()), 0u); // the request receives the calls below
    // Two char arrays have no padding between them, so "SPILL" starts right behind the
    // unterminated 'd'. Any read past the bound of 4 would pick it up.
    struct {
        char text[4];
        char after[8];
    } src = {{'a', 'b', 'c', 'd'}, "SPILL"};
    char dst[8];
    EXPECT_EQ(yfw_strncpy_s("t", dst, sizeof dst, src.text, sizeof src.text), 0);
    EXPECT_STREQ(dst, "abcd");
    int res = 99;
    // The bound ends the first string here, since src.text has no terminator of its own. res
    // starts at 99, so the 0 checked next must have been written by the call.
    EXPECT_EQ(yfw_strcmp_s("t", src.text, sizeof src.text, "abcd", &res), 0);
    EXPECT_EQ(res, 0);
    // The recorded arguments must obey the same bound: the closing quote comes straight after the
    // d, and nothing of the neighbouring array shows.
    for (const char *svc : {"yfw_strncpy_s", "yfw_strcmp_s"}) {
        ASSERT_EQ(r.calls(svc).size(), 1u) << svc;
        EXPECT_EQ(r.calls(svc)[0]->args.find("SPILL"), std::string::npos) << r.calls(svc)[0]->args;
        EXPECT_NE(r.calls(svc)[0]->args.find("\"abcd\""), std::string::npos) << r.calls(svc)[0]->args;
    }
}

TEST(Bounded, StrcmpSAndMemsetS) {
    // max limits only the first string; the second is read to its terminator. So "abcd" with max 3
    // equals "abc", but "abc" with max 3 is still less than "abcd".
    struct Case {
        const char *a;
        size_t max;
        const char *b;
        int sign;
    } cases[] = {{"abc", 3, "abc", 0}, {"abc", 3, "abcd", -1}, {"abcd", 3, "abc", 0},
                 {"abd", 3, "abc", 1}, {"", 1, "", 0},         {"ab", 8, "abc", -1}};
    for (const Case &c : cases) {
        int r = 99;
        // The return value tells only whether the arguments were usable. It is 0 for unequal
        // strings too, and the ordering comes back through the last parameter.
        EXPECT_EQ(yfw_strcmp_s("t", c.a, c.max, c.b, &r), 0);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    int r;
    EXPECT_EQ(yfw_strcmp_s("t", nullptr, 3, "a", &r), EINVAL);
    EXPECT_EQ(yfw_strcmp_s("t", "a", 3, "a", nullptr), EINVAL);

    unsigned char buf[8];
    // 0xAA marks bytes that no call has touched, so the byte just behind each limit shows whether
    // a fill ran over.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(memset_s(buf, 4, 0, 4), 0);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(buf[4], 0xAA);
    // With limit 6 and count 8, bytes 0 to 5 are set and byte 6 keeps its marker, although the
    // call reports an error. This differs from yfw_strncpy_s, which leaves an empty string on
    // ERANGE.
    EXPECT_EQ(memset_s(buf, 6, 0x11, 8), ERANGE); // fills what fits
    EXPECT_EQ(buf[5], 0x11);
    EXPECT_EQ(buf[6], 0xAA);
    EXPECT_EQ(memset_s(nullptr, 4, 0, 4), EINVAL);
    // Records of a few KiB are filled in pieces: every byte up to the limit, none beyond.
    for (size_t n : {1024u, 1025u, 2576u}) {
        // The three spare bytes make the vector as large as the biggest count requested below, n +
        // 3, with the bytes behind each limit still readable as markers.
        std::vector<unsigned char> rec(n + 3, 0xAA);
        EXPECT_EQ(memset_s(rec.data(), n, 0, n), 0);
        EXPECT_EQ(std::count(rec.begin(), rec.begin() + n, 0), static_cast<long>(n)) << n;
        EXPECT_EQ(rec[n], 0xAA) << n;
        // For n = 1024 the limit is 1025 and the count 1027: the call fails, yet 1025 bytes become
        // 0x5 and rec[1025] stays 0xAA.
        EXPECT_EQ(memset_s(rec.data(), n + 1, 0x5, n + 3), ERANGE);
        EXPECT_EQ(std::count(rec.begin(), rec.begin() + n + 1, 0x5), static_cast<long>(n + 1)) << n;
        EXPECT_EQ(rec[n + 1], 0xAA) << n;
    }
}

TEST(Trace, SinksKeepRecordsPerRequest) {
    Request r(1);
    yfw_map_ctx c = r.ctx();
    // The address of this variable is what the record must carry, as the slot check further down
    // compares pointers, not values.
    static uint32_t slot = 0xFFFFFFFFu;
    EXPECT_EQ(yfw_debug_should_log(&c->dbg, 3), 0); // debug off by default
    // A message passes when its level does not exceed the request's level: at 0, level 0 is logged
    // and level 3 is not; at 3, level 3 passes as well.
    r.debug_level(0);
    EXPECT_EQ(yfw_debug_should_log(&c->dbg, 0), 1);
    EXPECT_EQ(yfw_debug_should_log(&c->dbg, 3), 0);
    r.debug_level(3);
    EXPECT_EQ(yfw_debug_should_log(&c->dbg, 3), 1);
    _pemo_dt_log_filter_adv(c->trc_log, 0, 0, 0, 0, 0, &slot, "TRC: YFW: ctx=%p,Start %s", (void *)c, "x");
    _pemo_dt_log_filter_adv(c->err_log, 0, 0, 0, 0, 0, &slot, "ERR: YFW: ctx=%p,bad", (void *)c);
    _lstrace(c->lstrace_buf, 0x10101000000ULL, "#1: TRC: f:1 ctx=0x1,Start");
    ASSERT_EQ(r.records().size(), 3u);
    EXPECT_EQ(r.records()[0].sink, Sink::Trace);
    // A record keeps the raw format next to the expanded text, so a message can be matched without
    // knowing the pointer value printed in it.
    EXPECT_EQ(r.records()[0].format, "TRC: YFW: ctx=%p,Start %s");
    char want[64];
    // The expected text is built with the same %p conversion, because the way a pointer is printed
    // depends on the C library.
    std::snprintf(want, sizeof want, "TRC: YFW: ctx=%p,Start x", (void *)c);
    EXPECT_EQ(r.records()[0].text, want);
    EXPECT_EQ(r.records()[0].slot, &slot);
    EXPECT_EQ(r.records()[1].sink, Sink::Error);
    EXPECT_EQ(r.records()[2].sink, Sink::Lstrace);
    EXPECT_EQ(r.records()[2].mask, 0x10101000000ULL);
    EXPECT_EQ(r.lstrace_texts(), std::vector<std::string>{"#1: TRC: f:1 ctx=0x1,Start"});
    // Only the two messages sent through the filter function count here; the _lstrace one has no
    // format and appears in lstrace_texts() instead.
    EXPECT_EQ(r.filter_formats().size(), 2u);

    // This request is created while r is still alive and holds three records, so an empty list
    // shows that records are not shared.
    Request other(1);
    EXPECT_TRUE(other.records().empty());
    // The index is not tied to a request, so the checks are relative to the first value returned.
    // trace_index() gives the last value handed out without advancing it.
    uint32_t i = ret_nc_yfw_trace_index_incr();
    EXPECT_EQ(ret_nc_yfw_trace_index_incr(), i + 1);
    EXPECT_EQ(trace_index(), i + 1);
}

TEST(Walk, HierarchyPopMustMatchTheTop) {
    Tree t = build(Model::OpenConfig, node("telemetry-system", {node("sensor-groups")}));
    yfw_datatree *root = t.root(), *groups = &root->subtrees[0];
    Request r(1);
    yfw_map_ctx c = r.ctx();
    EXPECT_EQ(yfw_map_add_to_node_hierarchy(c, root, 1), 0u);
    EXPECT_EQ(yfw_map_add_to_node_hierarchy(c, groups, 1), 0u);
    // A pop names the node it means to leave. On a mismatch the call records a fault and leaves
    // the stack alone, so the correct pops below still succeed.
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(c, root), ERR_WALK); // groups is on top
    ASSERT_EQ(r.faults().size(), 1u);
    EXPECT_NE(r.faults()[0].text.find("pop of telemetry-system while the innermost position is sensor-groups"),
              std::string::npos)
        << r.faults()[0].text;
    EXPECT_EQ(r.hierarchy_depth(), 2u); // nothing popped
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(c, groups), 0u);
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(c, root), 0u);
    EXPECT_EQ(yfw_map_remove_from_node_hierarchy(c, root), ERR_WALK); // empty
    EXPECT_EQ(r.faults().size(), 2u);
    EXPECT_EQ(yfw_map_add_to_node_hierarchy(c, nullptr, 1), ERR_ARG);
}

TEST(Walk, UnbalancedStacksAreFaultsAtTheEnd) {
    Tree t = build(Model::NativeCfg, node("telemetry-model-driven"));
    Request r(0);
    yfw_map_ctx c = r.ctx();
    // This call and the three lines after it each leave something open: a hierarchy entry, an
    // interim-tree entry, an output list context and a delete walk. Nothing undoes them, which
    // accounts for the four faults expected below.
    yfw_map_add_to_node_hierarchy(c, t.root(), 1);
    yfw_map_util_itree_stack_push(c, nullptr, 0, nullptr);
    yfw_add_to_output_list_ctx(c, t.root(), r.out());
    r.state().delete_walk = 1;
    // Finishing explicitly runs the closing checks while r still exists, so its faults can be read
    // afterwards.
    r.finish();
    EXPECT_EQ(r.faults().size(), 4u);
}

TEST(Walk, OutputListContextMovesOutputDepth) {
    Tree t = build(Model::NativeCfg, node("telemetry-model-driven", {node("a"), node("b")}));
    const yfw_datatree *a = &t.root()->subtrees[0], *b = &t.root()->subtrees[1];
    Request r(0);
    yfw_map_ctx c = r.ctx();
    EXPECT_EQ(yfw_add_to_output_list_ctx(c, a, r.out()), 0u);
    EXPECT_EQ(yfw_add_to_output_list_ctx(c, b, r.out()), 0u);
    EXPECT_EQ(r.state().output_depth, 2);
    // b is innermost, so removing a is refused and the depth stays at 2; the two removals in the
    // right order then bring it to 0.
    EXPECT_EQ(yfw_remove_from_output_list_ctx(c, a, r.out()), ERR_WALK);
    EXPECT_EQ(yfw_remove_from_output_list_ctx(c, b, r.out()), 0u);
    EXPECT_EQ(yfw_remove_from_output_list_ctx(c, a, r.out()), 0u);
    EXPECT_EQ(r.state().output_depth, 0);
    EXPECT_EQ(yfw_remove_from_output_list_ctx(c, a, r.out()), ERR_WALK);
    EXPECT_EQ(r.faults().size(), 2u);
}

TEST(Walk, ItreeStack) {
    Tree arr = build_array(Model::OpenConfig, {node("sensor-group"), node("sensor-group")});
    Request r(1);
    yfw_map_ctx c = r.ctx();
    yfw_itree_entry top{};
    EXPECT_EQ(yfw_map_util_itree_stack_size(c), 0u);
    EXPECT_NE(yfw_map_util_itree_stack_peak(c, &top), 0u);
    // The unary plus turns the captureless lambda into a plain function pointer, which can be
    // stored in the entry and compared with what comes back.
    auto cb = +[](yfw_map_ctx, yfw_datatree *, yfw_datatree *, int) -> ymap_status { return 0; };
    EXPECT_EQ(yfw_map_util_itree_stack_push(c, arr.top(), 2, cb), 0u);
    EXPECT_EQ(yfw_map_util_itree_stack_size(c), 1u);
    // Peeking copies the entry out and leaves it on the stack, which is why the pop below still
    // finds something to remove.
    EXPECT_EQ(yfw_map_util_itree_stack_peak(c, &top), 0u);
    EXPECT_EQ(top.subtrees, arr.top());
    EXPECT_EQ(top.count, 2u);
    EXPECT_EQ(top.callback, cb);
    EXPECT_EQ(yfw_map_util_itree_stack_pop(c), 0u);
    EXPECT_EQ(yfw_map_util_itree_stack_pop(c), ERR_WALK);
}

TEST(Walk, RequestClassification) {
    yfw_datatree n{};
    EXPECT_EQ(yfw_map_is_request_delete(&n), 0);
    n.operation = YFW_OP_DELETE; // without flag 0x010 the operation is not set
    EXPECT_EQ(yfw_map_is_request_delete(&n), 0);
    for (uint32_t op : {YFW_OP_DELETE, YFW_OP_REMOVE}) {
        n.operation = op;
        n.flags = YFW_NODE_HAS_OP;
        EXPECT_EQ(yfw_map_is_request_delete(&n), 1);
    }
    // The operation flag is still set from the loop, so this 0 depends on the operation itself: a
    // merge is present but is not a delete.
    n.operation = YFW_OP_MERGE;
    EXPECT_EQ(yfw_map_is_request_delete(&n), 0);
    EXPECT_EQ(yfw_map_is_request_delete(nullptr), 0);

    yfw_datatree del{};
    del.operation = YFW_OP_DELETE;
    del.flags = YFW_NODE_HAS_OP;
    // n is now a merge node with its operation flag set. Types 1, 2 and 8 count as an add, 0 and
    // 10 do not. A delete on the node overrides type 1, while type 2 needs no node at all.
    struct Case {
        uint32_t type;
        const yfw_datatree *node;
        int add;
    } cases[] = {{1, &n, 1}, {1, &del, 0}, {2, nullptr, 1}, {0, &n, 0}, {10, &n, 0}, {8, &n, 1}};
    for (const Case &k : cases) {
        Request r(k.type);
        EXPECT_EQ(yfw_map_is_request_add(r.ctx(), k.node, r.out()), k.add) << k.type;
    }
    EXPECT_EQ(yfw_map_do_these_match("a", "a"), 1);
    // Whole strings must match, so a common prefix is not enough, and a null argument matches
    // nothing.
    EXPECT_EQ(yfw_map_do_these_match("a", "ab"), 0);
    EXPECT_EQ(yfw_map_do_these_match(nullptr, "a"), 0);
}

TEST(Walk, LeafrefComparesKeyWithConfigLeaf) {
    // The check is lenient on one side only. A missing config container or a config leaf without a
    // value passes, but a key leaf without a value fails once config holds one.
    struct Case {
        Node entry;
        ymap_status want;
    } cases[] = {
        {node("sensor-group", {leaf("sensor-group-id", "G1"), node("config", {leaf("sensor-group-id", "G1")})}), 0},
        {node("sensor-group", {leaf("sensor-group-id", "G1"), node("config", {leaf("sensor-group-id", "G2")})}),
         ERR_LEAFREF},
        {node("sensor-group", {leaf("sensor-group-id", "G1")}), 0},
        {node("sensor-group", {leaf("sensor-group-id", "G1"), node("config", {leaf("sensor-group-id")})}), 0},
        {node("sensor-group", {leaf("sensor-group-id"), node("config", {leaf("sensor-group-id", "G1")})}),
         ERR_LEAFREF},
    };
    for (auto &k : cases) {
        Tree t = build(Model::OpenConfig, k.entry);
        Request r(1);
        EXPECT_EQ(yfw_map_check_oc_leafref(r.ctx(), "/telemetry-system/sensor-groups/sensor-group", "config",
                                           "sensor-group-id", t.root()),
                  k.want)
            << t.print();
    }
    Tree t = build(Model::OpenConfig, node("sensor-group", {leaf("sensor-group-id", "G1")}));
    Request r(1);
    // The entry has no config container, so every check on it would pass by itself. The error can
    // therefore come only from this setting, which hits the second check and leaves the first and
    // third alone.
    r.fail_leafref(0xaaf2f000u, 2);
    const char *lp = "/telemetry-system/sensor-groups/sensor-group";
    EXPECT_EQ(yfw_map_check_oc_leafref(r.ctx(), lp, "config", "sensor-group-id", t.root()), 0u);
    EXPECT_EQ(yfw_map_check_oc_leafref(r.ctx(), lp, "config", "sensor-group-id", t.root()), 0xaaf2f000u);
    EXPECT_EQ(yfw_map_check_oc_leafref(r.ctx(), lp, "config", "sensor-group-id", t.root()), 0u);
}

TEST(Walk, NodeInfoOfTheInnermostEnteredEntry) {
    const char *dest = "/telemetry-system/destination-groups/destination-group/destinations/destination";
    Tree t = build(Model::OpenConfig,
                   node("destination", {leaf("destination-address", "192.0.2.1"), leaf("destination-port", "1")}));
    yfw_datatree *e = t.root();
    Request r(1);
    yfw_map_ctx c = r.ctx();
    // The pointer starts out non-null to show that a failed lookup overwrites it with null instead
    // of leaving the old value behind.
    const char *v = "junk";
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "destination-address", &v), ERR_NO_ENTRY);
    EXPECT_EQ(v, nullptr);
    // Before this the same lookup found no entry. The node must be entered, and the current list
    // node set to its path, before its leaves can be looked up.
    yfw_map_add_to_node_hierarchy(c, e, 2);
    EXPECT_EQ(yfw_map_update_current_list_node(c, dest), 0u);
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "destination-address", &v), 0u);
    EXPECT_STREQ(v, "192.0.2.1");
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "nothing", &v), ERR_NO_ENTRY);
    EXPECT_EQ(v, nullptr);

    // Whole-entry walk: the children are detached and kept on the interim-tree stack.
    yfw_datatree *kids = e->subtrees;
    uint32_t n = e->subtree_count;
    yfw_map_util_itree_stack_push(c, kids, n, nullptr);
    e->subtrees = nullptr;
    e->subtree_count = 0;
    // Pointer, count and flag describe the same children, so all three are cleared together. The
    // next lookup can then find the port only through the stack entry.
    e->flags &= ~uint32_t(YFW_NODE_HAS_SUBTREES);
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "destination-port", &v), 0u);
    EXPECT_STREQ(v, "1");
    yfw_map_util_itree_stack_pop(c);
    // With the children detached and the stack entry gone, neither place holds the leaf any more.
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "destination-port", &v), ERR_NO_ENTRY);

    r.fail_lookup(dest, "destination-address", ERR_SCRIPTED, 1);
    // The children go back first, so the lookup below would succeed without the scripted error. It
    // fails once with a null value, and the same call then returns 0.
    e->subtrees = kids;
    e->subtree_count = n;
    e->flags |= YFW_NODE_HAS_SUBTREES;
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "destination-address", &v), ERR_SCRIPTED);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(yfw_map_get_node_info(c, dest, "destination-address", &v), 0u);
    EXPECT_EQ(yfw_map_update_current_list_node(c, "/no/such/list"), ERR_PATH);
    yfw_map_remove_from_node_hierarchy(c, e);
}

TEST(Walk, ErrorPathNamesEnteredEntriesWithKeys) {
    Tree t = build(Model::OpenConfig,
                   node("telemetry-system",
                        {node("sensor-groups", {node("sensor-group", {leaf("sensor-group-id", "G1"),
                                                                      node("config", {leaf("sensor-group-id", "G1")})})}),
                         node("destination-groups",
                              {node("destination-group",
                                    {leaf("group-id", "it's"),
                                     node("destinations", {node("destination", {leaf("destination-address", "::1"),
                                                                                leaf("destination-port", "9")})})})})}));
    Request r(1);
    yfw_map_ctx c = r.ctx();
    yfw_datatree *root = t.root();
    yfw_datatree *groups = &root->subtrees[0], *sg = &groups->subtrees[0], *config = &sg->subtrees[1];
    // Only the first element spells out std::pair; the others take its type. Nodes entered with 2
    // are the list entries, and these show keys in the paths below. config is entered with 1 and
    // shows none, although it also has a sensor-group-id leaf.
    for (auto [n, k] : {std::pair{root, 1}, {groups, 1}, {sg, 2}, {config, 1}}) yfw_map_add_to_node_hierarchy(c, n, k);
    yfw_oc_error_path(c);
    // The first branch is left innermost first, as the hierarchy demands. root stays entered, so
    // the second path starts from it without another push.
    for (yfw_datatree *n : {config, sg, groups}) yfw_map_remove_from_node_hierarchy(c, n);
    yfw_datatree *dgs = &root->subtrees[1], *dg = &dgs->subtrees[0], *ds = &dg->subtrees[1], *d = &ds->subtrees[0];
    for (auto [n, k] : {std::pair{dgs, 1}, {dg, 2}, {ds, 1}, {d, 2}}) yfw_map_add_to_node_hierarchy(c, n, k);
    yfw_oc_error_path(c);
    ASSERT_EQ(r.error_positions().size(), 2u);
    EXPECT_EQ(r.error_positions()[0], "/telemetry-system/sensor-groups/sensor-group[sensor-group-id='G1']/config");
    // A key value holding an apostrophe is put in double quotes, the others in single quotes. An
    // entry with two keys gets one bracket for each, in the order of its leaves.
    EXPECT_EQ(r.error_positions()[1],
              "/telemetry-system/destination-groups/destination-group[group-id=\"it's\"]/destinations/"
              "destination[destination-address='::1'][destination-port='9']");
}

TEST(Platform, ResolverWrapsGetaddrinfo) {
    struct Case {
        const char *host;
        int family;
    } cases[] = {{"192.0.2.1", AF_INET}, {"2001:db8::1", AF_INET6}};
    for (const Case &k : cases) {
        // The hints name no family, so the family in the result must follow from the form of the
        // address text.
        struct addrinfo hints {};
        struct addrinfo *res = nullptr;
        ASSERT_EQ(getaddrinfo_nabek(k.host, nullptr, &hints, &res), 0) << k.host;
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->ai_family, k.family);
        freeaddrinfo_nabek(res);
    }
    struct addrinfo hints {};
    // This flag forbids name lookup, so text that is not a numeric address fails at once.
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo *res = nullptr;
    EXPECT_NE(getaddrinfo_nabek("not an address", nullptr, &hints, &res), 0);
    freeaddrinfo_nabek(nullptr);
}

// Unless the process turns the system resolver on (the translator tool does), a host name other than
// localhost is answered "no such name" without a query, so no test reaches the network.
TEST(Platform, HostNamesAreNotResolvedUnlessTheSystemResolverIsOn) {
    Request r(1);
    ASSERT_EQ(yfw_map_util_itree_stack_size(r.ctx()), 0u); // the request receives the calls below
    struct addrinfo hints {};
    struct addrinfo *res = nullptr;
    // The .invalid domain is reserved and never exists in DNS, so the note checked below is what
    // shows that no query was made.
    EXPECT_EQ(getaddrinfo_nabek("sensor-host.invalid", nullptr, &hints, &res), EAI_NONAME);
    EXPECT_EQ(res, nullptr);
    ASSERT_EQ(r.calls("getaddrinfo_nabek").size(), 1u);
    EXPECT_NE(r.calls("getaddrinfo_nabek")[0]->note.find("not resolved"), std::string::npos);
    ASSERT_EQ(getaddrinfo_nabek("localhost", nullptr, &hints, &res), 0);
    ASSERT_NE(res, nullptr);
    freeaddrinfo_nabek(res);
    // The list was just freed, so the pointer is cleared before it is reused for the next result.
    res = nullptr;
    ASSERT_EQ(getaddrinfo_nabek("2001:db8::1", nullptr, &hints, &res), 0);
    EXPECT_EQ(res->ai_family, AF_INET6);
    freeaddrinfo_nabek(res);
    // The expectations above hold only while this switch is off, so the test confirms that state.
    EXPECT_FALSE(system_resolver());
}

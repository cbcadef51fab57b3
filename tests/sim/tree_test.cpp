// Trees: builder flags, the printer, the text form and lookups.
#include <cstring>

#include <gtest/gtest.h>

#include "yfw_sim.hpp"

using namespace yfwsim;

// Checks the tree model from both ends: the raw yfw_datatree fields, the printed text and the
// nodes that path lookups return. Trees come either from build(), fed with nested node() and
// leaf() calls whose chained setters override what the builder would derive, or from parse_tree()
// and parse_request(), which read the indented text form that print() writes. A round trip through
// print() and parse_tree() ties the two together. Nodes belong to the Tree they are reached
// through, so each test keeps its Tree in scope while reading them.
TEST(Tree, BuilderKeepsFlagsTrue) {
    // Later checks index the children of sensor-groups by position: 0 sensor-group, 1 the null
    // tag, 2 broken, 3 empty, 4 bad. Keep this order when adding nodes.
    Tree t = build(Model::OpenConfig,
                   node("telemetry-system",
                        {node("sensor-groups",
                              {node("sensor-group", {leaf("sensor-group-id", "G1"), leaf("x").ns("urn:other")})
                                   .op(YFW_OP_DELETE),
                               null_tag_node(), node("broken").flags(YFW_NODE_HAS_SUBTREES).count(3),
                               node("empty").empty_array(), leaf("bad", "v").error_node()})}));
    const yfw_datatree *sg = t.find("/telemetry-system/sensor-groups/sensor-group");
    ASSERT_NE(sg, nullptr);
    EXPECT_EQ(sg->flags & (YFW_NODE_HAS_OP | YFW_NODE_HAS_SUBTREES), uint32_t(YFW_NODE_HAS_OP | YFW_NODE_HAS_SUBTREES));
    EXPECT_EQ(sg->operation, uint32_t(YFW_OP_DELETE));
    EXPECT_STREQ(sg->ns, model_ns(Model::OpenConfig));
    const yfw_datatree &key = sg->subtrees[0];
    // Compares the whole flag word, unlike the masked check on the parent, so the delete set on
    // sensor-group must not leak into its key leaf.
    EXPECT_EQ(key.flags, uint32_t(YFW_NODE_HAS_VALUE));
    EXPECT_STREQ(key.value, "G1");
    EXPECT_STREQ(sg->subtrees[1].ns, "urn:other");
    EXPECT_EQ(sg->subtrees[1].flags, 0u); // no value, no children: 0x040 clear

    const yfw_datatree *groups = t.find("/telemetry-system/sensor-groups");
    ASSERT_EQ(groups->subtree_count, 5u);
    EXPECT_EQ(groups->subtrees[1].tag, nullptr);
    const yfw_datatree &broken = groups->subtrees[2];
    // The flag and count claim three children while the array pointer stays null; the builder must
    // keep this contradiction and not repair it.
    EXPECT_TRUE(broken.flags & YFW_NODE_HAS_SUBTREES);
    EXPECT_EQ(broken.subtrees, nullptr);
    EXPECT_EQ(broken.subtree_count, 3u);
    const yfw_datatree &empty = groups->subtrees[3];
    EXPECT_TRUE(empty.flags & YFW_NODE_HAS_SUBTREES);
    // An empty array has a non-null pointer and count 0, which sets it apart from the null array
    // of the node before.
    EXPECT_NE(empty.subtrees, nullptr);
    EXPECT_EQ(empty.subtree_count, 0u);
    EXPECT_EQ(groups->subtrees[4].node_status, 5u);
    EXPECT_TRUE(groups->subtrees[4].flags & YFW_NODE_ERROR);
}

TEST(Tree, PrintedTextReadsBackToTheSameTree) {
    Tree t = build(Model::NativeCfg,
                   node("telemetry-model-driven",
                        {node("sensor-groups",
                              {node("sensor-group", {leaf("sensor-group-identifier", "G \"1\"\\").key(),
                                                     leaf("foreign", "x").ns("urn:x").op(YFW_OP_REMOVE)}),
                               node("e").empty_array(), leaf("bad", "v").error_node(),
                               node("b").flags(YFW_NODE_HAS_SUBTREES).count(2), null_tag_node()})}));
    std::string text = t.print();
    EXPECT_EQ(text, "telemetry-model-driven\n"
                    "  sensor-groups\n"
                    "    sensor-group [entry]\n"
                    "      sensor-group-identifier = \"G \\\"1\\\"\\\\\" [key]\n"
                    "      foreign = \"x\" @remove ns=urn:x\n"
                    "    e [empty]\n"
                    "    bad = \"v\" [error]\n"
                    "    b [null-subtrees] count=2\n"
                    "    <null>\n");
    std::string err;
    // The text leaves out the model's own namespace, so it must be read with the same model that
    // built the tree.
    auto back = parse_tree(Model::NativeCfg, text, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(back->print(), text);
}

TEST(Tree, ReaderRefusesMalformedText) {
    const char *bad[] = {
        "a\n   b\n",            // odd indentation
        "a\n    b\n",           // two levels deeper
        "a = \"open\n",         // unterminated value
        "a @sideways\n",        // unknown operation
        "a [shiny]\n",          // unknown attribute
        "a\n\tb\n",             // tab
        "a = \"\\xzz\"\n",      // escape without hex digits
        "a = \"\\x-1\"\n",      // escape with a sign
        "a @99999999999999999999\n", // operation out of range
        "a count=2\n  b\n",     // count beyond the child array
        "a [empty] count=1\n",  // count beyond an empty array
    };
    // The error string is new for each text, so a message left by an earlier case cannot satisfy
    // the second check.
    for (const char *t : bad) {
        std::string err;
        EXPECT_FALSE(parse_tree(Model::OpenConfig, t, &err)) << t;
        EXPECT_FALSE(err.empty()) << t;
    }
}

TEST(Tree, ReaderTakesLongLinesAndDeepNesting) {
    std::string text = "a = \"" + std::string(1 << 20, 'v') + "\"\n";
    // Line d is indented by 2*d spaces, so d = 499 gives 998 spaces and a tree 500 levels deep
    // with its root.
    for (int d = 1; d < 500; ++d) text += std::string(static_cast<size_t>(d) * 2, ' ') + "n\n";
    std::string err;
    auto t = parse_tree(Model::OpenConfig, text, &err);
    ASSERT_TRUE(t) << err;
    EXPECT_EQ(std::strlen(t->root()->value), size_t(1) << 20);
    EXPECT_EQ(t->print(), text);
}

TEST(Tree, RequestFileHeader) {
    std::string err;
    auto rf = parse_request("# merge\nrequest openconfig type=8 scope=2 opt1412=3 lstrace=on debug=3\n"
                            "telemetry-system\n  sensor-groups\n",
                            &err);
    ASSERT_TRUE(rf) << err;
    EXPECT_EQ(rf->model, Model::OpenConfig);
    // The header names only the model; the root function follows from it.
    EXPECT_EQ(rf->root, model_root_function(Model::OpenConfig));
    EXPECT_EQ(rf->type, 8u);
    EXPECT_EQ(rf->scope, 2u);
    ASSERT_EQ(rf->options.size(), 1u);
    EXPECT_EQ(rf->options[0], std::make_pair(1412u, 3u));
    EXPECT_TRUE(rf->lstrace);
    EXPECT_EQ(rf->debug, 3);
    EXPECT_NE(rf->tree.find("/telemetry-system/sensor-groups"), nullptr);

    // The last text is refused for its second top-level node: a request holds one tree.
    const char *bad[] = {"", "telemetry-system\n", "request klingon\nx\n", "request openconfig opt7=1\nx\n",
                         "request openconfig type=x\nx\n", "request openconfig\na\nb\n"};
    for (const char *t : bad) EXPECT_FALSE(parse_request(t, &err)) << t;
}

TEST(Tree, FindByKeysAndPosition) {
    Tree t = build(Model::OpenConfig,
                   node("telemetry-system", {node("sensor-groups", {
                                                 node("sensor-group", {leaf("sensor-group-id", "a/b[c]")}),
                                                 node("sensor-group", {leaf("sensor-group-id", "it's")}),
                                             })}));
    EXPECT_STREQ(t.find("/telemetry-system/sensor-groups/sensor-group[sensor-group-id='a/b[c]']")->subtrees[0].value,
                 "a/b[c]");
    EXPECT_STREQ(t.find("/telemetry-system/sensor-groups/sensor-group[sensor-group-id=\"it's\"]")->subtrees[0].value,
                 "it's");
    // Positions count from 1, so [2] is the second entry and [3], checked below, lies past the
    // end.
    EXPECT_STREQ(t.find("/telemetry-system/sensor-groups/sensor-group[2]/sensor-group-id")->value, "it's");
    EXPECT_EQ(t.find("/telemetry-system/sensor-groups/sensor-group[sensor-group-id='zz']"), nullptr);
    EXPECT_EQ(t.find("/telemetry-system/sensor-groups/sensor-group[3]"), nullptr);
}

TEST(Tree, AppendChildKeepsEarlierArraysAlive) {
    Tree t = build(Model::OpenConfig, node("e", {leaf("a", "1")}));
    // Taken before the append, because growing the child list may give the root a new array.
    yfw_datatree *old = t.root()->subtrees;
    yfw_datatree *c = t.append_child(t.root(), "k", model_ns(Model::OpenConfig));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(t.root()->subtree_count, 2u);
    EXPECT_STREQ(t.root()->subtrees[0].value, "1");
    EXPECT_STREQ(old[0].value, "1"); // the old array still readable
    EXPECT_TRUE(t.owns(c));
    // Appending a tag that is already there returns the existing child and adds no duplicate, here
    // even with a null namespace.
    EXPECT_EQ(t.append_child(t.root(), "k", nullptr), c);
}

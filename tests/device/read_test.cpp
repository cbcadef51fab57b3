// The NETCONF front end's read parameters on libyang trees: the subtree filter that
// pre-selects for an XPath expression, the expression's selection, and the with-defaults
// modes on a module that has defaults (the device's own modules have none).
#include <gtest/gtest.h>

#include <libyang/libyang.h>

#include <string>

#include "core/dev_context.hpp"
#include "netconf/dev_withdefaults.hpp"
#include "netconf/dev_xpath.hpp"

using namespace octdev;

namespace {

// The XML texts name the configuration module by this namespace, while the XPath expressions use
// the module name below as their prefix.
const char *kCfgNs = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg";
const char *kCfgMod = "Kelpa-NABEK-telemetry-model-driven-cfg";

// Two leaves have defaults: level, 3, directly in the container, and weight, 10, inside a list
// entry. plain has none and so should look alike in every mode.
const char *kDefaultsModule = R"(module wdtest {
  yang-version 1.1;
  namespace "urn:wdtest";
  prefix w;
  container top {
    leaf plain { type string; }
    leaf level { type uint8; default 3; }
    list item {
      key name;
      leaf name { type string; }
      leaf weight { type uint16; default 10; }
    }
  }
})";

// Fixture for the XPath and with-defaults tests. The suite shares one context, which holds the
// device's modules and wdtest. Trees made in a test must be freed before that context is
// destroyed: tree_ by TearDown, others by the test itself.
class Read : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string err;
        ly_log_options(LY_LOSTORE_LAST);
        ctx_ = context_new(context_search_dirs({}), &err);
        ASSERT_NE(ctx_, nullptr) << err;
        // The module goes into the finished context, so the data parsed later can use both wdtest
        // and the device's modules.
        ASSERT_EQ(lys_parse_mem(ctx_, kDefaultsModule, LYS_IN_YANG, nullptr), LY_SUCCESS);
    }
    static void TearDownTestSuite() { ly_ctx_destroy(ctx_); }
    void TearDown() override { lyd_free_all(tree_); }

    // LYD_PARSE_ONLY skips validation, and with it the adding of default nodes, so the tree holds
    // just what the XML says. The with-defaults test depends on this. Opaque nodes are not
    // allowed, and the caller owns the result.
    lyd_node *parse(const std::string &xml) {
        lyd_node *t = nullptr;
        EXPECT_EQ(lyd_parse_data_mem(ctx_, xml.c_str(), LYD_XML, LYD_PARSE_ONLY, 0, &t), LY_SUCCESS) << xml;
        return t;
    }
    // flags is where the caller adds the with-defaults print mode; 0 prints just the explicit
    // data. A null tree leaves text null and gives "".
    static std::string print(const lyd_node *t, uint32_t flags = 0) {
        char *text = nullptr;
        lyd_print_mem(&text, t, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK | flags);
        std::string s = text ? text : "";
        free(text);
        return s;
    }

    static ly_ctx *ctx_;
    lyd_node *tree_ = nullptr;
};
ly_ctx *Read::ctx_ = nullptr;

// Serves for both input and expected output. As the comparison is by text, an expected body must
// be written without spaces between elements, just as the shrunk print gives it.
std::string cfg(const std::string &body) {
    return std::string("<telemetry-model-driven xmlns=\"") + kCfgNs + "\">" + body + "</telemetry-model-driven>";
}

// The prefilter is built from the expression and the schema alone, with no data tree. It may
// select more than the expression does, since the expression itself still does the exact
// selection, but must not lose anything. Where the steps cannot be followed, as with //, *, a
// position, a parent step, a key compared to a path, an unknown node or a function call, the
// result is "".
TEST_F(Read, PrefilterKeepsLeadingStepsAndKeyPredicates) {
    const std::string m = std::string("/") + kCfgMod + ":telemetry-model-driven";
    const std::string open = std::string("<telemetry-model-driven xmlns=\"") + kCfgNs + "\">";
    // The filters are compared as exact text: each step element repeats the namespace, while the
    // key leaf inside an entry carries none. The union case cuts the final ">" off this string and
    // adds "/>" to get an empty sensor-groups element.
    const std::string sg = std::string("<sensor-groups xmlns=\"") + kCfgNs + "\">";
    const std::string entry = std::string("<sensor-group xmlns=\"") + kCfgNs + "\">";
    const struct {
        std::string select, filter;
    } cases[] = {
        {m, std::string("<telemetry-model-driven xmlns=\"") + kCfgNs + "\"/>"},
        {m + "/sensor-groups/sensor-group[sensor-group-identifier='G1']/sensor-paths",
         open + sg + entry + "<sensor-group-identifier>G1</sensor-group-identifier><sensor-paths xmlns=\"" + kCfgNs +
             "\"/></sensor-group></sensor-groups></telemetry-model-driven>"},
        // a predicate on a leaf that is no key: the whole entry list, and nothing below it matters
        {m + "/sensor-groups/sensor-group[sensor-paths='x']/sensor-paths",
         open + sg + "<sensor-group xmlns=\"" + kCfgNs + "\"/></sensor-groups></telemetry-model-driven>"},
        // a union of two branches below one root: one filter root
        {m + "/sensor-groups | " + m + "/subscriptions",
         open + sg.substr(0, sg.size() - 1) + "/>" + "<subscriptions xmlns=\"" + kCfgNs +
             "\"/></telemetry-model-driven>"},
        {"//sensor-group", ""},
        {m + "/sensor-groups/*", ""},
        {m + "/sensor-groups/sensor-group[1]", ""},
        {m + "/sensor-groups/../subscriptions", ""},
        {m + "/sensor-groups/sensor-group[sensor-group-identifier=/" + kCfgMod + ":x]", ""},
        {m + "/no-such-node", ""},
        {"count(" + m + ")", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(xpath_prefilter(ctx_, c.select), c.filter) << c.select;
}

TEST_F(Read, XpathSelectsSubtreesWithTheirAncestorsAndKeys) {
    tree_ = parse(cfg("<sensor-groups>"
                      "<sensor-group><sensor-group-identifier>G1</sensor-group-identifier><sensor-paths>"
                      "<sensor-path><telemetry-sensor-path>/a</telemetry-sensor-path></sensor-path>"
                      "<sensor-path><telemetry-sensor-path>/b</telemetry-sensor-path></sensor-path>"
                      "</sensor-paths></sensor-group>"
                      "<sensor-group><sensor-group-identifier>G2</sensor-group-identifier></sensor-group>"
                      "</sensor-groups>"));
    const std::string m = std::string("/") + kCfgMod + ":telemetry-model-driven/sensor-groups/sensor-group";
    const struct {
        std::string select;
        std::string expected; // the printed selection, "" for nothing
    } cases[] = {
        {m + "/sensor-paths/sensor-path[telemetry-sensor-path='/b']",
         cfg("<sensor-groups><sensor-group><sensor-group-identifier>G1</sensor-group-identifier><sensor-paths>"
             "<sensor-path><telemetry-sensor-path>/b</telemetry-sensor-path></sensor-path></sensor-paths>"
             "</sensor-group></sensor-groups>")},
        {"//" + std::string(kCfgMod) + ":sensor-group-identifier[.='G2']",
         cfg("<sensor-groups><sensor-group><sensor-group-identifier>G2</sensor-group-identifier></sensor-group>"
             "</sensor-groups>")},
        {m + "[not(sensor-paths)]",
         cfg("<sensor-groups><sensor-group><sensor-group-identifier>G2</sensor-group-identifier></sensor-group>"
             "</sensor-groups>")},
        {m + "[sensor-group-identifier='G9']", ""},
    };
    for (const auto &c : cases) {
        lyd_node *out = nullptr;
        MaybeError e = xpath_select(c.select, tree_, &out);
        ASSERT_FALSE(e) << c.select << ": " << e->message;
        EXPECT_EQ(print(out), c.expected) << c.select;
        lyd_free_all(out);
    }
    lyd_node *out = nullptr;
    MaybeError e = xpath_select("count(" + m + ")", tree_, &out);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, ErrTag::InvalidValue);
    EXPECT_EQ(out, nullptr);
}

// The input sets a's weight to 10, equal to the default, sets b's weight to 7 and leaves out
// level. Explicit prints just that; trim drops a's weight although it was set; all adds level with
// 3; the tagged mode also marks a's weight, since the tag goes by the value and not by who set it.
TEST_F(Read, WithDefaultsModesReportTagAndTrim) {
    // a text that looks like the attribute stays as it is
    const std::string plain = "<plain>ncwd:default=\"true\"</plain>";
    const struct {
        NC_WD_MODE mode;
        std::string expected;
    } cases[] = {
        {NC_WD_EXPLICIT, "<top xmlns=\"urn:wdtest\">" + plain + "<item><name>a</name><weight>10</weight></item>"
                         "<item><name>b</name><weight>7</weight></item></top>"},
        {NC_WD_TRIM, "<top xmlns=\"urn:wdtest\">" + plain + "<item><name>a</name></item>"
                     "<item><name>b</name><weight>7</weight></item></top>"},
        {NC_WD_ALL, "<top xmlns=\"urn:wdtest\">" + plain + "<level>3</level><item><name>a</name><weight>10</weight>"
                    "</item><item><name>b</name><weight>7</weight></item></top>"},
        {NC_WD_ALL_TAG,
         "<top xmlns=\"urn:wdtest\">" + plain + ""
         "<level xmlns:wd=\"urn:ietf:params:xml:ns:netconf:default:1.0\" wd:default=\"true\">3</level>"
         "<item><name>a</name>"
         "<weight xmlns:wd=\"urn:ietf:params:xml:ns:netconf:default:1.0\" wd:default=\"true\">10</weight></item>"
         "<item><name>b</name><weight>7</weight></item></top>"},
    };
    for (const auto &c : cases) {
        lyd_node *t = parse("<top xmlns=\"urn:wdtest\">" + plain +
                            "<item><name>a</name><weight>10</weight></item>"
                            "<item><name>b</name><weight>7</weight></item></top>");
        // The parsed tree has no level node, and a print flag alone can only show nodes that
        // exist, so the modes that report defaults need them added first.
        if (wd_needs_defaults(c.mode)) {
            ASSERT_TRUE(wd_add_defaults(t, false));
        }
        std::string out = print(t, wd_print_flags(c.mode));
        // Only the tagged mode goes through wd_tag_namespace, whose result has to use the wd
        // prefix. The text in plain spells out a similar attribute with ncwd and must come through
        // unchanged, so the rewriting has to tell tags from text.
        EXPECT_EQ(c.mode == NC_WD_ALL_TAG ? wd_tag_namespace(out.c_str()) : out, c.expected) << c.mode;
        lyd_free_all(t);
    }
}

// A request without the with-defaults parameter has to give the explicit mode; otherwise the
// parameter's text decides.
TEST_F(Read, WithDefaultsModeComesFromTheRequest) {
    const struct {
        const char *param;
        NC_WD_MODE mode;
    } cases[] = {{"", NC_WD_EXPLICIT},
                 {"<with-defaults xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults\">trim</with-defaults>",
                  NC_WD_TRIM},
                 {"<with-defaults xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults\">report-all-tagged"
                  "</with-defaults>",
                  NC_WD_ALL_TAG}};
    for (const auto &c : cases) {
        std::string xml = std::string("<get-config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><source><running/>"
                                      "</source>") + c.param + "</get-config>";
        // The input handle reads from xml's own buffer, so the string must stay alive and
        // unchanged until the handle is freed.
        ly_in *in = nullptr;
        ASSERT_EQ(ly_in_new_memory(xml.c_str(), &in), LY_SUCCESS);
        lyd_node *op = nullptr;
        // This type takes the operation without an rpc envelope, so get-config is the top element.
        // With no parent given, op is the root of the new tree and freeing it releases the whole
        // request.
        ASSERT_EQ(lyd_parse_op(ctx_, nullptr, in, LYD_XML, LYD_TYPE_RPC_YANG, &op, nullptr), LY_SUCCESS) << xml;
        EXPECT_EQ(wd_mode_of(op), c.mode) << c.param;
        lyd_free_all(op);
        // The 0 keeps libyang from freeing the memory behind the handle, which belongs to the
        // string.
        ly_in_free(in, 0);
    }
}

// The prefilter writes each node's namespace as an attribute: a quote in it must not end
// the attribute early.
TEST(XpathPrefilter, EscapesTheNamespaceAttribute) {
    ly_ctx *ctx = nullptr;
    ASSERT_EQ(ly_ctx_new(nullptr, 0, &ctx), LY_SUCCESS);
    const char *yang = "module q { yang-version 1.1; namespace \"urn:q:\\\"x&y\"; prefix q;"
                       " container c { leaf v { type string; } } }";
    ASSERT_EQ(lys_parse_mem(ctx, yang, LYS_IN_YANG, nullptr), LY_SUCCESS);
    EXPECT_EQ(xpath_prefilter(ctx, "/q:c"), "<c xmlns=\"urn:q:&quot;x&amp;y\"/>");
    ly_ctx_destroy(ctx);
}

} // namespace

// The libyang edges of a translation: module loading, input checks, request-tree conversion,
// output building and error rendering.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "yangedge.hpp"

using namespace yangedge;

namespace {

// Follows a request through the libyang side of the translator and back out again. parse() turns
// JSON or XML into an Input holding a libyang tree or a list of errors, and to_request_tree()
// turns that tree into a yfwsim::Tree with operations. In the other direction build_output() makes
// a libyang tree from yfwsim nodes, and print() and print_errors() render the results. Tests that
// need the schemas share one context, loaded on first use and kept until the program ends. A
// failed load is not retried: later calls return null, so those tests assert on ctx() first.
ly_ctx *ctx() {
    static Context c;
    static bool loaded = [] {
        std::string err;
        bool ok = c.load({}, &err);
        if (!ok) ADD_FAILURE() << err;
        return ok;
    }();
    return loaded ? c.get() : nullptr;
}

// Wraps a JSON object in the module-qualified OpenConfig root. The body brings its own braces, so
// oc("{}") gives a root with no children.
std::string oc(const std::string &body) { return "{\"openconfig-telemetry:telemetry-system\": " + body + "}"; }

// Joins every diagnostic into one string, a line each, so a test can look for a word without
// relying on which error holds it or in what order they come.
std::string all_messages(const Input &in) {
    std::string s;
    for (const Diag &d : in.errors) s += d.path + ": " + d.message + "\n";
    return s;
}

} // namespace

TEST(YangEdgeContext, LoadsModulesWithAndWithoutDeviations) {
    ASSERT_NE(ctx(), nullptr);
    const lys_module *types = ly_ctx_get_module_implemented(ctx(), kTypesModule);
    ASSERT_NE(types, nullptr); // identities must be usable in values
    // exclude-filter is deviated away by default and present without the deviations.
    const char *path = "/openconfig-telemetry:telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path/"
                       "config/exclude-filter";
    // The same path is looked up in two contexts: null in the shared one with its default options,
    // found in the one loaded without deviations.
    EXPECT_EQ(lys_find_path(ctx(), nullptr, path, 0), nullptr);
    // Deviations are chosen when a context is loaded, so this needs a context of its own and
    // leaves the shared one unchanged for the other tests.
    Context plain;
    std::string err;
    ContextOptions o;
    o.deviations = false;
    ASSERT_TRUE(plain.load(o, &err)) << err;
    EXPECT_NE(lys_find_path(plain.get(), nullptr, path, 0), nullptr);
}

TEST(YangEdgeContext, SearchDirsPutGivenAndEnvironmentDirsFirstAndSkipMissingOnes) {
    std::string given = ::testing::TempDir() + "ye-given";
    std::string env = ::testing::TempDir() + "ye-env";
    // The result is ignored on purpose: a directory left by an earlier run serves as well, since
    // only its existence matters.
    mkdir(given.c_str(), 0700);
    mkdir(env.c_str(), 0700);
    // The variable holds a colon-separated list whose first entry does not exist, so env can come
    // second in the result only if the missing one is dropped.
    setenv("OCTELEMETRY_YANG_PATH", ("/nonexistent-a:" + env).c_str(), 1);
    ContextOptions o;
    o.yang_paths = {"/nonexistent-c", given};
    std::vector<std::string> dirs = search_dirs(o);
    // The variable is still set for the second search, so only this option can keep env out of the
    // result.
    o.use_environment = false;
    std::vector<std::string> no_env = search_dirs(o);
    // Unset before the first assertion, since a failing ASSERT leaves the test at once and would
    // let the variable reach later tests.
    unsetenv("OCTELEMETRY_YANG_PATH");
    // Three at least: the given directory, the one from the environment and one more that the
    // search adds by itself.
    ASSERT_GE(dirs.size(), 3u);
    EXPECT_EQ(dirs[0], given);
    EXPECT_EQ(dirs[1], env);
    for (const auto &d : dirs) EXPECT_EQ(d.find("nonexistent"), std::string::npos) << d;
    for (const auto &d : no_env) EXPECT_NE(d, env);
}

// Bad input: every case is refused before the library runs, with a message naming what is wrong.
TEST(YangEdgeParse, RefusesBadInputWithAReason) {
    ASSERT_NE(ctx(), nullptr);
    struct Case {
        const char *name;
        std::string text;
        Format fmt;
        const char *expect; // a part of some message
    };
    // Opens 5000 objects around the number 1 and closes all 5000 again. The text is balanced, so
    // it cannot be refused as truncated.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 5000; ++i) deep += "}";
    // Where a case names an expected part, it is mostly the offending word or value, so the
    // message must point at the input. For example 70000 is above 65535, the highest port number,
    // and the message has to quote 70000. The quoted port "57500" would be in range, but JSON for
    // YANG writes 16-bit integers as bare numbers, so the string form is refused.
    const Case cases[] = {
        {"malformed json", "{\"openconfig-telemetry:telemetry-system\": {", Format::Json, ""},
        {"truncated xml", "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\"><sensor-groups>",
         Format::Xml, ""},
        {"unknown module", "{\"no-such-module:telemetry-system\": {}}", Format::Json, "no-such-module"},
        {"unknown node", oc("{\"sensor-groupz\": {}}"), Format::Json, "sensor-groupz"},
        {"wrong type",
         oc("{\"subscriptions\":{\"persistent-subscriptions\":{\"persistent-subscription\":[{\"name\":\"S\","
            "\"sensor-profiles\":{\"sensor-profile\":[{\"sensor-group\":\"G\",\"config\":{\"sample-interval\":"
            "\"fast\"}}]}}]}}}"),
         Format::Json, "fast"},
        {"out of range",
         oc("{\"destination-groups\":{\"destination-group\":[{\"group-id\":\"D\",\"destinations\":{\"destination\":"
            "[{\"destination-address\":\"192.0.2.1\",\"destination-port\":70000}]}}]}}"),
         Format::Json, "70000"},
        {"entry without key", oc("{\"sensor-groups\":{\"sensor-group\":[{\"config\":{\"sensor-group-id\":\"G\"}}]}}"),
         Format::Json, "without its key sensor-group-id"},
        {"not a root", "{\"ietf-netconf:filter\": {}}", Format::Json, ""},
        {"native word outside the table",
         "{\"Kelpa-NABEK-telemetry-model-driven-oper:telemetry-model-driven\": {\"subscriptions\": {\"subscription\": "
         "[{\"subscription-id\": \"7\", \"subscription\": {\"source-qos-marking\": \"af99\"}}]}}}",
         Format::Json, "af99"},
        {"empty", "  \n", Format::Json, "empty"},
        // libyang crashes when it keeps such siblings as opaque nodes: refused without trying.
        {"empty namespace",
         "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\"><a xmlns=\"\"/><a xmlns = ''/></telemetry-system>",
         Format::Xml, "belong to no module"},
        {"empty prefixed namespace",
         "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\"><p:a xmlns:p=\"\"/><p:a\nxmlns:p\n=\n''/>"
         "</telemetry-system>",
         Format::Xml, "belong to no module"},
        {"nul byte", oc("{}") + std::string(1, '\0') + "x", Format::Json, "NUL"},
        {"trailing content", oc("{}") + oc("{}"), Format::Json, "after the end"},
        {"two roots", "{\"openconfig-telemetry:telemetry-system\": {}, \"ietf-netconf:filter\": {}}", Format::Json, ""},
        {"wrong json type",
         oc("{\"destination-groups\":{\"destination-group\":[{\"group-id\":\"D\",\"destinations\":{\"destination\":"
            "[{\"destination-address\":\"192.0.2.1\",\"destination-port\":\"57500\"}]}}]}}"),
         Format::Json, "non-number-encoded"},
        {"deep nesting", "{\"openconfig-telemetry:telemetry-system\": " + deep + "}", Format::Json, ""},
    };
    for (const Case &c : cases) {
        // A new Input for each case keeps errors of one text from counting for the next.
        Input in;
        EXPECT_FALSE(parse(ctx(), c.text, c.fmt, std::nullopt, &in)) << c.name;
        // A refused text leaves no partial tree behind, so a caller never gets a tree together
        // with a failure.
        EXPECT_EQ(in.tree, nullptr) << c.name;
        // ASSERT ends the whole test here, not just this case; the cases after it are then not
        // run.
        ASSERT_FALSE(in.errors.empty()) << c.name;
        EXPECT_NE(all_messages(in).find(c.expect), std::string::npos) << c.name << ": " << all_messages(in);
    }
}

// Metadata of any implemented module that defines no such annotation is refused with libyang's
// error, in both encodings; OpenConfig's modules (extension instances, no annotation) crashed
// libyang's lookup once. The XML namespace is also spelt with a character reference.
TEST(YangEdgeParse, RefusesMetadataOfEveryModule) {
    ASSERT_NE(ctx(), nullptr);
    // Counts the OpenConfig modules that the loop really visits; the check after the loop uses it.
    size_t openconfig = 0;
    uint32_t i = 0;
    // libyang advances the index on each call and returns null after the last module, so it must
    // start at 0 and not be changed in the loop.
    while (const lys_module *m = ly_ctx_get_module_iter(ctx(), &i)) {
        // Modules that are only imported are passed over, as the rule under test is about
        // implemented ones.
        if (!m->implemented) continue;
        openconfig += std::string(m->name).rfind("openconfig-", 0) == 0;
        std::string ns(m->ns);
        // Replaces the last character of the namespace by its decimal character reference. A
        // namespace ending in "telemetry" then ends in "telemetr&#121;", as y is 121, and an XML
        // reader resolves both to the same name.
        const std::string nsref = ns.substr(0, ns.size() - 1) + "&#" + std::to_string(ns.back()) + ";";
        const std::pair<std::string, Format> docs[] = {
            {oc("{\"@\": {\"" + std::string(m->name) + ":x\": \"1\"}, \"sensor-groups\": {}}"), Format::Json},
            {oc("{\"sensor-groups\": {\"@\": {\"" + std::string(m->name) + ":\\u0078\": 1}}}"), Format::Json},
            {"<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\" xmlns:m=\"" + nsref +
                 "\"><sensor-groups m:x=\"1\"/></telemetry-system>",
             Format::Xml},
        };
        for (const auto &[text, fmt] : docs) {
            Input in;
            EXPECT_FALSE(parse(ctx(), text, fmt, std::nullopt, &in)) << text;
            // Looks for libyang's own wording, so a refusal for some unrelated reason does not
            // pass.
            EXPECT_NE(all_messages(in).find("Annotation definition for attribute"), std::string::npos)
                << text << ": " << all_messages(in);
        }
    }
    // Without this the test would also pass if no OpenConfig module were loaded, and those are the
    // ones that matter most here.
    EXPECT_GE(openconfig, 2u);
}

TEST(YangEdgeParse, ListsEveryRefusedNode) {
    ASSERT_NE(ctx(), nullptr);
    // Holds two separate faults in two branches: an unknown member in a sensor-group, and a
    // destination whose address "x" is no IP address.
    std::string text = oc("{\"sensor-groups\":{\"sensor-group\":[{\"sensor-group-id\":\"G\",\"bogus\":1}]},"
                          "\"destination-groups\":{\"destination-group\":[{\"group-id\":\"D\",\"destinations\":{"
                          "\"destination\":[{\"destination-address\":\"x\",\"destination-port\":1}]}}]}}");
    Input in;
    ASSERT_FALSE(parse(ctx(), text, Format::Json, std::nullopt, &in));
    std::string all = all_messages(in);
    // Exactly two errors: parsing goes on after the first refused node, and one fault is not
    // reported twice.
    EXPECT_EQ(in.errors.size(), 2u) << all;
    EXPECT_NE(all.find("bogus"), std::string::npos) << all;
    EXPECT_NE(all.find("destination"), std::string::npos) << all;
}

TEST(YangEdgeParse, AcceptsBomFiltersAndLongStrings) {
    ASSERT_NE(ctx(), nullptr);
    Input bom;
    // The three bytes EF BB BF are the UTF-8 byte order mark; they are skipped and do not count as
    // malformed JSON.
    EXPECT_TRUE(parse(ctx(), "\xEF\xBB\xBF" + oc("{}"), Format::Json, std::nullopt, &bom)) << all_messages(bom);
    EXPECT_EQ(bom.model, Model::OpenConfig);
    // No request type was passed, so parse() chose one itself: for this OpenConfig input that is
    // an edit.
    EXPECT_EQ(bom.request_type, kRequestEdit);

    // A read is a subtree filter: keyless entries and empty selection leaves are legal there,
    // not in an edit.
    std::string filter = oc("{\"sensor-groups\":{\"sensor-group\":[{\"config\":{\"sensor-group-id\":\"\"}}]}}");
    // The list entry has a config container but lacks its key leaf sensor-group-id, which sits
    // only inside config. The same text is parsed twice below, and only the request type differs.
    Input f;
    EXPECT_TRUE(parse(ctx(), filter, Format::Json, kRequestGetConfig, &f)) << all_messages(f);
    // The purpose follows from the request type: get-config makes the input a filter, which lifts
    // the key requirement.
    EXPECT_EQ(f.purpose, Purpose::Filter);
    Input e;
    EXPECT_FALSE(parse(ctx(), filter, Format::Json, kRequestEdit, &e));

    // 1 << 20 is 1048576 characters, all in a single key value.
    std::string big(1 << 20, 'p');
    Input l;
    EXPECT_TRUE(parse(ctx(), oc("{\"sensor-groups\":{\"sensor-group\":[{\"sensor-group-id\":\"" + big + "\"}]}}"),
                      Format::Json, std::nullopt, &l))
        << all_messages(l);
}

// The operation of each request node: own metadata, else derived from the parent.
TEST(YangEdgeRequest, OperationsFollowTheDerivationRule) {
    ASSERT_NE(ctx(), nullptr);
    // Three list entries carry create, delete and replace in their own metadata; inside the last
    // one a leaf overrides with merge.
    std::string text = oc(
        "{\"sensor-groups\":{\"sensor-group\":["
        "{\"@\":{\"ietf-netconf:operation\":\"create\"},\"sensor-group-id\":\"C\",\"config\":{\"sensor-group-id\":\"C\"}},"
        "{\"@\":{\"ietf-netconf:operation\":\"delete\"},\"sensor-group-id\":\"D\"},"
        "{\"@\":{\"ietf-netconf:operation\":\"replace\"},\"sensor-group-id\":\"R\",\"config\":{\"sensor-group-id\":\"R\","
        "\"@sensor-group-id\":{\"ietf-netconf:operation\":\"merge\"}}}]}}");
    struct Case {
        DefaultOp dflt;
        const char *expect;
    };
    // One expected body serves all three defaults, because only the root line changes. Create
    // spreads to every node below its entry: key, config and the leaf in config all show @create.
    // Delete and replace stay on the entry, so the keys D and R show nothing, and the nested leaf
    // shows @merge because it has metadata of its own.
    const char *body = "  sensor-groups\n"
                       "    sensor-group @create\n"
                       "      sensor-group-id = \"C\" @create\n"
                       "      config @create\n"
                       "        sensor-group-id = \"C\" @create\n"
                       "    sensor-group @delete\n"
                       "      sensor-group-id = \"D\"\n"
                       "    sensor-group @replace\n"
                       "      sensor-group-id = \"R\"\n"
                       "      config\n"
                       "        sensor-group-id = \"R\" @merge\n";
    // Merge and None leave the root unmarked. Replace marks the root alone; sensor-groups below it
    // stays without an operation.
    const Case cases[] = {
        {DefaultOp::Merge, "telemetry-system\n"},
        {DefaultOp::None, "telemetry-system\n"},
        {DefaultOp::Replace, "telemetry-system @replace\n"},
    };
    for (const Case &c : cases) {
        Input in;
        ASSERT_TRUE(parse(ctx(), text, Format::Json, std::nullopt, &in)) << all_messages(in);
        // The third argument asks for operations, as this is an edit; the fourth is the default
        // that applies where no metadata does.
        yfwsim::Tree t = to_request_tree(in.tree, Model::OpenConfig, true, c.dflt);
        yfwsim::PrintOptions po;
        // With the model's namespace as the default, the printer adds no ns= to these nodes and
        // the expected text can stay short.
        po.default_ns = yfwsim::model_ns(Model::OpenConfig);
        // Leaves out bracketed marks such as [entry] and [key], so the comparison covers tags,
        // values and operations.
        po.marks = false;
        EXPECT_EQ(t.print(po), std::string(c.expect) + body);
    }
}

TEST(YangEdgeRequest, ValuesAreCanonicalAndReadsCarryNoOperation) {
    ASSERT_NE(ctx(), nullptr);
    // XML input: namespaces of each node's module, values as libyang canonizes them.
    std::string xml = "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\"><destination-groups>"
                      "<destination-group><group-id>D</group-id><destinations><destination>"
                      "<destination-address>192.0.2.1</destination-address><destination-port>0057</destination-port>"
                      "</destination></destinations></destination-group></destination-groups></telemetry-system>";
    Input in;
    // Parsed as a get, so the conversion below runs on a read.
    ASSERT_TRUE(parse(ctx(), xml, Format::Xml, kRequestGet, &in)) << all_messages(in);
    // Replace is passed although this is a read: with operations switched off the default must
    // have no effect, which the last check of this test confirms on the root.
    yfwsim::Tree t = to_request_tree(in.tree, Model::OpenConfig, false, DefaultOp::Replace);
    const yfw_datatree *port = t.find("/telemetry-system/destination-groups/destination-group/destinations/"
                                      "destination/destination-port");
    ASSERT_NE(port, nullptr);
    // The input says 0057; the request tree gets libyang's canonical form of the integer, without
    // leading zeros.
    EXPECT_STREQ(port->value, "57");
    EXPECT_STREQ(port->ns, yfwsim::model_ns(Model::OpenConfig));
    EXPECT_EQ(t.root()->flags & YFW_NODE_HAS_OP, 0u);
}

// In a read of OpenConfig an empty leaf selects, even where its type holds the empty string;
// in an edit the empty string is a value.
TEST(YangEdgeRequest, EmptyLeavesOfAFilterAreSelectionNodes) {
    ASSERT_NE(ctx(), nullptr);
    // The entry has a filled key leaf and an empty leaf of the same name in config, so both kinds
    // can be compared within one tree.
    std::string text = oc("{\"subscriptions\":{\"persistent-subscriptions\":{\"persistent-subscription\":[{\"name\":"
                          "\"S1\",\"config\":{\"name\":\"\"}}]}}}");
    const char *path = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/config/name";
    Input read;
    ASSERT_TRUE(parse(ctx(), text, Format::Json, kRequestGet, &read)) << all_messages(read);
    yfwsim::Tree r = to_request_tree(read.tree, Model::OpenConfig, false, DefaultOp::Merge);
    ASSERT_NE(r.find(path), nullptr);
    // A selection leaf is marked by the missing value flag, which is what tells it apart from a
    // content match.
    EXPECT_EQ(r.find(path)->flags & YFW_NODE_HAS_VALUE, 0u);
    // The key of the same entry keeps its value and still narrows the read to S1.
    EXPECT_STREQ(r.find("/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/name")->value,
                 "S1");
    Input edit;
    ASSERT_TRUE(parse(ctx(), text, Format::Json, kRequestEdit, &edit)) << all_messages(edit);
    yfwsim::Tree e = to_request_tree(edit.tree, Model::OpenConfig, true, DefaultOp::Merge);
    ASSERT_NE(e.find(path), nullptr);
    // EXPECT_STREQ treats a null pointer as different from an empty string, so the edit must
    // really carry a value here.
    EXPECT_STREQ(e.find(path)->value, "");
}

// A converter that consumes the input (freeing its list entries as it goes, and handing pages
// back every few megabytes) writes the same request tree as one that only reads it: edits with
// their operations, lists inside list entries, reads with opaque filter nodes, and an input large
// enough to pass several hand-backs.
TEST(YangEdgeRequest, ConsumingConversionWritesTheSameTree) {
    ASSERT_NE(ctx(), nullptr);
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += std::string(i ? "," : "") + "{\"sensor-group-id\":\"G" + std::to_string(i) +
                "\",\"config\":{\"sensor-group-id\":\"G" + std::to_string(i) +
                "\"},\"sensor-paths\":{\"sensor-path\":[{\"path\":\"/a\",\"config\":{\"path\":\"/a\"}}]}}";
    struct Case {
        const char *name;
        std::string text;
        Format fmt;
        uint32_t type;
        bool edit;
    };
    const Case cases[] = {
        {"operations", oc("{\"sensor-groups\":{\"sensor-group\":[{\"@\":{\"ietf-netconf:operation\":\"create\"},"
                          "\"sensor-group-id\":\"C\",\"config\":{\"sensor-group-id\":\"C\"}},{\"@\":{\"ietf-"
                          "netconf:operation\":\"delete\"},\"sensor-group-id\":\"D\"}]}}"),
         Format::Json, kRequestEdit, true},
        {"list in list", oc("{\"destination-groups\":{\"destination-group\":[{\"group-id\":\"D\",\"destinations\":"
                            "{\"destination\":[{\"destination-address\":\"192.0.2.1\",\"destination-port\":57},"
                            "{\"destination-address\":\"2001:db8::1\",\"destination-port\":58}]}}]}}"),
         Format::Json, kRequestEdit, true},
        {"opaque filter", "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\"><destination-groups>"
                          "<destination-group><group-id>D</group-id><destinations><destination>"
                          "<destination-address>192.0.2.1</destination-address><destination-port/>"
                          "</destination></destinations></destination-group></destination-groups></telemetry-system>",
         Format::Xml, kRequestGet, false},
        {"many entries", oc("{\"sensor-groups\":{\"sensor-group\":[" + many + "]}}"), Format::Json, kRequestEdit,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Input read, taken;
        ASSERT_TRUE(parse(ctx(), c.text, c.fmt, c.type, &read)) << all_messages(read);
        ASSERT_TRUE(parse(ctx(), c.text, c.fmt, c.type, &taken)) << all_messages(taken);
        yfwsim::Tree expect = to_request_tree(read.tree, Model::OpenConfig, c.edit, DefaultOp::Merge);
        for (bool pages : {false, true}) {
            Input again;
            Input &in = pages ? again : taken;
            if (pages) {
                ASSERT_TRUE(parse(ctx(), c.text, c.fmt, c.type, &in)) << all_messages(in);
            }
            yfwsim::Tree got = take_request_tree(&in.tree, Model::OpenConfig, c.edit, DefaultOp::Merge, pages);
            EXPECT_EQ(in.tree, nullptr);
            EXPECT_EQ(got.print(), expect.print());
        }
    }
}

// Output: typed nodes checked as they are built; what they cannot hold is opaque.
TEST(YangEdgeOutput, BuildsTypedOutputAndRefusesBadValues) {
    ASSERT_NE(ctx(), nullptr);
    using yfwsim::leaf;
    using yfwsim::node;
    // Covers a valid value (af11), an operation on a list entry and a delete on a leaf that has no
    // value. The last is the awkward one: sample-interval takes a number, so a typed node could
    // not hold it empty.
    yfwsim::Tree ok = yfwsim::build(
        Model::NativeCfg,
        node("telemetry-model-driven",
             {node("subscriptions",
                   {node("subscription", {leaf("subscription-identifier", "S"), leaf("source-qos-marking", "af11"),
                                          node("sensor-profiles", {node("sensor-profile",
                                                                        {leaf("sensorgroupid", "G"),
                                                                         leaf("sample-interval").op(YFW_OP_DELETE)})})})
                        .op(YFW_OP_REPLACE)})}));
    Output out;
    // The false argument asks for ordinary data; the filter tests pass true.
    ASSERT_TRUE(build_output(ctx(), ok.top(), ok.top_count(), false, &out));
    std::string xml = print(out.tree, Format::Xml, false);
    EXPECT_NE(xml.find("nc:operation=\"replace\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<sample-interval nc:operation=\"delete\"/>"), std::string::npos) << xml;

    // A delete of a container is kept although the container is empty; empty containers
    // without an operation are left out.
    yfwsim::Tree del = yfwsim::build(
        Model::NativeCfg, node("telemetry-model-driven", {node("sensor-groups").op(YFW_OP_DELETE),
                                                          node("destination-groups", {node("destination-group", {leaf("destination-id", "D"), node("ipv4-destinations")})}), node("subscriptions")}));
    Output d;
    ASSERT_TRUE(build_output(ctx(), del.top(), del.top_count(), false, &d));
    // Compares the whole text to catch leftovers: ipv4-destinations and subscriptions are empty
    // without an operation and vanish, while destination-group stays for its key leaf. The nc
    // prefix is declared on the element that uses it.
    EXPECT_EQ(print(d.tree, Format::Xml, false),
              "<telemetry-model-driven xmlns=\"http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg\">\n"
              "  <sensor-groups xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" nc:operation=\"delete\"/>\n"
              "  <destination-groups>\n"
              "    <destination-group>\n"
              "      <destination-id>D</destination-id>\n"
              "    </destination-group>\n"
              "  </destination-groups>\n"
              "</telemetry-model-driven>\n");

    // The first entry has its key but the unknown marking af99. The second has a name only inside
    // config, which does not count as the key of the list entry.
    yfwsim::Tree bad = yfwsim::build(
        Model::OpenConfig,
        node("telemetry-system",
             {node("subscriptions",
                   {node("persistent-subscriptions",
                         {node("persistent-subscription",
                               {leaf("name", "S"), node("config", {leaf("name", "S"), leaf("originated-qos-marking", "af99")})}),
                          node("persistent-subscription", {node("config", {leaf("name", "T")})})})})}));
    Output b;
    EXPECT_FALSE(build_output(ctx(), bad.top(), bad.top_count(), false, &b));
    // One bad value is enough to withhold the whole tree, although the rest of it could be built.
    EXPECT_EQ(b.tree, nullptr);
    // Both faults are gathered in tree order. This must be an ASSERT, since the lines below index
    // the errors.
    ASSERT_EQ(b.errors.size(), 2u);
    // The path names the list entry by its key, so a reader can tell which subscription is meant.
    EXPECT_NE(b.errors[0].path.find("persistent-subscription[name='S']/config/originated-qos-marking"),
              std::string::npos)
        << b.errors[0].path;
    EXPECT_NE(b.errors[0].message.find("af99"), std::string::npos) << b.errors[0].message;
    EXPECT_NE(b.errors[1].message.find("without its key \"name\""), std::string::npos) << b.errors[1].message;
}

TEST(YangEdgeOutput, QualifiesIdentitiesAndPrintsFilters) {
    ASSERT_NE(ctx(), nullptr);
    using yfwsim::leaf;
    using yfwsim::node;
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, so any detour through a
    // signed or floating type would show. The encoding is given without a module prefix.
    yfwsim::Tree t = yfwsim::build(
        Model::OpenConfig,
        node("telemetry-system",
             {node("subscriptions",
                   {node("dynamic-subscriptions",
                         {node("dynamic-subscription",
                               {leaf("id", "18446744073709551615"),
                                node("state", {leaf("id", "18446744073709551615"), leaf("encoding", "ENC_JSON_IETF")})})})})}));
    Output out;
    ASSERT_TRUE(build_output(ctx(), t.top(), t.top_count(), false, &out)) << out.errors[0].message;
    std::string json = print(out.tree, Format::Json, false);
    // The identity belongs to the types module and not to the module of the leaf, so JSON needs
    // the prefix that the input lacked.
    EXPECT_NE(json.find("\"encoding\": \"openconfig-telemetry-types:ENC_JSON_IETF\""), std::string::npos) << json;
    // JSON for YANG writes 64-bit integers as strings, unlike the 16-bit port in the parse cases,
    // because many readers would lose digits in a plain number.
    EXPECT_NE(json.find("\"id\": \"18446744073709551615\""), std::string::npos) << json;

    // One entry selects the key leaf without a value, the other matches on the value G; the two
    // forms must stay distinct in the output.
    yfwsim::Tree f = yfwsim::build(Model::NativeCfg,
                                   node("telemetry-model-driven",
                                        {node("sensor-groups", {node("sensor-group", {leaf("sensor-group-identifier")}),
                                                                node("sensor-group", {leaf("sensor-group-identifier", "G")})})}));
    Output fo;
    // As a filter the entry whose key has no value is accepted; ordinary output demands a key for
    // each entry.
    ASSERT_TRUE(build_output(ctx(), f.top(), f.top_count(), true, &fo));
    // The last argument of print() adds the surrounding filter element with its subtree type. The
    // tree itself starts at telemetry-model-driven.
    EXPECT_EQ(print(fo.tree, Format::Xml, true),
              "<filter xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" type=\"subtree\">\n"
              "  <telemetry-model-driven xmlns=\"http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg\">\n"
              "    <sensor-groups>\n"
              "      <sensor-group>\n"
              "        <sensor-group-identifier/>\n"
              "      </sensor-group>\n"
              "      <sensor-group>\n"
              "        <sensor-group-identifier>G</sensor-group-identifier>\n"
              "      </sensor-group>\n"
              "    </sensor-groups>\n"
              "  </telemetry-model-driven>\n"
              "</filter>\n");
    std::string fj = print(fo.tree, Format::Json, true);
    // The two sibling entries are put together in one JSON array under a single member name, since
    // a repeated name would be ambiguous.
    EXPECT_NE(fj.find("\"sensor-group\": ["), std::string::npos) << fj;
    // Content-match values are escaped in JSON like any string.
    yfwsim::Tree q = yfwsim::build(Model::NativeCfg,
                                   node("telemetry-model-driven",
                                        {node("sensor-groups", {node("sensor-group", {leaf("sensor-group-identifier", "a\"b\\c")})})}));
    Output qo;
    ASSERT_TRUE(build_output(ctx(), q.top(), q.top_count(), true, &qo));
    std::string qj = print(qo.tree, Format::Json, true);
    // The value a"b\c becomes a\"b\\c in JSON: one backslash is added before the quote and one
    // before the backslash.
    EXPECT_NE(qj.find("\"sensor-group-identifier\": \"a\\\"b\\\\c\""), std::string::npos) << qj;
    // In XML text neither a quote nor a backslash is special, so the value appears unchanged.
    EXPECT_NE(print(qo.tree, Format::Xml, true).find(">a\"b\\c<"), std::string::npos);
    // Printing the filter leaves the tree as it was.
    EXPECT_EQ(print(fo.tree, Format::Json, true), fj);
}

TEST(YangEdgeErrors, StatusesMapToRpcErrorTags) {
    struct Case {
        uint32_t status;
        const char *tag;
    };
    // The mapping is not one to one: the last two statuses share operation-failed, so the tag
    // alone does not identify the status.
    const Case cases[] = {{0xaaf2ee00u, "operation-not-supported"}, {0xaaf2f400u, "invalid-value"},
                          {0xaaf2f000u, "missing-element"},         {0xaaf2f200u, "bad-element"},
                          {0xaaf29e00u, "operation-failed"},        {yfwsim::ERR_LEAFREF, "operation-failed"}};
    for (const Case &c : cases) EXPECT_STREQ(error_tag_of(c.status), c.tag) << std::hex << c.status;
    ASSERT_NE(ctx(), nullptr);
    // The fields are set by position: tag, path, message, offending element, status. The message
    // contains characters that are special in XML and others that are special in JSON.
    Error e{"invalid-value", "/a:b", "bad <value> & \"more\"", "destination-address", 0xaaf2f400u};
    std::string xml = print_errors(ctx(), {e}, Format::Xml);
    // XML replaces the angle brackets and the ampersand but leaves the quotes alone, as this is
    // element text and not an attribute.
    EXPECT_NE(xml.find("<error-message>bad &lt;value&gt; &amp; \"more\"</error-message>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<status-code>0xaaf2f400</status-code>"), std::string::npos) << xml;
    // The error is passed twice, so the JSON form has to cope with more than one entry.
    std::string json = print_errors(ctx(), {e, e}, Format::Json);
    // The reverse of the XML case: the quotes are escaped, the brackets and the ampersand stay as
    // they are.
    EXPECT_NE(json.find("\"error-message\": \"bad <value> & \\\"more\\\"\""), std::string::npos) << json;
    // The status also appears by name, looked up from 0xaaf2f400, the code that the XML check sees
    // in hexadecimal.
    EXPECT_NE(json.find("\"status\": \"YMAP_ERR_BAD_VALUE\""), std::string::npos) << json;
}

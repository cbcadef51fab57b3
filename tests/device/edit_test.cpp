// Edit semantics and subtree filters on libyang trees of the native configuration model.
#include <gtest/gtest.h>

#include <libyang/libyang.h>

#include <memory>
#include <string>

#include "core/dev_context.hpp"
#include "device_context_test.hpp"
#include "core/dev_edit.hpp"
#include "core/dev_filter.hpp"
#include "core/dev_integrity.hpp"

using namespace octdev;

namespace {

// Fixture for the edit, integrity and filter tests: data_ is the configuration under test and
// edit_ the last edit parsed. GoogleTest builds a new object per test, so each test starts with
// both trees null and its first apply() has to build the configuration from nothing. A returned
// MaybeError that is true means a refusal, so ASSERT_FALSE(apply(...)) reads as "the edit went
// through".
class Edit : public octdev_test::DeviceContextTest {
protected:
    // Both trees point into the suite's context, so they have to be gone before TearDownTestSuite
    // destroys it. Either may still be null, which lyd_free_all accepts.
    void TearDown() override {
        lyd_free_all(data_);
        lyd_free_all(edit_);
    }

    // With the default opts, elements that libyang cannot turn into schema nodes, such as a leaf
    // without a value or an unknown name, stay in the tree as opaque nodes, so the edit code gets
    // to judge them. The caller frees the result.
    lyd_node *parse(const std::string &body, uint32_t opts = LYD_PARSE_OPAQ) { return parse_native(body, opts); }
    // Prints t with its siblings on one line as JSON. A null tree gives "", which is how a filter
    // that selects nothing is compared. The buffer is allocated by libyang and has to be freed
    // here.
    static std::string json(const lyd_node *t) {
        if (!t) return "";
        char *s = nullptr;
        lyd_print_mem(&s, t, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
        std::string out = s ? s : "";
        free(s);
        return out;
    }
    // Runs an edit in two steps: edit_check_nodes judges the parsed edit on its own, and only an
    // edit that passes reaches edit_apply. A refusal by the first step therefore leaves data_
    // untouched. data_ goes in by address because the first edit of a test has to create the root.
    // edit_ stays alive after the call and is freed by the next apply() or by TearDown.
    MaybeError apply(const std::string &body, Op dflt = Op::Merge) {
        lyd_free_all(edit_);
        edit_ = parse(body);
        if (MaybeError e = edit_check_nodes(edit_)) return e;
        return edit_apply(&data_, edit_, dflt);
    }
    // Sends the expected body through the same parser and printer as the real data, so a
    // comparison does not depend on spacing or on how names are qualified. Opts of 0 allow no
    // opaque nodes here: the expected text has to be plain schema data.
    std::string expect(const std::string &body) {
        lyd_node *t = parse(body, 0);
        std::string s = json(t);
        lyd_free_all(t);
        return s;
    }

    lyd_node *data_ = nullptr;
    lyd_node *edit_ = nullptr;
};

// The id goes into the XML unescaped, so quotes are fine in it but markup characters are not.
// inner follows the key inside the entry.
std::string group(const std::string &id, const std::string &inner = "") {
    return "<sensor-group><sensor-group-identifier>" + id + "</sensor-group-identifier>" + inner + "</sensor-group>";
}
std::string path(const std::string &p) {
    return "<sensor-path><telemetry-sensor-path>" + p + "</telemetry-sensor-path></sensor-path>";
}
// The subscription is S1 in every call, so two edits with different gid values meet in one
// subscription: profile("G1") and then profile("G2") leave S1 with two sensor profiles. inner
// lands inside the sensor-profile, next to its key.
std::string profile(const std::string &gid, const std::string &inner = "") {
    return "<subscriptions><subscription><subscription-identifier>S1</subscription-identifier><sensor-profiles>"
           "<sensor-profile><sensorgroupid>" + gid + "</sensorgroupid>" + inner +
           "</sensor-profile></sensor-profiles></subscription></subscriptions>";
}

// Each edit builds on the tree left by the one before. The first creates G1 with paths a and b,
// G2, and an interval of 10. The second leaves G1 with z alone, drops G2, and passes over G3,
// which never existed.
TEST_F(Edit, OperationsOnEntriesAndLeaves) {
    ASSERT_FALSE(apply("<sensor-groups>" + group("G1", "<sensor-paths>" + path("a") + path("b") + "</sensor-paths>") +
                       group("G2") + "</sensor-groups>" + profile("G1", "<sample-interval>10</sample-interval>")));
    // replace empties the entry first; delete needs the node; remove does not
    ASSERT_FALSE(apply("<sensor-groups><sensor-group nc:operation='replace'><sensor-group-identifier>G1"
                       "</sensor-group-identifier><sensor-paths>" + path("z") + "</sensor-paths></sensor-group>"
                       "<sensor-group nc:operation='delete'><sensor-group-identifier>G2</sensor-group-identifier>"
                       "</sensor-group><sensor-group nc:operation='remove'><sensor-group-identifier>G3"
                       "</sensor-group-identifier></sensor-group></sensor-groups>"));
    // A merge onto an existing leaf overwrites its value, here 10 with 20. The sensor groups are
    // not named in this edit and have to come through unchanged.
    ASSERT_FALSE(apply(profile("G1", "<sample-interval>20</sample-interval>")));
    EXPECT_EQ(json(data_), expect("<sensor-groups>" + group("G1", "<sensor-paths>" + path("z") + "</sensor-paths>") +
                                  "</sensor-groups>" + profile("G1", "<sample-interval>20</sample-interval>")));
    // A delete needs no value, so the empty element is accepted here although it is no valid
    // number. Only the leaf goes; the sensor-profile entry with its key stays, as the next
    // expectation shows.
    ASSERT_FALSE(apply(profile("G1", "<sample-interval nc:operation='delete'/>")));
    EXPECT_EQ(json(data_), expect("<sensor-groups>" + group("G1", "<sensor-paths>" + path("z") + "</sensor-paths>") +
                                  "</sensor-groups>" + profile("G1")));
}

TEST_F(Edit, Refusals) {
    ASSERT_FALSE(apply("<sensor-groups>" + group("G1") + "</sensor-groups>" + profile("G1")));
    struct Case {
        const char *name;
        std::string body;
        ErrTag tag;
        const char *path_end;
    } cases[] = {
        {"create existing", "<sensor-groups><sensor-group nc:operation='create'><sensor-group-identifier>G1"
                            "</sensor-group-identifier></sensor-group></sensor-groups>",
         ErrTag::DataExists, "sensor-group[sensor-group-identifier='G1']"},
        {"delete missing entry", "<sensor-groups><sensor-group nc:operation='delete'><sensor-group-identifier>G9"
                                 "</sensor-group-identifier></sensor-group></sensor-groups>",
         ErrTag::DataMissing, "sensor-group[sensor-group-identifier='G9']"},
        {"delete missing leaf", profile("G1", "<sample-interval nc:operation='delete'/>"), ErrTag::DataMissing,
         "/sample-interval"},
        {"delete of a key alone", "<sensor-groups><sensor-group><sensor-group-identifier nc:operation='delete'>G1"
                                  "</sensor-group-identifier></sensor-group></sensor-groups>",
         ErrTag::OpNotSupported, "/sensor-group-identifier"},
        {"unknown element", "<sensor-groups><bogus/></sensor-groups>", ErrTag::UnknownElem, "/bogus"},
        {"bad value", profile("G1", "<sample-interval>fast</sample-interval>"), ErrTag::InvalidValue,
         "/sample-interval"},
        {"entry without its key", "<sensor-groups><sensor-group><sensor-paths/></sensor-group></sensor-groups>",
         ErrTag::MissingElem, "/sensor-group"},
        {"value-less leaf outside a delete", profile("G1", "<sample-interval/>"), ErrTag::InvalidValue,
         "/sample-interval"},
        {"empty operation", profile("G1", "<sample-interval nc:operation=''/>"), ErrTag::BadAttr,
         "/sample-interval"},
        {"repeated operation", profile("G1", "<sample-interval nc:operation='merge' nc:operation='remove'/>"),
         ErrTag::BadAttr, "/sample-interval"},
        // a key with both quote kinds could not be written in a keyed path
        {"key with both quote kinds", "<sensor-groups>" + group("G'\"1") + "</sensor-groups>", ErrTag::InvalidValue,
         "/sensor-group-identifier"},
        {"sensor path with both quote kinds",
         "<sensor-groups>" + group("G1", "<sensor-paths>" + path("a[k='x\"']") + "</sensor-paths>") + "</sensor-groups>",
         ErrTag::InvalidValue, "/telemetry-sensor-path"},
    };
    for (const Case &c : cases) {
        MaybeError e = apply(c.body);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->tag, c.tag) << c.name << ": " << e->message;
        EXPECT_TRUE(e->path.ends_with(c.path_end)) << c.name << ": " << e->path;
    }
}

// Opaque nodes reach the apply step only from a translated edit; they are refused, never stored.
TEST_F(Edit, ApplyRefusesOpaqueNodes) {
    ASSERT_FALSE(apply("<sensor-groups>" + group("G1") + "</sensor-groups>" + profile("G1")));
    for (const char *leaf : {"<sample-interval/>", "<sample-interval nc:operation='replace'/>"}) {
        lyd_free_all(edit_);
        edit_ = parse(profile("G1", leaf));
        MaybeError e = edit_apply(&data_, edit_, Op::Merge);
        ASSERT_TRUE(e) << leaf;
        EXPECT_EQ(e->tag, ErrTag::InvalidValue) << leaf;
    }
    ASSERT_FALSE(apply(profile("G1", "<sample-interval>10</sample-interval>")));
    lyd_free_all(edit_);
    edit_ = parse(profile("G1", "<sample-interval/>"));
    MaybeError e = edit_apply(&data_, edit_, Op::Merge);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, ErrTag::InvalidValue);
}

// A non-presence container that an edit creates and leaves empty is not kept: the saved
// configuration would load back without it.
TEST_F(Edit, CreatedContainerLeftEmptyIsDropped) {
    // Removing an entry that is not there is no error and does nothing. The edit below thus has to
    // make the ipv6-destinations container to descend into it, yet puts nothing inside.
    const std::string dest = "<ipv6-destination nc:operation='remove'><ipv6-address>2001:db8::1</ipv6-address>"
                             "<destination-port>1</destination-port></ipv6-destination>";
    ASSERT_FALSE(apply("<destination-groups><destination-group><destination-id>D1</destination-id>"
                       "<ipv4-destinations><ipv4-destination><ipv4-address>192.0.2.1</ipv4-address>"
                       "<destination-port>1</destination-port></ipv4-destination></ipv4-destinations>"
                       "</destination-group></destination-groups>"));
    // The replace first empties D1, which takes the IPv4 destination away. Then ipv6-destinations
    // is created, the remove inside it finds nothing, and the container is dropped again. What
    // remains is D1 with its key alone.
    ASSERT_FALSE(apply("<destination-groups><destination-group nc:operation='replace'><destination-id>D1"
                       "</destination-id><ipv6-destinations>" + dest + "</ipv6-destinations></destination-group>"
                       "</destination-groups>"));
    EXPECT_EQ(json(data_), expect("<destination-groups><destination-group><destination-id>D1</destination-id>"
                                  "</destination-group></destination-groups>"));
}

TEST_F(Edit, DefaultOperationNoneNeedsExistingNodes) {
    ASSERT_FALSE(apply("<sensor-groups>" + group("G1") + "</sensor-groups>"));
    MaybeError e = apply("<sensor-groups>" + group("G2") + "</sensor-groups>", Op::None);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, ErrTag::DataMissing);
    // an existing entry is descended into; a node with its own operation applies
    EXPECT_FALSE(apply("<sensor-groups>" + group("G1", "<sensor-paths nc:operation='merge'>" + path("p") +
                                                    "</sensor-paths>") + "</sensor-groups>",
                       Op::None));
    EXPECT_EQ(json(data_), expect("<sensor-groups>" + group("G1", "<sensor-paths>" + path("p") + "</sensor-paths>") +
                                  "</sensor-groups>"));
}

// References are judged by integrity_check alone: apply() accepts an edit that leaves a reference
// open. At the start S1 points to G1, which exists, and D1 is used by no one, which is no fault.
TEST_F(Edit, IntegrityNamesTheDanglingReference) {
    ASSERT_FALSE(apply("<sensor-groups>" + group("G1") + "</sensor-groups>" + profile("G1") +
                       "<destination-groups><destination-group><destination-id>D1</destination-id>"
                       "</destination-group></destination-groups>"));
    EXPECT_FALSE(integrity_check(data_));
    // This adds a second profile to S1 beside the one for G1. The error has to name the G2
    // reference, not the valid one, and its path leads to the leaf that holds the reference rather
    // than to the absent group.
    ASSERT_FALSE(apply(profile("G2")));
    MaybeError e = integrity_check(data_);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, "/Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven/subscriptions/"
                       "subscription[subscription-identifier='S1']/sensor-profiles/sensor-profile[sensorgroupid='G2']/"
                       "sensorgroupid");
    // The replace clears both sensor profiles from S1, so the open reference to G2 is gone and the
    // only one left is to D2, while the configuration has just D1.
    ASSERT_FALSE(apply("<subscriptions><subscription nc:operation='replace'><subscription-identifier>S1"
                       "</subscription-identifier><destination-profiles><destination-profile><destination-id>D2"
                       "</destination-id></destination-profile></destination-profiles></subscription></subscriptions>"));
    e = integrity_check(data_);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->path.ends_with("destination-profile[destination-id='D2']/destination-id")) << e->path;
}

// Each filter's selection as a tree of copies (filter_apply) and printed straight from the
// data (filter_print, parsed back): both are the expected selection.
TEST_F(Edit, SubtreeFilters) {
    ASSERT_FALSE(apply("<sensor-groups>" + group("G1", "<sensor-paths>" + path("a") + "</sensor-paths>") +
                       group("G2", "<sensor-paths>" + path("b") + path("x &amp; &lt;y&gt;") + "</sensor-paths>") +
                       "</sensor-groups>" + profile("G1", "<sample-interval>10</sample-interval>")));
    struct Case {
        const char *name;
        std::string filter, want;
    } cases[] = {
        {"content match on a key", "<sensor-groups>" + group("G2") + "</sensor-groups>",
         "<sensor-groups>" + group("G2", "<sensor-paths>" + path("b") + path("x &amp; &lt;y&gt;") + "</sensor-paths>") +
             "</sensor-groups>"},
        {"whole configuration", "",
         "<sensor-groups>" + group("G1", "<sensor-paths>" + path("a") + "</sensor-paths>") +
             group("G2", "<sensor-paths>" + path("b") + path("x &amp; &lt;y&gt;") + "</sensor-paths>") +
             "</sensor-groups>" + profile("G1", "<sample-interval>10</sample-interval>")},
        // the entry matched by its key keeps its key; the containment below selects nothing
        {"containment that selects nothing below a matched entry",
         "<sensor-groups>" + group("G1", "<sensor-paths>" + path("zz") + "</sensor-paths>") + group("G2") +
             "</sensor-groups>",
         "<sensor-groups>" + group("G1") + group("G2", "<sensor-paths>" + path("b") + path("x &amp; &lt;y&gt;") + "</sensor-paths>") +
             "</sensor-groups>"},
        {"no match", "<sensor-groups>" + group("G9") + "</sensor-groups>", ""},
        {"key selection", "<sensor-groups><sensor-group><sensor-group-identifier/></sensor-group></sensor-groups>",
         "<sensor-groups>" + group("G1") + group("G2") + "</sensor-groups>"},
        {"leaf selection inside a matched entry", profile("G1", "<sample-interval/>"),
         profile("G1", "<sample-interval>10</sample-interval>")},
        // the matching key of the subscription is selected with it; the profile below is not
        {"content match on a non-key leaf", profile("G1", "<sample-interval>11</sample-interval>"),
         "<subscriptions><subscription><subscription-identifier>S1</subscription-identifier></subscription>"
         "</subscriptions>"},
    };
    for (const Case &c : cases) {
        lyd_node *f = parse(c.filter);
        lyd_node *out = nullptr;
        ASSERT_TRUE(filter_apply(f, data_, &out)) << c.name;
        EXPECT_EQ(json(out), c.want.empty() ? "" : expect(c.want)) << c.name;
        XmlPrinter printer;
        ASSERT_TRUE(filter_print(f, data_, printer)) << c.name;
        char *text = printer.release();
        ASSERT_NE(text, nullptr) << c.name;
        lyd_node *printed = nullptr;
        EXPECT_EQ(lyd_parse_data_mem(ctx_, text, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &printed), LY_SUCCESS)
            << c.name << ": " << text;
        EXPECT_EQ(json(printed), json(out)) << c.name << ": " << text;
        free(text);
        lyd_free_all(printed);
        lyd_free_all(out);
        lyd_free_all(f);
    }
}

} // namespace

// --yang-path naming a default directory in other words (/work/shared/yang for
// PROJECT/../shared/yang): searched once, no failure.
TEST(Context, DirectoryGivenTwice) {
    std::string err;
    auto dirs = context_search_dirs({});
    ASSERT_FALSE(dirs.empty());
    // The added "/." makes a different string for the same directory, so comparing the names as
    // text would not find the duplicate.
    ly_ctx *ctx = context_new(context_search_dirs({dirs[0] + "/."}), &err);
    EXPECT_NE(ctx, nullptr) << err;
    ly_ctx_destroy(ctx);
}

// The record conventions: both sinks, per-site slots, truncation, the entry contract.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fake_framework.h"

namespace {

// All records live in the global fake::w, so without this reset the counts and indexes of one test
// would leak into the next.
struct TraceTest : ::testing::Test {
    void SetUp() override { fake::reset(); }
};

// Converts one heartbeat leaf that carries operation 0. Passing a null out is how the tests below
// reach the invalid-arguments path.
ymap_status run_hb(fake::Request &r, const char *value, yfw_datatree *out) {
    yfw_datatree in = fake::leaf("heartbeat-interval", value, 0);
    return openconfig_telemetry_convert_hb_interval_to_low(r.c(), &in, out);
}

TEST_F(TraceTest, BothSinksOffCostNoCallsButSameStatus) {
    fake::Request r(1, false);
    yfw_datatree out{};
    EXPECT_EQ(run_hb(r, "5", &out), 0u);
    EXPECT_EQ(run_hb(r, "5", nullptr), YMAP_ERR_INVALID);
    EXPECT_TRUE(fake::w.filter.empty());
    // Both the good call and the refused one must stay silent, so these checks cover the trace
    // records and the error record together.
    EXPECT_TRUE(fake::w.lstrace.empty());
    EXPECT_EQ(fake::w.index_calls, 0u);
}

TEST_F(TraceTest, FilterSinkGetsPrefixedFormatsAndOwnSlots) {
    fake::w.debug_on = 1;
    fake::Request r(1, false);
    yfw_datatree out{};
    EXPECT_EQ(run_hb(r, "5", &out), 0u);
    ASSERT_EQ(fake::w.filter.size(), 3u);
    EXPECT_EQ(fake::w.filter[0], "TRC: YFW: ctx=%p,Start");
    EXPECT_EQ(fake::w.filter[1], "TRC: YFW: ctx=%p,hb_secs: %s");
    EXPECT_EQ(fake::w.filter[2], "TRC: YFW: ctx=%p,End");
    // The set drops repeated addresses, so three records with three distinct slots prove that no
    // two sites share one.
    std::set<uint32_t *> distinct(fake::w.slots.begin(), fake::w.slots.end());
    EXPECT_EQ(distinct.size(), 3u) << "each emitting site owns its slot";
    // The double stores the slot address but never writes through it, so this reads the value the
    // emitting site itself put there.
    for (uint32_t *s : fake::w.slots) EXPECT_EQ(*s, 0xFFFFFFFFu);
    EXPECT_EQ(fake::w.index_calls, 0u) << "no trace index without the lightweight trace";
}

TEST_F(TraceTest, NullOutputGivesOneErrorRecordAndNoEnd) {
    fake::w.debug_on = 1;
    fake::Request r(1, true);
    EXPECT_EQ(run_hb(r, "5", nullptr), YMAP_ERR_INVALID);
    ASSERT_EQ(fake::w.filter.size(), 2u);
    EXPECT_EQ(fake::w.filter[1], "ERR: YFW: ctx=%p,Invalid arguments passed!");
    ASSERT_EQ(fake::w.lstrace.size(), 2u);
    EXPECT_NE(fake::w.lstrace[1].find(": ERR: openconfig_telemetry_convert_hb_interval_to_low:"), std::string::npos);
    EXPECT_EQ(fake::w.error_paths, 1u);
    // Invalid arguments count as an error path but leave no tag, unlike the bad values tested
    // further down.
    EXPECT_EQ(r.state.error_tag, nullptr);
}

// Trace records ask level 3 and go to trc_log, error records ask level 0 and go
// to err_log; the context follows the format; the lightweight trace goes to
// lstrace_buf with its fixed mask.
TEST_F(TraceTest, EachSinkGetsTheContextsHandlesLevelAndMask) {
    fake::w.debug_on = 1;
    fake::Request r(1, true);
    // Only the addresses of these variables matter: they are three distinct handles, so a record
    // sent to the wrong sink shows up as a pointer mismatch.
    int trc = 0, err = 0, buf = 0;
    r.ctx.trc_log = &trc;
    r.ctx.err_log = &err;
    r.ctx.lstrace_buf = &buf;
    EXPECT_EQ(run_hb(r, "5", nullptr), YMAP_ERR_INVALID); // "Start", then "Invalid arguments passed!"
    ASSERT_EQ(fake::w.levels, (std::vector<int>{3, 0}));
    EXPECT_EQ(fake::w.dbgs, (std::vector<const void *>{&r.ctx.dbg, &r.ctx.dbg}));
    EXPECT_EQ(fake::w.handles, (std::vector<void *>{&trc, &err}));
    EXPECT_EQ(fake::w.contexts, (std::vector<void *>{r.c(), r.c()}));
    EXPECT_EQ(fake::w.lstrace_bufs, (std::vector<void *>{&buf, &buf}));
    EXPECT_EQ(fake::w.masks, (std::vector<uint64_t>{0x10101000000ull, 0x10101000000ull}));
}

TEST_F(TraceTest, LightweightTraceFormatIndexAndTruncation) {
    fake::Request r(1, true);
    // At 300 characters the value alone exceeds the 249 that a lightweight record may hold, so the
    // second record has to be cut.
    std::string big(300, 'x');
    yfw_datatree in = fake::leaf("originated-qos-marking", big.c_str());
    openconfig_telemetry_convert_qos_to_low(r.c(), &in, nullptr);
    ASSERT_EQ(fake::w.lstrace.size(), 3u);
    char head[64];
    snprintf(head, sizeof head, "#1: TRC: openconfig_telemetry_convert_qos_to_low:");
    // rfind with position 0 is a starts-with test. The index is 1 because reset() zeroed
    // index_calls and the double increments before it returns.
    EXPECT_EQ(fake::w.lstrace[0].rfind(head, 0), 0u) << fake::w.lstrace[0];
    char ctx_text[40];
    snprintf(ctx_text, sizeof ctx_text, " ctx=%p,Start", (void *)r.c());
    EXPECT_NE(fake::w.lstrace[0].find(ctx_text), std::string::npos) << fake::w.lstrace[0];
    EXPECT_EQ(fake::w.lstrace[1].rfind("#2: ", 0), 0u);
    EXPECT_EQ(fake::w.lstrace[1].size(), 249u) << "cut at 249 characters";
    EXPECT_EQ(fake::w.lstrace[2].rfind("#3: ", 0), 0u);
}

TEST_F(TraceTest, SecondErrorReplacesTheTagAndReleasesTheFirst) {
    fake::Request r(1);
    yfw_datatree out{};
    EXPECT_EQ(run_hb(r, "-1", &out), YMAP_ERR_BAD_VALUE);
    // One live string means the failure stored a tag only, with no message. The second failure
    // adds one and frees one, so the count stays at 1; a leaked tag would make it 2.
    EXPECT_EQ(fake::w.live_strings, 1);
    EXPECT_EQ(run_hb(r, "-2", &out), YMAP_ERR_BAD_VALUE);
    EXPECT_EQ(fake::w.live_strings, 1) << "the first tag was released";
    EXPECT_STREQ(r.state.error_tag, "heartbeat-interval");
    EXPECT_EQ(fake::w.error_paths, 2u);
}

// EXPECT_DEATH runs each call in a child process, so the abort does not end the test run. The
// pattern is a regular expression, hence the escaped parentheses and star in the assertion text.
TEST(TraceDeathTest, NullContextIsAssertedInEveryBuild) {
    yfw_datatree in = fake::leaf("heartbeat-interval", "1");
    EXPECT_DEATH(openconfig_telemetry_convert_hb_interval_to_low(nullptr, &in, &in), "\\(\\(void \\*\\)0\\) != ctx");
    EXPECT_DEATH(openconfig_telemetry_convert_qos_to_low(nullptr, &in, nullptr), "\\(\\(void \\*\\)0\\) != ctx");
}

} // namespace

// Value converters: DSCP tables, heartbeat units, encodings, protocols, copies.
#include <gtest/gtest.h>

#include <string.h>

#include "fake_framework.h"

namespace {

// The fake framework records into the global fake::w, so it is reset before each test. Tests that
// count adds per case reset it again inside their loops.
struct ConvertersTest : ::testing::Test {
    void SetUp() override { fake::reset(); }
};

// Parsing takes the leading integer and ignores what follows: " 10", "10x" and "+10" all give
// af11, while text without digits counts as 0 and gives default. 4294967306 is 2^32 + 10, so a
// value cut to 32 bits would wrongly come out as af11.
TEST_F(ConvertersTest, DscpNumberToName) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"0", "default"},        {"46", "ef"},           {"56", "cs7"},           {"8", "cs1"},
        {"10", "af11"},          {"38", "af43"},         {"2", "Not Supported"},  {"42", "Not Supported"},
        {"50", "Not Supported"}, {"54", "Not Supported"}, {"11", "Not Supported"}, {"57", "Not Supported"},
        {"58", "Not Supported"}, {"63", "Not Supported"}, {"-2", "Not Supported"}, {"abc", "default"},
        {"", "default"},         {" 10", "af11"},        {"10x", "af11"},         {"+10", "af11"},
        // Out of int range: no overflow, no name.
        {"4294967306", "Not Supported"}, {"99999999999999999999999", "Not Supported"},
        {"-2147483648", "Not Supported"},
    };
    for (const auto &c : cases) EXPECT_STREQ(ymap_convert_dscp_num_to_enum(c.in), c.out) << "input '" << c.in << "'";
    EXPECT_EQ(ymap_convert_dscp_num_to_enum(nullptr), nullptr);
}

TEST_F(ConvertersTest, DscpNameToNumber) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"default", "0"}, {"af11", "10"}, {"af23", "22"}, {"af43", "38"}, {"cs1", "8"},
        {"cs7", "56"},    {"ef", "46"},   {"cs5", "40"},
    };
    // Names match whole and in lower case only. For the pass-through cases below, EXPECT_EQ
    // compares pointers, so an equal copy of the text would fail.
    for (const auto &c : cases) EXPECT_STREQ(nabek_dscp_name_to_number(c.in), c.out) << c.in;
    // Anything else passes through as the very same text.
    for (const char *same : {"AF11", "af1", "af111", "12", "Not Supported", ""})
        EXPECT_EQ(nabek_dscp_name_to_number(same), same) << same;
    EXPECT_EQ(nabek_dscp_name_to_number(nullptr), nullptr);
}

// Steps by 2 up to 56, the highest value with a name in the table above. Numbers without a name
// are skipped, because "Not Supported" passes back through as text: 2 would return as "Not
// Supported", not "2".
TEST_F(ConvertersTest, DscpRoundTripOfEveryNamedCodePoint) {
    for (int cp = 0; cp <= 56; cp += 2) {
        std::string n = std::to_string(cp);
        const char *name = ymap_convert_dscp_num_to_enum(n.c_str());
        if (strcmp(name, "Not Supported") == 0) continue;
        EXPECT_STREQ(nabek_dscp_name_to_number(name), n.c_str());
    }
}

TEST_F(ConvertersTest, QosConvertersTraceAndHandleMissingValue) {
    fake::Request r(1, true);
    yfw_datatree in = fake::leaf("originated-qos-marking", "10");
    EXPECT_STREQ(openconfig_telemetry_convert_qos_to_low(r.c(), &in, nullptr), "af11");
    // A call with a value leaves three records, the value's in the middle, at index 1.
    ASSERT_EQ(fake::w.lstrace.size(), 3u);
    char ctx_text[40];
    // The expected pointer text is printed with %p here too, so it matches whatever form the
    // platform's printf gives.
    snprintf(ctx_text, sizeof ctx_text, " ctx=%p,qos: 10", (void *)r.c());
    EXPECT_NE(fake::w.lstrace[1].find(ctx_text), std::string::npos) << fake::w.lstrace[1];
    EXPECT_NE(fake::w.lstrace[1].find(",qos: 10"), std::string::npos);
    in = fake::leaf("source-qos-marking", "af11");
    EXPECT_STREQ(openconfig_telemetry_convert_qos_to_high(r.c(), &in, nullptr), "10");
    in = fake::leaf("source-qos-marking", nullptr);
    // A leaf without a value gives a null result in both directions, not the text of a default.
    EXPECT_EQ(openconfig_telemetry_convert_qos_to_high(r.c(), &in, nullptr), nullptr);
    EXPECT_EQ(openconfig_telemetry_convert_qos_to_low(r.c(), &in, nullptr), nullptr);
}

// Seconds become milliseconds, so "5s" gives 5000. With request type 1 the input node is handed on
// as op_node, and operations 3 and 4 drop the value but still add the leaf. Types 0 and 10 pass no
// node, and type 10 keeps the value even with operation 3. The last case is the largest input
// whose product still fits in a signed 64-bit integer.
TEST_F(ConvertersTest, HeartbeatToLow) {
    const struct {
        uint32_t type;
        int op;
        const char *in;
        bool has_value;
        const char *out;
        bool op_node;
    } cases[] = {
        {1, 0, "10", true, "10000", true},     {1, 0, "0", true, "0", true},
        {1, 0, "5s", true, "5000", true},      {1, -1, "5", true, "5000", true},
        {0, -1, "5", true, "5000", false},     {10, 3, "5", true, "5000", false},
        {1, 3, "5", false, "", true},          {1, 4, "5", false, "", true},
        {1, 0, "9223372036854775", true, "9223372036854775000", true},
    };
    for (const auto &c : cases) {
        fake::reset();
        fake::Request r(c.type);
        yfw_datatree out{}, in = fake::leaf("heartbeat-interval", c.in, c.op);
        ASSERT_EQ(openconfig_telemetry_convert_hb_interval_to_low(r.c(), &in, &out), 0u) << c.in;
        ASSERT_EQ(fake::w.adds.size(), 1u);
        const fake::Add &a = fake::w.adds[0];
        EXPECT_EQ(a.path, "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile/heartbeat-interval");
        EXPECT_EQ(a.ns, YMAP_NS_NATIVE_CFG);
        EXPECT_EQ(a.has_value, c.has_value) << c.in;
        EXPECT_EQ(a.value, c.out);
        // Compares addresses: the add must refer to the caller's own node, not to a copy of it.
        EXPECT_EQ(a.op_node, c.op_node ? &in : nullptr);
        EXPECT_EQ(a.list_flag, 0u);
    }
}

// 9223372036854776 times 1000 exceeds the signed 64-bit maximum of 9223372036854775807, so it is
// refused only towards low; towards high it is divided. The twenty nines do not fit before any
// arithmetic, and they and -1 are refused both ways.
TEST_F(ConvertersTest, HeartbeatRefusesNegativeAndOverflowingValues) {
    for (const char *bad : {"-1", "9223372036854776", "99999999999999999999"}) {
        for (bool to_low : {true, false}) {
            fake::reset();
            fake::Request r(to_low ? 1 : 10);
            yfw_datatree out{}, in = fake::leaf("heartbeat-interval", bad, 0);
            ymap_status st = to_low ? openconfig_telemetry_convert_hb_interval_to_low(r.c(), &in, &out)
                                    : openconfig_telemetry_convert_hb_interval_to_high(r.c(), &in, &out);
            if (!to_low && strcmp(bad, "9223372036854776") == 0) {
                EXPECT_EQ(st, 0u) << "milliseconds to seconds cannot overflow";
                continue;
            }
            // A refusal must come before any output: no leaf is added, and the error tag and a
            // single error path are set.
            EXPECT_EQ(st, YMAP_ERR_BAD_VALUE) << bad;
            EXPECT_TRUE(fake::w.adds.empty()) << bad;
            ASSERT_NE(r.state.error_tag, nullptr);
            EXPECT_STREQ(r.state.error_tag, "heartbeat-interval");
            EXPECT_EQ(fake::w.error_paths, 1u);
        }
    }
}

// Type 10 adds the state leaf beside config. The config leaf is left out only when scope 2 and an
// option bit come together; either one alone keeps it. Type 0 with config suppressed therefore
// adds nothing and still returns 0.
TEST_F(ConvertersTest, HeartbeatToHighWritesConfigAndStateByRequest) {
    const struct {
        uint32_t type;
        uint32_t scope;
        bool option_bit;
        std::vector<std::string> paths;
    } cases[] = {
        {0, 0, false, {"config"}},
        {10, 0, false, {"config", "state"}},
        {10, 2, true, {"state"}},
        {0, 2, true, {}},
        {10, 1, true, {"config", "state"}},
        {10, 2, false, {"config", "state"}},
    };
    for (const auto &c : cases) {
        fake::reset();
        fake::Request r(c.type);
        r.req.request_scope = c.scope;
        // The top bit of the 0x3ffff mask that the suppression test below lists for this field.
        if (c.option_bit) r.req.opt_1548 = 0x20000;
        yfw_datatree out{}, in = fake::leaf("heartbeat-interval", "1500");
        EXPECT_EQ(openconfig_telemetry_convert_hb_interval_to_high(r.c(), &in, &out), 0u);
        ASSERT_EQ(fake::w.adds.size(), c.paths.size());
        for (size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(fake::w.adds[i].path, "/telemetry-system/subscriptions/persistent-subscriptions/persistent-"
                                            "subscription/sensor-profiles/sensor-profile/" +
                                                c.paths[i] + "/heartbeat-interval");
            EXPECT_EQ(fake::w.adds[i].value, "1");
            EXPECT_EQ(fake::w.adds[i].ns, YMAP_NS_OPENCONFIG);
            EXPECT_EQ(fake::w.adds[i].op_node, nullptr);
        }
    }
}

// Milliseconds are divided by 1000 and the rest is dropped, not rounded: 1500 gives 1 and 999
// gives 0.
TEST_F(ConvertersTest, HeartbeatToHighUnits) {
    const struct {
        const char *in, *out;
    } cases[] = {{"1500", "1"}, {"999", "0"}, {"1000", "1"}, {"0", "0"}, {"12000ms", "12"}};
    for (const auto &c : cases) {
        fake::reset();
        fake::Request r(0);
        yfw_datatree out{}, in = fake::leaf("heartbeat-interval", c.in);
        ASSERT_EQ(openconfig_telemetry_convert_hb_interval_to_high(r.c(), &in, &out), 0u);
        ASSERT_EQ(fake::w.adds.size(), 1u);
        EXPECT_EQ(fake::w.adds[0].value, c.out) << c.in;
    }
}

// Without a value both the config and state leaves are still added, empty, and no hb_msecs record
// is traced, since there is no number to report.
TEST_F(ConvertersTest, HeartbeatToHighWithoutValueAddsSelectionsAndNoRecord) {
    fake::Request r(10, true);
    yfw_datatree out{}, in = fake::leaf("heartbeat-interval", nullptr);
    EXPECT_EQ(openconfig_telemetry_convert_hb_interval_to_high(r.c(), &in, &out), 0u);
    ASSERT_EQ(fake::w.adds.size(), 2u);
    EXPECT_FALSE(fake::w.adds[0].has_value);
    EXPECT_FALSE(fake::w.adds[1].has_value);
    for (const std::string &t : fake::w.lstrace) EXPECT_EQ(t.find("hb_msecs"), std::string::npos) << t;
}

TEST_F(ConvertersTest, HeartbeatStatusOfLastAdd) {
    fake::Request r(10);
    // Both adds return this status. The count of two shows that a skip from the config add does
    // not stop the state add, and the status still reaches the caller.
    fake::w.add_status = YMAP_STATUS_SKIP;
    yfw_datatree out{}, in = fake::leaf("heartbeat-interval", "2000");
    EXPECT_EQ(openconfig_telemetry_convert_hb_interval_to_high(r.c(), &in, &out), YMAP_STATUS_SKIP);
    EXPECT_EQ(fake::w.adds.size(), 2u);
}

// Sets one bit at a time in each option field and expects suppression exactly for the bits in its
// mask. With mask 0x0f, bits 0 to 3 suppress and bits 4 to 7 do not.
TEST_F(ConvertersTest, ConfigLeafSuppressionOverEveryOptionField) {
    fake::Request r(0);
    EXPECT_EQ(config_leaf_suppressed(r.c()), 0);
    r.req.request_scope = 2;
    EXPECT_EQ(config_leaf_suppressed(r.c()), 0) << "a plain request never suppresses";
    struct Field {
        size_t offset, width;
        uint32_t mask;
    } fields[] = {{1412, 1, 0x0f}, {1456, 1, 0x03}, {1480, 1, 0x03}, {1488, 1, 0x07}, {1548, 4, 0x3ffff},
                  {1552, 1, 0x03}, {1588, 1, 0x0f}, {1592, 1, 0x07}, {2298, 1, 0x01}};
    // The table addresses fields by byte offset into the request, so a change to that structure's
    // layout has to be carried into the offsets.
    auto *bytes = reinterpret_cast<unsigned char *>(&r.req);
    for (const Field &f : fields) {
        // Ends when the shift pushes the bit out and leaves 0: 32 rounds for the four-byte field,
        // while the check below stops one-byte fields after 8.
        for (uint32_t bit = 1; bit; bit <<= 1) {
            if (f.width == 1 && bit > 0x80) break;
            uint32_t word = bit;
            // On a little-endian host the low byte of word comes first, so copying one byte still
            // carries the bit.
            memcpy(bytes + f.offset, &word, f.width);
            r.req.request_scope = 2;
            EXPECT_EQ(config_leaf_suppressed(r.c()), (bit & f.mask) ? 1 : 0) << f.offset << " bit " << bit;
            // The same bit under scope 3 must not suppress; the scope has to be exactly 2.
            r.req.request_scope = 3;
            EXPECT_EQ(config_leaf_suppressed(r.c()), 0);
            // Cleared again so that the next round sees its own bit alone.
            memset(bytes + f.offset, 0, f.width);
        }
    }
}

// Each input goes through both converters, so a name known to one must give null in the other.
// Matching is case-sensitive: GNMI-PROTO is unknown to both.
TEST_F(ConvertersTest, EncodingAndProtocolToHigh) {
    fake::Request r(10, true);
    const struct {
        const char *in, *enc, *proto;
    } cases[] = {
        {"gnmi-proto", "ENC_PROTO3", nullptr}, {"gnmi-json", "ENC_JSON_IETF", nullptr},
        {"dialin", nullptr, "STREAM_GRPC"},    {"grpc", nullptr, nullptr},
        {"GNMI-PROTO", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        yfw_datatree in = fake::leaf("encoding", c.in);
        const char *enc = openconfig_telemetry_convert_encoding_to_high(r.c(), &in, nullptr);
        const char *proto = openconfig_telemetry_convert_protocol_to_high(r.c(), &in, nullptr);
        EXPECT_STREQ(enc ? enc : "(null)", c.enc ? c.enc : "(null)") << c.in;
        EXPECT_STREQ(proto ? proto : "(null)", c.proto ? c.proto : "(null)") << c.in;
    }
    fake::w.lstrace.clear();
    yfw_datatree none = fake::leaf("transport", nullptr);
    EXPECT_EQ(openconfig_telemetry_convert_protocol_to_high(r.c(), &none, nullptr), nullptr);
    EXPECT_EQ(openconfig_telemetry_convert_encoding_to_high(r.c(), &none, nullptr), nullptr);
    // Protocol ran first, so its value record is at index 1 and the encoding's at index 3.
    ASSERT_EQ(fake::w.lstrace.size(), 4u) << "Start and the value record each, no End";
    EXPECT_NE(fake::w.lstrace[1].find(",protocol: nil"), std::string::npos);
    EXPECT_NE(fake::w.lstrace[3].find(",encoding: nil"), std::string::npos);
}

TEST_F(ConvertersTest, CopyingConvertersReturnTheSameText) {
    fake::Request r(1, true);
    yfw_datatree in = fake::leaf("local-source-address", "GigabitEthernet0/0/0/1");
    // The braced list works only while these functions share one exact signature.
    for (auto fn : {openconfig_telemetry_local_source_addr_data_to_low, openconfig_telemetry_convert_protocol_to_low,
                    openconfig_telemetry_convert_encoding_to_low, openconfig_telemetry_local_source_addr_data_to_high}) {
        fake::w.lstrace.clear();
        // A pointer comparison: the result is the leaf's own text, so it is valid no longer than
        // that text.
        EXPECT_EQ(fn(r.c(), &in, nullptr), in.value);
        ASSERT_EQ(fake::w.lstrace.size(), 2u);
        EXPECT_NE(fake::w.lstrace[0].find(",Start"), std::string::npos);
        EXPECT_NE(fake::w.lstrace[1].find(",End"), std::string::npos);
        yfw_datatree none = fake::leaf("x", nullptr);
        EXPECT_EQ(fn(r.c(), &none, nullptr), nullptr);
    }
}

} // namespace

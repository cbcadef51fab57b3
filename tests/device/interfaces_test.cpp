// The simulated interfaces: the value formulas at given times, the flaps, the profile's
// checks, the seed's draws, and the tree and filter the device reads them through.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "core/dev_filter.hpp"
#include "core/dev_interfaces.hpp"
#include "device_context_test.hpp"

namespace {

using octdev::IfProfile;
using octdev::IfProfileParser;
using octdev::IfSample;
using octdev::Interfaces;

constexpr int64_t kStart = 1700000000000000000; // any start: every value is relative to it
constexpr int64_t kS = 1000000000;

class InterfacesTest : public octdev_test::DeviceContextTest {
protected:
    static void SetUpTestSuite() {
        DeviceContextTest::SetUpTestSuite();
        parser_ = std::make_unique<IfProfileParser>(octdev::context_search_dirs({}));
    }
    static void TearDownTestSuite() {
        parser_.reset();
        DeviceContextTest::TearDownTestSuite();
    }
    // The interfaces of a profile body (the members of "profile"), or null with *error.
    static std::unique_ptr<Interfaces> make(const std::string &body, std::string *error) {
        IfProfile p;
        auto ifs = std::make_unique<Interfaces>(kStart);
        std::string json = "{\"octelemetry-interfaces-profile:profile\": {" + body + "}}";
        if (!parser_->parse(json, &p, error) || !ifs->build(p, std::nullopt, error)) return nullptr;
        return ifs;
    }
    static std::unique_ptr<Interfaces> make(const std::string &body) {
        std::string err;
        auto ifs = make(body, &err);
        EXPECT_TRUE(ifs) << err;
        return ifs;
    }
    inline static std::unique_ptr<IfProfileParser> parser_;
};

// 1 Gb/s at a quarter load: 250,000,000 bit/s = 31,250,000 octets/s, 62,500 packets/s of 500.
const char *kSteady = R"("interface": [{"name": "ge0", "speed-mbps": 1000, "load": "0.25",
    "out-load": "0.5", "packet-size": 500, "multicast-share": "0.01", "broadcast-share": "0.001",
    "error-rate": "0.000001", "discard-rate": "0.00001"}])";

TEST_F(InterfacesTest, CountersAreTheRateTimesTheTimeUp) {
    auto ifs = make(kSteady);
    ASSERT_TRUE(ifs);
    struct Case {
        int64_t at_ns;
        uint64_t in_octets, in_pkts, in_unicast, in_multicast, in_broadcast, in_discards, in_errors, out_octets, out_pkts;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {-5 * kS, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // before the start: as at the start
        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},       // 1 ns: 250 bit-ns, under one octet
        {32, 1, 0, 0, 0, 0, 0, 0, 2, 0},      // 8000 bit-ns in, 16000 out
        {kS, 31250000, 62500, 61812, 625, 62, 0, 0, 62500000, 125000},
        {10 * kS, 312500000, 625000, 618125, 6250, 625, 6, 0, 625000000, 1250000},
        {86400 * kS, 2700000000000, 5400000000, 5340600000, 54000000, 5400000, 54000, 5400, 5400000000000,
         10800000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at_ns);
        IfSample v = ifs->sample(0, kStart + c.at_ns);
        EXPECT_TRUE(v.up);
        EXPECT_EQ(v.last_change_ns, kStart);
        EXPECT_EQ(v.counters.in_octets, c.in_octets);
        EXPECT_EQ(v.counters.in_pkts, c.in_pkts);
        EXPECT_EQ(v.counters.in_unicast_pkts, c.in_unicast);
        EXPECT_EQ(v.counters.in_multicast_pkts, c.in_multicast);
        EXPECT_EQ(v.counters.in_broadcast_pkts, c.in_broadcast);
        EXPECT_EQ(v.counters.in_discards, c.in_discards);
        EXPECT_EQ(v.counters.in_errors, c.in_errors);
        EXPECT_EQ(v.counters.out_octets, c.out_octets);
        EXPECT_EQ(v.counters.out_pkts, c.out_pkts);
        EXPECT_EQ(v.counters.carrier_transitions, 0u);
        EXPECT_EQ(v.counters.last_clear_ns, kStart);
    }
}

TEST_F(InterfacesTest, ALineAtFullRateForYearsStaysExactIn64Bits) {
    // 1.6 Tb/s for ten years: the product of time and rate is far beyond 64 bits
    auto ifs = make(R"("interface": [{"name": "x", "speed-mbps": 1600000, "load": "1", "packet-size": 64,
                       "multicast-share": "0.333333333", "broadcast-share": "0"}])");
    ASSERT_TRUE(ifs);
    int64_t t = 315360000 * kS; // ten years of 365 days
    IfSample v = ifs->sample(0, kStart + t);
    unsigned __int128 octets = (unsigned __int128)315360000 * 200000000000ull; // s x octets/s
    EXPECT_EQ(v.counters.in_octets, uint64_t(octets));                        // modulo 2^64
    unsigned __int128 pkts = octets / 64;
    EXPECT_EQ(v.counters.in_pkts, uint64_t(pkts));
    EXPECT_EQ(v.counters.in_multicast_pkts, uint64_t(pkts * 333333333 / 1000000000));
    EXPECT_EQ(v.counters.in_unicast_pkts, uint64_t(pkts * 666666667 / 1000000000));
}

TEST_F(InterfacesTest, CountersNeverGoBackAndTheKindsStayWithinTwoOfThePackets) {
    auto ifs = make(R"("interface": [{"name": "a", "speed-mbps": 10000, "load": "0.37", "packet-size": 777,
                       "multicast-share": "0.6", "broadcast-share": "0.4",
                       "flap": {"period": "7.5", "down": "0.25", "offset": "1"}}])");
    ASSERT_TRUE(ifs);
    std::mt19937_64 rng(7);
    int64_t t = kStart;
    IfSample last = ifs->sample(0, t);
    for (int i = 0; i < 20000; ++i) {
        t += int64_t(rng() % (50 * 1000 * 1000)); // up to 50 ms on
        IfSample v = ifs->sample(0, t);
        const auto &a = last.counters, &b = v.counters;
        ASSERT_GE(b.in_octets, a.in_octets);
        ASSERT_GE(b.in_pkts, a.in_pkts);
        ASSERT_GE(b.in_unicast_pkts, a.in_unicast_pkts);
        ASSERT_GE(b.in_multicast_pkts, a.in_multicast_pkts);
        ASSERT_GE(b.in_broadcast_pkts, a.in_broadcast_pkts);
        ASSERT_GE(b.carrier_transitions, a.carrier_transitions);
        ASSERT_GE(v.last_change_ns, last.last_change_ns);
        uint64_t kinds = b.in_unicast_pkts + b.in_multicast_pkts + b.in_broadcast_pkts;
        ASSERT_LE(kinds, b.in_pkts);
        ASSERT_GE(kinds + 2, b.in_pkts);
        if (!v.up && !last.up && v.last_change_ns == last.last_change_ns) {
            ASSERT_EQ(b.in_octets, a.in_octets) << "no traffic while down";
        }
        last = v;
    }
}

TEST_F(InterfacesTest, FlapsChangeStatusLastChangeAndTransitionsAtTheProfilesTimes) {
    // 8,000,000 bit/s = 1,000,000 octets/s; DOWN in [10 s, 15 s), [70 s, 75 s), ...
    auto ifs = make(R"("interface": [{"name": "f", "speed-mbps": 10, "load": "0.8",
                       "flap": {"period": 60, "down": 5, "offset": 10}}])");
    ASSERT_TRUE(ifs);
    struct Case {
        int64_t at_ms;
        bool up;
        uint64_t transitions;
        int64_t last_change_ms; // after the start
        uint64_t octets;
    } cases[] = {
        {9999, true, 0, 0, 9999000},   {10000, false, 1, 10000, 10000000}, {14999, false, 1, 10000, 10000000},
        {15000, true, 2, 15000, 10000000}, {69999, true, 2, 15000, 64999000}, {70000, false, 3, 70000, 65000000},
        {71000, false, 3, 70000, 65000000}, {75000, true, 4, 75000, 65000000}, {600000, true, 20, 555000, 550000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at_ms);
        IfSample v = ifs->sample(0, kStart + c.at_ms * 1000000);
        EXPECT_EQ(v.up, c.up);
        EXPECT_EQ(v.counters.carrier_transitions, c.transitions);
        EXPECT_EQ(v.last_change_ns, kStart + c.last_change_ms * 1000000);
        EXPECT_EQ(v.counters.in_octets, c.octets);
    }
    // the next change after each moment, as the ON_CHANGE timer asks
    std::vector<size_t> which;
    const std::pair<int64_t, int64_t> next[] = {{-1000, 10000}, {0, 10000}, {10000, 15000}, {14999, 15000},
                                                {15000, 70000}, {70000, 75000}, {600000, 610000}};
    for (auto [after, want] : next) {
        EXPECT_EQ(ifs->next_flap(kStart + after * 1000000, &which), kStart + want * 1000000) << after;
        EXPECT_EQ(which, std::vector<size_t>{0});
    }
}

TEST_F(InterfacesTest, ADisabledInterfaceIsDownWithoutTrafficOrFlaps) {
    auto ifs = make(R"("interface": [{"name": "off", "enabled": false, "flap": {"period": 10, "down": 1}},
                       {"name": "on", "flap": {"period": 10, "down": 1, "offset": 3}}])");
    ASSERT_TRUE(ifs);
    IfSample v = ifs->sample(0, kStart + 100 * kS);
    EXPECT_FALSE(v.up);
    EXPECT_EQ(v.counters.in_octets, 0u);
    EXPECT_EQ(v.counters.carrier_transitions, 0u);
    EXPECT_EQ(v.last_change_ns, kStart);
    std::vector<size_t> which;
    EXPECT_EQ(ifs->next_flap(kStart, &which), kStart + 3 * kS); // only the enabled one flaps
    EXPECT_EQ(which, std::vector<size_t>{1});
}

TEST_F(InterfacesTest, DefaultsCountPrefixAndSeedMakeTheGeneratedInterfaces) {
    const char *body = R"("seed": 42, "count": 1000, "name-prefix": "xe-",
        "defaults": {"speed-mbps": 100000, "load": "0.5", "load-spread": "0.2", "flap": {"period": 30, "down": 1}},
        "interface": [{"name": "mgmt0", "type": "softwareLoopback", "speed-mbps": 1000, "load": "0",
                       "load-spread": "0"}])";
    auto a = make(body), b = make(body);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), 1000u);
    EXPECT_EQ(a->spec(0).name, "mgmt0");
    EXPECT_EQ(a->spec(0).type, "softwareLoopback");
    EXPECT_EQ(a->spec(0).in_bps, 0u);
    EXPECT_EQ(a->spec(0).flap_offset_ns, 0) << "a listed interface flaps from the start unless told";
    EXPECT_EQ(a->spec(1).name, "xe-1");
    EXPECT_EQ(a->find("xe-999"), std::optional<size_t>(999));
    EXPECT_FALSE(a->find("xe-1000"));
    std::set<int64_t> offsets;
    std::set<uint64_t> rates;
    for (size_t i = 1; i < a->size(); ++i) {
        const auto &s = a->spec(i);
        EXPECT_GE(s.in_bps, 30000000000u);
        EXPECT_LE(s.in_bps, 70000000000u);
        EXPECT_EQ(s.in_bps, b->spec(i).in_bps) << "the same seed draws the same";
        EXPECT_EQ(s.flap_offset_ns, b->spec(i).flap_offset_ns);
        EXPECT_LT(s.flap_offset_ns, 30 * kS);
        offsets.insert(s.flap_offset_ns);
        rates.insert(s.in_bps);
    }
    EXPECT_GT(offsets.size(), 900u) << "the generated interfaces do not all flap at once";
    EXPECT_GT(rates.size(), 900u);
    auto c = make(std::string(body).replace(std::string(body).find("42"), 2, "43"));
    ASSERT_TRUE(c);
    EXPECT_NE(c->spec(1).in_bps, a->spec(1).in_bps);
    EXPECT_EQ(Interfaces(kStart).size(), Interfaces::kDefaultCount);
    EXPECT_EQ(Interfaces(kStart, 10000).size(), 10000u);
    EXPECT_EQ(Interfaces(kStart, 10000).spec(9999).name, "eth9999");
}

TEST_F(InterfacesTest, ProfilesThatAreNotSoundAreRefusedWithTheReason) {
    const std::pair<const char *, const char *> cases[] = {
        {R"("interface": [{"name": "a", "flap": {"period": 5, "down": 5}}])", "less than its period"},
        {R"("interface": [{"name": "a", "flap": {"period": 5, "down": 0}}])", "more than 0"},
        {R"("interface": [{"name": "a", "flap": {"down": 1}}])", "period"},
        {R"("interface": [{"name": "a", "multicast-share": "0.6", "broadcast-share": "0.5"}])", "add up to more than 1"},
        {R"("interface": [{"name": "a", "load": "1.5"}])", "1.5"},
        {R"("interface": [{"name": "a", "mtu": 10}])", "10"},
        {R"("interface": [{"name": "a", "colour": "red"}])", "colour"},
        {R"("interface": [{"name": "bad name"}])", "bad name"},
        {R"("interface": [{"name": "a"}, {"name": "a"}])", "Duplicate instance"},
        {R"("count": 1, "interface": [{"name": "a"}, {"name": "b"}])", "below the 2 interfaces"},
        {R"("count": 200000)", "200000"},
        {R"("count": 3, "interface": [{"name": "eth2"}])", "two interfaces of one name"},
        {R"("seed": -1)", "-1"},
        {R"("seed": "1")", "1"},
        {R"("interface": [{"name": "a", "description": "next line\u0085"}])", "Unsatisfied pattern"},
        {R"("name-prefix": "x y")", "Unsatisfied pattern"},
    };
    for (auto [body, why] : cases) {
        SCOPED_TRACE(body);
        std::string err;
        EXPECT_FALSE(make(body, &err));
        EXPECT_NE(err.find(why), std::string::npos) << err;
    }
    IfProfile p;
    std::string err;
    for (const char *text : {"", "{", "[]", "{\"other:profile\": {}}", "{\"octelemetry-interfaces-profile:profile\": 1}"}) {
        EXPECT_FALSE(parser_->parse(text, &p, &err)) << text;
        EXPECT_FALSE(err.empty());
    }
}

TEST_F(InterfacesTest, TheTreeHoldsTheSampleAndAFilterPicksTheNamedInterfaces) {
    auto ifs = make(kSteady);
    ASSERT_TRUE(ifs);
    int64_t t = kStart + 10 * kS;
    std::vector<std::string> names{"ge0", "nope", "ge0"};
    lyd_node *tree = ifs->tree(ctx_, t, &names, true);
    ASSERT_TRUE(tree);
    EXPECT_EQ(lyd_validate_all(&tree, nullptr, LYD_VALIDATE_PRESENT, nullptr), LY_SUCCESS) << ly_errmsg(ctx_);
    auto leaf = [&](const char *path) {
        lyd_node *n = nullptr;
        std::string full = std::string("/openconfig-interfaces:interfaces/interface[name='ge0']/") + path;
        return lyd_find_path(tree, full.c_str(), 0, &n) == LY_SUCCESS ? std::string(lyd_get_value(n)) : "(none)";
    };
    EXPECT_EQ(leaf("state/counters/in-octets"), "312500000");
    EXPECT_EQ(leaf("state/counters/out-pkts"), "1250000");
    EXPECT_EQ(leaf("state/counters/last-clear"), std::to_string(kStart));
    EXPECT_EQ(leaf("state/oper-status"), "UP");
    EXPECT_EQ(leaf("state/admin-status"), "UP");
    EXPECT_EQ(leaf("state/ifindex"), "1");
    EXPECT_EQ(leaf("state/type"), "octelemetry-interfaces:ethernetCsmacd");
    EXPECT_EQ(leaf("config/mtu"), "1500");
    EXPECT_EQ(lyd_child(tree)->next, nullptr) << "one entry for a name asked twice, none for an unknown one";
    lyd_free_all(tree);
    lyd_node *cfg = ifs->tree(ctx_, t, nullptr, false);
    ASSERT_TRUE(cfg);
    lyd_node *st = nullptr;
    EXPECT_NE(lyd_find_path(cfg, "/openconfig-interfaces:interfaces/interface[name='ge0']/state", 0, &st), LY_SUCCESS);
    lyd_free_all(cfg);

    // what a filter asks for: whether it names interfaces, all or the names, and the parts built
    // (config, state, counters only)
    struct Case {
        const char *filter;
        bool asks, all;
        std::vector<std::string> names;
        bool config, state, counters_only;
    } cases[] = {
        {"<telemetry-system xmlns='http://openconfig.net/yang/telemetry'/>", false, false, {}, false, false, false},
        {"<interfaces xmlns='urn:other'/>", false, false, {}, false, false, false},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'/>", true, true, {}, true, true, false},
        {"<interfaces xmlns=''/>", true, true, {}, true, true, false},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><name>a</name></interface>"
         "<interface><name>b</name><state/></interface></interfaces>", true, false, {"a", "b"}, true, true, false},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><name>a</name></interface>"
         "<interface><state/></interface></interfaces>", true, true, {}, true, true, false},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><state><counters/></state>"
         "</interface></interfaces>", true, true, {}, false, true, true},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><name>a</name><state><counters>"
         "<in-octets/></counters></state></interface><interface><name>b</name><config/></interface></interfaces>",
         true, false, {"a", "b"}, true, true, true},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><state><counters/></state></interface>"
         "<interface><state><oper-status/></state></interface></interfaces>", true, true, {}, false, true, false},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><interface><hold-time/></interface></interfaces>",
         true, true, {}, true, true, false},
        {"<interfaces xmlns='http://openconfig.net/yang/interfaces'><nothing/></interfaces>", true, false, {}, false,
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        lyd_node *f = nullptr;
        ASSERT_EQ(lyd_parse_data_mem(ctx_, c.filter, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &f), LY_SUCCESS);
        bool all = false;
        std::vector<std::string> got;
        octdev::IfParts parts;
        EXPECT_EQ(octdev::if_filter_names(f, &all, &got, &parts), c.asks);
        if (c.asks) {
            EXPECT_EQ(all, c.all);
            EXPECT_EQ(got, c.names);
            EXPECT_EQ(parts.config, c.config);
            EXPECT_EQ(parts.state, c.state);
            if (parts.state) {
                EXPECT_EQ(parts.counters_only, c.counters_only);
            }
        }
        lyd_free_all(f);
    }
}

} // namespace

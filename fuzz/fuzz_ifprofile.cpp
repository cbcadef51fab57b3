// Fuzz target of the simulated interfaces' profile file: the input is the file's text,
// read as the device reads it at the start. A profile that parses must make interfaces
// (or be refused with a reason) whose values keep their promises: at two times drawn from
// the input, counters never go back, the packet kinds stay within the packets, the next
// flap comes after the time asked, and the openconfig-interfaces tree of the first ones
// passes libyang's validation.
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dev_context.hpp"
#include "core/dev_interfaces.hpp"
#include "fuzz_context.hpp"

namespace {

ly_ctx *g_ctx = nullptr;
octdev::IfProfileParser *g_parser = nullptr;
constexpr int64_t kStart = 1700000000000000000;

[[noreturn]] void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "fuzz_ifprofile: %s: %s\n", what, detail.c_str());
    std::abort();
}

uint64_t hash(const uint8_t *data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

void check(const octdev::Interfaces &ifs, uint64_t h) {
    // two times within about ten years of the start, the first possibly before it
    int64_t t1 = kStart - 1000000000 + int64_t(h % 315360000000000000ull);
    int64_t t2 = t1 + int64_t((h >> 20) % 100000000000000ull);
    size_t n = ifs.size() < 16 ? ifs.size() : 16;
    for (size_t i = 0; i < n; ++i) {
        octdev::IfSample a = ifs.sample(i, t1), b = ifs.sample(i, t2);
        const auto &x = a.counters, &y = b.counters;
        bool wrapped = y.in_octets < x.in_octets || y.out_octets < x.out_octets; // counter64 modulo 2^64
        if (!wrapped && (y.in_pkts < x.in_pkts || y.in_unicast_pkts < x.in_unicast_pkts ||
                         y.out_multicast_pkts < x.out_multicast_pkts || y.in_errors < x.in_errors))
            fail("a counter went back", ifs.spec(i).name);
        if (y.carrier_transitions < x.carrier_transitions || b.last_change_ns < a.last_change_ns)
            fail("the flaps went back", ifs.spec(i).name);
        if (!wrapped && y.in_unicast_pkts + y.in_multicast_pkts + y.in_broadcast_pkts > y.in_pkts)
            fail("more packets of the kinds than packets", ifs.spec(i).name);
    }
    std::vector<size_t> which;
    int64_t next = ifs.next_flap(t1, &which);
    if (next && (next <= t1 || which.empty())) fail("next flap", std::to_string(next - t1));
    for (size_t i : which) {
        octdev::IfSample before = ifs.sample(i, next - 1), at = ifs.sample(i, next);
        if (before.up == at.up) fail("no change at the next flap", ifs.spec(i).name);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) names.push_back(ifs.spec(i).name);
    lyd_node *tree = ifs.tree(g_ctx, t2, &names, true);
    if (n && !tree) fail("no tree", names[0]);
    if (tree && lyd_validate_all(&tree, nullptr, LYD_VALIDATE_PRESENT, nullptr) != LY_SUCCESS)
        fail("tree does not validate", ly_errmsg(g_ctx) ? ly_errmsg(g_ctx) : "");
    lyd_free_all(tree);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_ctx = fuzzctx::device_context();
    std::string err;
    g_parser = new octdev::IfProfileParser(octdev::context_search_dirs({}));
    if (!g_parser->ready(&err)) fail("profile module", err);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    octdev::IfProfile p;
    std::string err;
    if (!g_parser->parse(text, &p, &err)) {
        if (err.empty()) fail("refused without a reason", text);
        return 0;
    }
    octdev::Interfaces ifs(kStart);
    if (!ifs.build(p, std::nullopt, &err)) {
        if (err.empty()) fail("not built, without a reason", text);
        return 0;
    }
    check(ifs, hash(data, size));
    return 0;
}

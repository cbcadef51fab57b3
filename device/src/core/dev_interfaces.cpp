// The simulated interfaces: made from the profile, their values at a time (pure
// functions of it), the next flap, and their openconfig-interfaces tree.
#include "core/dev_interfaces.hpp"

#include <algorithm>
#include <cstring>

#include "core/dev_tree.hpp"

namespace octdev {

namespace {

using u128 = unsigned __int128;
constexpr uint64_t kBillion = 1000000000;
constexpr const char *kOcIfNs = "http://openconfig.net/yang/interfaces";

uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A draw of the seed for interface i, one per purpose (salt).
uint64_t draw(uint64_t seed, size_t i, uint64_t salt) { return splitmix(splitmix(seed ^ salt) + i); }

// load +- spread from a draw, clipped to 0..10^9 (parts per 10^9).
int64_t spread_load(int64_t load, int64_t spread, uint64_t r) {
    if (spread <= 0) return load;
    int64_t v = load - spread + int64_t(r % uint64_t(2 * spread + 1));
    return std::clamp<int64_t>(v, 0, int64_t(kBillion));
}

// floor(q * num / den) without overflow of the product (den > 0), modulo 2^64.
uint64_t mul_div(u128 q, uint64_t num, u128 den) {
    return uint64_t((q / den) * num + (q % den) * num / den);
}

// Where the interface stands at t: the time it was up since the start, its transitions.
struct Phase {
    int64_t up_ns = 0;
    uint64_t transitions = 0;
    int64_t last_change = 0;
    bool up = false;
};

Phase phase_at(const IfSpec &s, int64_t start, int64_t t) {
    Phase p;
    p.last_change = start;
    int64_t el = std::max<int64_t>(t - start, 0);
    if (!s.enabled) return p;
    p.up = true;
    p.up_ns = el;
    if (!s.flap_period_ns || el < s.flap_offset_ns) return p;
    int64_t x = el - s.flap_offset_ns;
    int64_t k = x / s.flap_period_ns, ph = x % s.flap_period_ns;
    bool down = ph < s.flap_down_ns;
    p.up = !down;
    p.transitions = 2 * uint64_t(k) + (down ? 1 : 2);
    p.up_ns = el - (k * s.flap_down_ns + (down ? ph : s.flap_down_ns));
    p.last_change = start + s.flap_offset_ns + k * s.flap_period_ns + (down ? 0 : s.flap_down_ns);
    return p;
}

// One direction's counters of up_ns at bps.
void direction(const IfSpec &s, uint64_t bps, int64_t up_ns, uint64_t *octets, uint64_t *pkts, uint64_t *uni,
               uint64_t *bcast, uint64_t *mcast, uint64_t *disc, uint64_t *err) {
    u128 q = u128(uint64_t(up_ns)) * bps; // bit-nanoseconds
    u128 per_pkt = u128(8) * kBillion * s.packet_size;
    u128 per_share = per_pkt * kBillion;
    *octets = uint64_t(q / (u128(8) * kBillion));
    *pkts = uint64_t(q / per_pkt);
    *mcast = mul_div(q, s.multicast_ppb, per_share);
    *bcast = mul_div(q, s.broadcast_ppb, per_share);
    *uni = mul_div(q, kBillion - s.multicast_ppb - s.broadcast_ppb, per_share);
    *disc = mul_div(q, s.discard_ppb, per_share);
    *err = mul_div(q, s.error_ppb, per_share);
}

} // namespace

Interfaces::Interfaces(int64_t start_ns, std::optional<uint32_t> count) : start_ns_(start_ns) {
    IfProfile p;
    p.load_spread = 50000000; // 0.05: the default interfaces differ a little
    std::string err;
    build(p, count ? std::min(*count, kMaxCount) : count, &err); // cannot fail below the maximum
}

bool Interfaces::build(const IfProfile &p, std::optional<uint32_t> count, std::string *error) {
    uint32_t n = count ? *count : p.count ? *p.count : p.listed.empty() ? kDefaultCount : uint32_t(p.listed.size());
    if (n < p.listed.size()) {
        *error = "the interface count " + std::to_string(n) + " is below the " + std::to_string(p.listed.size()) +
                 " interfaces the profile lists";
        return false;
    }
    if (n > kMaxCount) {
        *error = "at most " + std::to_string(kMaxCount) + " interfaces";
        return false;
    }
    std::vector<IfSpec> specs;
    specs.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const IfProfile::Listed *l = i < p.listed.size() ? &p.listed[i] : nullptr;
        IfSpec s = l ? l->spec : p.defaults;
        if (!l) s.name = p.name_prefix + std::to_string(i);
        int64_t load = l && l->load >= 0 ? l->load : p.load;
        int64_t in = l && l->in_load >= 0 ? l->in_load : l && l->load >= 0 ? load : p.in_load >= 0 ? p.in_load : load;
        int64_t out = l && l->out_load >= 0 ? l->out_load : l && l->load >= 0 ? load : p.out_load >= 0 ? p.out_load : load;
        int64_t spread = l && l->load_spread >= 0 ? l->load_spread : p.load_spread;
        in = spread_load(in, spread, draw(p.seed, i, 1));
        out = spread_load(out, spread, draw(p.seed, i, 2));
        s.in_bps = uint64_t(s.speed_mbps) * uint64_t(in) / 1000;
        s.out_bps = uint64_t(s.speed_mbps) * uint64_t(out) / 1000;
        if (!l && s.flap_period_ns && !p.offset_given)
            s.flap_offset_ns = int64_t(draw(p.seed, i, 3) % uint64_t(s.flap_period_ns));
        specs.push_back(std::move(s));
    }
    specs_ = std::move(specs);
    index();
    if (by_name_.size() != specs_.size()) {
        *error = "two interfaces of one name (a generated name is the prefix and a number)";
        return false;
    }
    return true;
}

void Interfaces::index() {
    by_name_.clear();
    flapping_.clear();
    for (size_t i = 0; i < specs_.size(); ++i) {
        by_name_.emplace(specs_[i].name, i);
        if (specs_[i].flap_period_ns && specs_[i].enabled) flapping_.push_back(i);
    }
}

std::optional<size_t> Interfaces::find(const std::string &name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

IfSample Interfaces::sample(size_t i, int64_t t_ns) const {
    const IfSpec &s = specs_[i];
    Phase ph = phase_at(s, start_ns_, t_ns);
    IfSample v;
    v.up = ph.up;
    v.last_change_ns = ph.last_change;
    IfCounters &c = v.counters;
    direction(s, s.in_bps, ph.up_ns, &c.in_octets, &c.in_pkts, &c.in_unicast_pkts, &c.in_broadcast_pkts,
              &c.in_multicast_pkts, &c.in_discards, &c.in_errors);
    direction(s, s.out_bps, ph.up_ns, &c.out_octets, &c.out_pkts, &c.out_unicast_pkts, &c.out_broadcast_pkts,
              &c.out_multicast_pkts, &c.out_discards, &c.out_errors);
    c.carrier_transitions = ph.transitions;
    c.last_clear_ns = start_ns_;
    return v;
}

int64_t Interfaces::next_flap(int64_t after_ns, std::vector<size_t> *which) const {
    which->clear();
    int64_t best = 0;
    for (size_t i : flapping_) {
        const IfSpec &s = specs_[i];
        // the flap's starts are at start + O + kP, its ends D later: the first of them after after_ns
        int64_t base = start_ns_ + s.flap_offset_ns;
        int64_t t;
        if (after_ns < base) {
            t = base;
        } else {
            int64_t k = (after_ns - base) / s.flap_period_ns;
            int64_t s0 = base + k * s.flap_period_ns, e0 = s0 + s.flap_down_ns;
            t = after_ns < e0 ? e0 : s0 + s.flap_period_ns;
        }
        if (best && t > best) continue;
        if (t < best || !best) which->clear();
        best = t;
        which->push_back(i);
    }
    return best;
}

namespace {

struct TreeBuilder {
    const lys_module *mod;
    bool ok = true;
    void term(lyd_node *parent, const char *name, const std::string &v) {
        ok = ok && lyd_new_term_canon(parent, nullptr, name, v.c_str(), 0, nullptr) == LY_SUCCESS;
    }
    void num(lyd_node *parent, const char *name, uint64_t v) { term(parent, name, std::to_string(v)); }
    lyd_node *inner(lyd_node *parent, const char *name) {
        lyd_node *n = nullptr;
        ok = ok && lyd_new_inner(parent, nullptr, name, 0, &n) == LY_SUCCESS;
        return n;
    }
    void config(lyd_node *c, const IfSpec &s) {
        term(c, "name", s.name);
        term(c, "type", std::string("octelemetry-interfaces:") + s.type);
        num(c, "mtu", s.mtu);
        if (!s.description.empty()) term(c, "description", s.description);
        term(c, "enabled", s.enabled ? "true" : "false");
    }
    void counters(lyd_node *c, const IfCounters &v) {
        const std::pair<const char *, uint64_t> leaves[] = {
            {"in-octets", v.in_octets}, {"in-pkts", v.in_pkts}, {"in-unicast-pkts", v.in_unicast_pkts},
            {"in-broadcast-pkts", v.in_broadcast_pkts}, {"in-multicast-pkts", v.in_multicast_pkts},
            {"in-errors", v.in_errors}, {"in-discards", v.in_discards}, {"out-octets", v.out_octets},
            {"out-pkts", v.out_pkts}, {"out-unicast-pkts", v.out_unicast_pkts},
            {"out-broadcast-pkts", v.out_broadcast_pkts}, {"out-multicast-pkts", v.out_multicast_pkts},
            {"out-discards", v.out_discards}, {"out-errors", v.out_errors},
            {"last-clear", uint64_t(v.last_clear_ns)}, {"carrier-transitions", v.carrier_transitions}};
        for (auto &[name, value] : leaves) num(c, name, value);
    }
    void entry(lyd_node *top, const Interfaces &ifs, size_t i, int64_t t, bool with_state, IfParts parts) {
        const IfSpec &s = ifs.spec(i);
        lyd_node *e = nullptr;
        ok = ok && lyd_new_list(top, nullptr, "interface", 0, &e, s.name.c_str()) == LY_SUCCESS;
        if (!ok) return;
        if (parts.config) config(inner(e, "config"), s);
        if (!with_state || !parts.state || !ok) return;
        IfSample v = ifs.sample(i, t);
        lyd_node *st = inner(e, "state");
        if (!ok) return;
        if (parts.counters_only) {
            lyd_node *c = inner(st, "counters");
            if (ok) counters(c, v.counters);
            return;
        }
        config(st, s);
        num(st, "ifindex", i + 1);
        term(st, "admin-status", s.enabled ? "UP" : "DOWN");
        term(st, "oper-status", v.up ? "UP" : "DOWN");
        num(st, "last-change", uint64_t(v.last_change_ns));
        lyd_node *c = inner(st, "counters");
        if (ok) counters(c, v.counters);
    }
};

} // namespace

lyd_node *Interfaces::tree(const ly_ctx *ctx, int64_t t_ns, const std::vector<std::string> *names,
                           bool with_state, IfParts parts) const {
    const lys_module *mod = ly_ctx_get_module_implemented(ctx, kOcInterfacesModule);
    if (!mod || specs_.empty()) return nullptr;
    TreeBuilder b{mod};
    lyd_node *top = nullptr;
    if (lyd_new_inner(nullptr, mod, "interfaces", 0, &top) != LY_SUCCESS) return nullptr;
    if (names) {
        std::vector<bool> done(specs_.size()); // a name asked twice is one entry
        for (const std::string &n : *names)
            if (auto i = find(n); i && !done[*i]) {
                done[*i] = true;
                b.entry(top, *this, *i, t_ns, with_state, parts);
            }
    } else {
        for (size_t i = 0; i < specs_.size() && b.ok; ++i) b.entry(top, *this, i, t_ns, with_state, parts);
    }
    if (!b.ok) {
        lyd_free_all(top);
        return nullptr;
    }
    return top;
}

namespace {

bool names_interfaces(const lyd_node *f) {
    std::string ns = tree_ns(f);
    return !std::strcmp(tree_name(f), "interfaces") && (ns.empty() || ns == kOcIfNs);
}

} // namespace

namespace {

// The parts below one interface filter node: content matches (the name) select nothing of
// their own; with no other child the whole entry is selected.
IfParts parts_of(const lyd_node *interface) {
    IfParts p{false, false, false};
    bool any = false, counters = true;
    for (const lyd_node *k = lyd_child(interface); k; k = k->next) {
        const char *name = tree_name(k);
        if (!std::strcmp(name, "name")) continue;
        any = true;
        if (!std::strcmp(name, "config")) {
            p.config = true;
        } else if (!std::strcmp(name, "state")) {
            p.state = true;
            bool only = lyd_child(k) != nullptr;
            for (const lyd_node *c = lyd_child(k); c; c = c->next) only = only && !std::strcmp(tree_name(c), "counters");
            counters = counters && only;
        } else {
            return IfParts{}; // anything else: the whole entry, and the filter decides
        }
    }
    if (!any) return IfParts{};
    p.counters_only = p.state && counters;
    return p;
}

} // namespace

bool if_filter_names(const lyd_node *filter, bool *all, std::vector<std::string> *names, IfParts *parts) {
    bool any = false;
    *all = false;
    names->clear();
    IfParts want{false, false, true};
    auto add = [&](IfParts p) { // the union: counters only when every node that wants state wants only them
        want.config = want.config || p.config;
        if (!p.state) return;
        want.state = true;
        want.counters_only = want.counters_only && p.counters_only;
    };
    for (const lyd_node *f = filter; f; f = f->next) {
        if (!names_interfaces(f)) continue;
        any = true;
        const lyd_node *kid = lyd_child(f);
        if (!kid) {
            *all = true;
            add(IfParts{});
        }
        for (; kid; kid = kid->next) {
            if (std::strcmp(tree_name(kid), "interface")) continue; // selects nothing here
            const char *name = nullptr;
            for (const lyd_node *k = lyd_child(kid); k; k = k->next)
                if (!std::strcmp(tree_name(k), "name") && tree_value(k) && *tree_value(k)) name = tree_value(k);
            if (name) names->push_back(name);
            else *all = true;
            add(parts_of(kid));
        }
    }
    if (*all) names->clear();
    if (parts) *parts = want;
    return any;
}

} // namespace octdev

// The interfaces' profile file: parsed by libyang against its own module in a context of
// its own (the profile is read at the start, never served), then taken into an IfProfile.
#include "core/dev_interfaces.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace octdev {

namespace {

constexpr const char *kProfileModule = "octelemetry-interfaces-profile";
constexpr int64_t kMsNs = 1000000;

const lyd_value &val(const lyd_node *n) { return reinterpret_cast<const lyd_node_term *>(n)->value; }

// A share or a duration (a whole number or a decimal, as libyang has checked it) in units
// of 10^-digits: "0.25" at 9 digits is 250000000.
int64_t scaled(const lyd_node *n, int digits) {
    const char *s = lyd_get_value(n);
    int64_t whole = 0, frac = 0;
    for (; *s >= '0' && *s <= '9'; ++s) whole = whole * 10 + (*s - '0');
    int d = 0;
    if (*s == '.')
        for (++s; *s >= '0' && *s <= '9' && d < digits; ++s, ++d) frac = frac * 10 + (*s - '0');
    for (; d < digits; ++d) frac *= 10;
    for (int i = 0; i < digits; ++i) whole *= 10;
    return whole + frac;
}
bool is(const lyd_node *n, const char *name) { return !std::strcmp(n->schema->name, name); }

struct Loads {
    int64_t *load, *in_load, *out_load, *spread;
};

// The flap container into the interface's IfSpec; false and *error when its times do not make flaps.
bool take_flap(const lyd_node *flap, IfSpec *s, bool *offset_given, std::string *error) {
    int64_t period = 0, down = 0;
    *offset_given = false;
    s->flap_offset_ns = 0;
    for (const lyd_node *n = lyd_child(flap); n; n = n->next) {
        int64_t ns = scaled(n, 3) * kMsNs; // seconds to the millisecond
        if (is(n, "period")) period = ns;
        else if (is(n, "down")) down = ns;
        else if (is(n, "offset")) {
            s->flap_offset_ns = ns;
            *offset_given = true;
        }
    }
    if (down <= 0 || down >= period) {
        *error = "a flap's down time must be more than 0 and less than its period";
        return false;
    }
    s->flap_period_ns = period;
    s->flap_down_ns = down;
    return true;
}

// The settings leaves below parent into s and the loads; false and *error on a broken rule.
bool take_settings(const lyd_node *parent, IfSpec *s, Loads l, bool *offset_given, std::string *error) {
    for (const lyd_node *n = lyd_child(parent); n; n = n->next) {
        const lyd_value &v = val(n);
        if (is(n, "name")) s->name = lyd_get_value(n);
        else if (is(n, "type")) s->type = v.enum_item->name;
        else if (is(n, "description")) s->description = lyd_get_value(n);
        else if (is(n, "enabled")) s->enabled = v.boolean;
        else if (is(n, "mtu")) s->mtu = v.uint16;
        else if (is(n, "speed-mbps")) s->speed_mbps = v.uint32;
        else if (is(n, "load")) *l.load = scaled(n, 9);
        else if (is(n, "in-load")) *l.in_load = scaled(n, 9);
        else if (is(n, "out-load")) *l.out_load = scaled(n, 9);
        else if (is(n, "load-spread")) *l.spread = scaled(n, 9);
        else if (is(n, "packet-size")) s->packet_size = v.uint16;
        else if (is(n, "multicast-share")) s->multicast_ppb = uint64_t(scaled(n, 9));
        else if (is(n, "broadcast-share")) s->broadcast_ppb = uint64_t(scaled(n, 9));
        else if (is(n, "error-rate")) s->error_ppb = uint64_t(scaled(n, 9));
        else if (is(n, "discard-rate")) s->discard_ppb = uint64_t(scaled(n, 9));
        else if (is(n, "flap") && !take_flap(n, s, offset_given, error)) return false;
    }
    if (s->multicast_ppb + s->broadcast_ppb > 1000000000) {
        *error = "multicast-share and broadcast-share add up to more than 1";
        return false;
    }
    return true;
}

bool take_profile(const lyd_node *top, IfProfile *p, std::string *error) {
    for (const lyd_node *n = lyd_child(top); n; n = n->next) {
        if (is(n, "seed")) p->seed = val(n).uint32;
        else if (is(n, "count")) p->count = val(n).uint32;
        else if (is(n, "name-prefix")) p->name_prefix = lyd_get_value(n);
        else if (is(n, "defaults")) {
            Loads l{&p->load, &p->in_load, &p->out_load, &p->load_spread};
            if (!take_settings(n, &p->defaults, l, &p->offset_given, error)) return false;
        }
    }
    // the listed interfaces start from the defaults, whatever the order in the file
    for (const lyd_node *n = lyd_child(top); n; n = n->next) {
        if (!is(n, "interface")) continue;
        IfProfile::Listed one;
        one.spec = p->defaults;
        one.spec.flap_offset_ns = p->offset_given ? p->defaults.flap_offset_ns : 0;
        bool offset_given = false;
        Loads l{&one.load, &one.in_load, &one.out_load, &one.load_spread};
        if (!take_settings(n, &one.spec, l, &offset_given, error)) {
            *error = "interface " + one.spec.name + ": " + *error;
            return false;
        }
        p->listed.push_back(std::move(one));
    }
    return true;
}

} // namespace

IfProfileParser::IfProfileParser(const std::vector<std::string> &search_dirs) {
    if (ly_ctx_new(nullptr, LY_CTX_DISABLE_SEARCHDIR_CWD, &ctx_) != LY_SUCCESS) {
        ctx_ = nullptr;
        error_ = "cannot create the libyang context of the profile";
        return;
    }
    for (const std::string &d : search_dirs) ly_ctx_set_searchdir(ctx_, d.c_str());
    if (!ly_ctx_load_module(ctx_, kProfileModule, nullptr, nullptr)) {
        const char *msg = ly_errmsg(ctx_);
        error_ = std::string("cannot load YANG module ") + kProfileModule + (msg ? std::string(": ") + msg : "");
        ly_ctx_destroy(ctx_);
        ctx_ = nullptr;
    }
}

IfProfileParser::~IfProfileParser() { ly_ctx_destroy(ctx_); }

bool IfProfileParser::ready(std::string *error) const {
    if (!ctx_) *error = error_;
    return ctx_ != nullptr;
}

bool IfProfileParser::parse(const std::string &json, IfProfile *out, std::string *error) const {
    *out = IfProfile{};
    if (!ready(error)) return false;
    lyd_node *tree = nullptr;
    ly_in *in = nullptr;
    if (ly_in_new_memory(json.c_str(), &in) != LY_SUCCESS) {
        *error = "out of memory";
        return false;
    }
    LY_ERR e = lyd_parse_data(ctx_, nullptr, in, LYD_JSON, LYD_PARSE_STRICT, LYD_VALIDATE_PRESENT, &tree);
    ly_in_free(in, 0);
    if (e != LY_SUCCESS) {
        const char *msg = ly_errmsg(ctx_);
        const char *path = ly_errpath(ctx_);
        *error = std::string(msg ? msg : "not a profile") + (path ? std::string(" (") + path + ")" : "");
        lyd_free_all(tree);
        return false;
    }
    const lyd_node *top = tree;
    while (top && !(top->schema && is(top, "profile"))) top = top->next;
    bool ok = top && take_profile(top, out, error);
    if (!top) *error = std::string("not a profile: no ") + kProfileModule + ":profile in it";
    lyd_free_all(tree);
    return ok;
}

std::unique_ptr<Interfaces> interfaces_load(const std::string &profile_file, std::optional<uint32_t> count,
                                            const std::vector<std::string> &search_dirs, int64_t start_ns,
                                            std::string *error) {
    auto ifs = std::make_unique<Interfaces>(start_ns, count);
    if (profile_file.empty()) return ifs;
    std::ifstream f(profile_file, std::ios::binary);
    if (!f) {
        *error = "cannot read the interface profile " + profile_file + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string text(kMaxProfileBytes + 1, '\0');
    f.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(f.gcount()));
    if (text.size() > kMaxProfileBytes) {
        *error = "the interface profile " + profile_file + " is over " + std::to_string(kMaxProfileBytes >> 20) + " MiB";
        return nullptr;
    }
    IfProfileParser parser(search_dirs);
    IfProfile p;
    if (!parser.parse(text, &p, error) || !ifs->build(p, count, error)) {
        *error = "the interface profile " + profile_file + ": " + *error;
        return nullptr;
    }
    return ifs;
}

} // namespace octdev

// Persistent subscriptions by name: the request, the configuration, the plan, the
// connection's marking and the live operational entries.
#include "gnmi/gnmi_persistent.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_peer.hpp"
#include "gnmi/gnmi_sensor_path.hpp"
#include "gnmi/gnmi_server.hpp"
#include "ye_models.hpp"

namespace octdev::gnmi {

namespace {

constexpr const char *kCfg = "Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven";
constexpr const char *kOperModule = yangedge::kNativeOperModule;
constexpr const char *kStatusModule = "octelemetry-sensor-path-state";

grpc::Status invalid(const std::string &msg) { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, msg); }

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool utf8_valid(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (n == 4 || (n && i + n >= s.size())) return false;
        uint32_t cp = n == 0 ? c : c & (0x3f >> n);
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = s[i + k];
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

// A gNMI path of the native configuration: elems of (name, key, value), key "" for none.
::gnmi::Path cfg_path(std::initializer_list<std::array<std::string, 3>> elems) {
    ::gnmi::Path p;
    p.add_elem()->set_name(kCfg);
    for (auto &[name, key, value] : elems) {
        auto *e = p.add_elem();
        e->set_name(name);
        if (!key.empty()) (*e->mutable_key())[key] = value;
    }
    return p;
}

// The one node the path names in the running configuration, into *tree (freed by the
// caller); null when there is none.
const lyd_node *read_one(Device &dev, const ::gnmi::Path &path, lyd_node **tree, grpc::Status *st) {
    ResolvedPath p;
    *tree = nullptr;
    if (*st = resolve_path(dev.ctx(), ::gnmi::Path(), path, &p); !st->ok()) return nullptr;
    std::vector<const lyd_node *> m;
    if (*st = read_path(dev, p, DataKind::Config, tree, &m); !st->ok()) return nullptr;
    return m.empty() ? nullptr : m.front();
}

const lyd_node *child(const lyd_node *n, const char *name) {
    for (const lyd_node *c = lyd_child(n); c; c = c->next)
        if (c->schema && !std::strcmp(c->schema->name, name)) return c;
    return nullptr;
}

std::string value_of(const lyd_node *n, const char *name) {
    const lyd_node *c = child(n, name);
    return c ? lyd_get_value(c) : "";
}

std::vector<PersistentPath> group_paths(Device &dev, const std::string &group, grpc::Status *st) {
    std::vector<PersistentPath> out;
    lyd_node *tree = nullptr;
    const lyd_node *g = read_one(dev, cfg_path({{"sensor-groups", "", ""},
                                                {"sensor-group", "sensor-group-identifier", group}}),
                                 &tree, st);
    for (const lyd_node *sp = g ? lyd_child(child(g, "sensor-paths")) : nullptr; sp; sp = sp->next) {
        PersistentPath p;
        p.text = value_of(sp, "telemetry-sensor-path");
        out.push_back(std::move(p));
    }
    lyd_free_all(tree);
    return out;
}

// The path's entry, or false and pp->unknown when it names no node of the models.
bool path_entry(const ly_ctx *ctx, PersistentPath &pp, Entry *e) {
    std::vector<SensorElem> elems;
    std::string err;
    if (!parse_sensor_path(pp.text, &elems, &err)) {
        pp.unknown = "not a sensor path: " + err;
        return false;
    }
    grpc::Status st = resolve_path(ctx, ::gnmi::Path(), sensor_gnmi_path(ctx, elems), &e->path);
    if (!st.ok()) {
        pp.unknown = st.error_message();
        return false;
    }
    for (const Elem &el : e->path.elems)
        for (auto &[k, v] : el.keys) {
            if (v == "*") e->keys_wild = true;
            else e->key_values.push_back(v);
        }
    return true;
}

void new_leaf(lyd_node *parent, const lys_module *mod, const char *name, const std::string &value, bool *ok) {
    *ok = *ok && lyd_new_term(parent, mod, name, value.c_str(), 0, nullptr) == LY_SUCCESS;
}

void build_profile(lyd_node *sub, const lys_module *mod, const lys_module *status, const PersistentProfile &pr,
                   bool *ok) {
    lyd_node *prof = nullptr, *grp = nullptr;
    *ok = *ok && lyd_new_list(sub, mod, "sensor-profile", 0, &prof) == LY_SUCCESS &&
          lyd_new_inner(prof, mod, "sensor-group", 0, &grp) == LY_SUCCESS;
    if (!*ok) return;
    for (const PersistentPath &p : pr.paths) {
        lyd_node *sp = nullptr;
        *ok = *ok && lyd_new_list(grp, mod, "sensor-path", 0, &sp) == LY_SUCCESS;
        if (!*ok) return;
        new_leaf(sp, mod, "path", p.text, ok);
        if (!status) continue;
        int found = p.found->load();
        if (!p.unknown.empty()) {
            new_leaf(sp, status, "path-status", "unknown-path", ok);
            new_leaf(sp, status, "path-message", p.unknown, ok);
        } else if (found == 1) {
            new_leaf(sp, status, "path-status", "data", ok);
        } else if (found == 0) {
            new_leaf(sp, status, "path-status", "no-data", ok);
            new_leaf(sp, status, "path-message", "the last sample found no data at " + p.text, ok);
        }
    }
    new_leaf(prof, mod, "sample-interval", std::to_string(pr.sample_ms), ok);
    if (pr.heartbeat_ms) new_leaf(prof, mod, "heartbeat-interval", std::to_string(*pr.heartbeat_ms), ok);
}

} // namespace

bool persistent_request(const ::gnmi::SubscribeRequest &req, std::string *name, grpc::Status *st) {
    bool named = false;
    for (const auto &e : req.extension())
        if (e.has_registered_ext() && e.registered_ext().id() == ::gnmi_ext::EID_EXPERIMENTAL) named = true;
    if (!named || !req.has_subscribe()) return false;
    *st = grpc::Status::OK;
    const ::gnmi::SubscriptionList &list = req.subscribe();
    const std::string &msg = req.extension(0).registered_ext().msg();
    if (req.extension_size() != 1 || !req.extension(0).has_registered_ext())
        *st = invalid("a persistent subscription is asked for with its one registered extension alone");
    else if (!list.subscription().empty())
        *st = invalid("a persistent subscription is asked for by name alone: the list holds no subscriptions");
    else if (list.mode() != ::gnmi::SubscriptionList::STREAM)
        *st = invalid("a persistent subscription is a STREAM subscription list");
    else if (list.encoding() != ::gnmi::PROTO && list.encoding() != ::gnmi::JSON_IETF)
        *st = grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                           "a persistent subscription streams in PROTO (gnmi-proto) or JSON_IETF (gnmi-json)");
    else if (list.has_qos() || !list.use_models().empty() || list.updates_only() || list.allow_aggregation() ||
             list.prefix().elem_size() || !list.prefix().origin().empty())
        *st = invalid("a persistent subscription takes its paths and marking from its configuration: "
                      "no prefix, qos, use_models, updates_only or allow_aggregation");
    else if (msg.empty() || msg.size() > 1024)
        *st = invalid("the subscription's name in the extension is empty or longer than 1024 bytes");
    else if (!utf8_valid(msg))
        *st = invalid("the subscription's name in the extension is not UTF-8");
    *name = msg;
    return true;
}

grpc::Status persistent_config(Device &dev, const std::string &name, PersistentConfig *out) {
    *out = PersistentConfig{};
    out->name = name;
    lyd_node *tree = nullptr;
    grpc::Status st;
    const lyd_node *sub = read_one(
        dev, cfg_path({{"subscriptions", "", ""}, {"subscription", "subscription-identifier", name}}), &tree, &st);
    if (!st.ok() && st.error_code() != grpc::StatusCode::INVALID_ARGUMENT) return st;
    if (!sub) {
        lyd_free_all(tree);
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "no persistent subscription named '" + name + "'");
    }
    if (const lyd_node *q = child(sub, "source-qos-marking")) {
        out->qos = lyd_get_value(q);
        const auto *t = reinterpret_cast<const lyd_node_term *>(q);
        if (t->value.enum_item) out->dscp = t->value.enum_item->value;
    }
    for (const lyd_node *p = lyd_child(child(sub, "sensor-profiles")); p; p = p->next) {
        PersistentProfile pr;
        pr.group = value_of(p, "sensorgroupid");
        pr.sample_ms = std::strtoull(value_of(p, "sample-interval").c_str(), nullptr, 10);
        if (const lyd_node *h = child(p, "heartbeat-interval")) pr.heartbeat_ms = std::strtoull(lyd_get_value(h), nullptr, 10);
        out->profiles.push_back(std::move(pr));
    }
    lyd_free_all(tree);
    for (PersistentProfile &pr : out->profiles) {
        pr.paths = group_paths(dev, pr.group, &st);
        if (!st.ok() && st.error_code() != grpc::StatusCode::INVALID_ARGUMENT) return st;
    }
    return grpc::Status::OK;
}

void persistent_plan(const ly_ctx *ctx, const PersistentConfig &c, ::gnmi::Encoding enc, Plan *plan) {
    *plan = Plan{};
    plan->mode = ::gnmi::SubscriptionList::STREAM;
    plan->encoding = enc;
    for (const PersistentProfile &pr : c.profiles)
        for (const PersistentPath &pp : pr.paths) {
            Entry e;
            // the config is shared as const; what a path names is its mutable note
            if (!path_entry(ctx, const_cast<PersistentPath &>(pp), &e)) continue;
            e.on_change = pr.sample_ms == 0;
            if (!e.on_change) e.sample_ns = std::max<uint64_t>(pr.sample_ms * 1000000, Limits::kMinIntervalNs);
            if (pr.heartbeat_ms && *pr.heartbeat_ms)
                e.heartbeat_ns = std::max<uint64_t>(std::min<uint64_t>(*pr.heartbeat_ms, UINT64_MAX / 1000000) * 1000000,
                                                    Limits::kMinIntervalNs);
            e.beat_after_send = true;
            e.aligned = true;
            e.found = pp.found;
            plan->entries.push_back(std::move(e));
        }
}

namespace {

// An IPv4 peer also matches its IPv4-mapped form on a dual-stack socket.
bool same_peer(const sockaddr_storage &got, const sockaddr_storage &want) {
    if (want.ss_family == AF_INET6) {
        if (got.ss_family != AF_INET6) return false;
        auto &g = reinterpret_cast<const sockaddr_in6 &>(got), &w = reinterpret_cast<const sockaddr_in6 &>(want);
        return g.sin6_port == w.sin6_port && !std::memcmp(&g.sin6_addr, &w.sin6_addr, sizeof g.sin6_addr);
    }
    auto &w = reinterpret_cast<const sockaddr_in &>(want);
    if (got.ss_family == AF_INET) {
        auto &g = reinterpret_cast<const sockaddr_in &>(got);
        return g.sin_port == w.sin_port && g.sin_addr.s_addr == w.sin_addr.s_addr;
    }
    if (got.ss_family != AF_INET6) return false;
    auto &g = reinterpret_cast<const sockaddr_in6 &>(got);
    return g.sin6_port == w.sin_port && IN6_IS_ADDR_V4MAPPED(&g.sin6_addr) &&
           !std::memcmp(g.sin6_addr.s6_addr + 12, &w.sin_addr, 4);
}

// IPv4 packets of a dual-stack socket take IP_TOS, IPv6 ones IPV6_TCLASS: both are set there.
bool set_tos(int fd, int family, int tos) {
    if (family == AF_INET) return setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    bool v6 = setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0;
    bool v4 = setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    return v6 || v4;
}

} // namespace

bool mark_connection(const std::string &peer, int dscp) {
    if (dscp < 0 || dscp > 63) return false;
    std::string host, port_text;
    if (!split_peer(peer, &host, &port_text)) return false;
    bool v6 = host.find(':') != std::string::npos;
    int port = std::atoi(port_text.c_str());
    sockaddr_storage want{};
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&want);
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return false;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&want);
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return false;
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
    }
    // the accepted socket is found by its peer among the process's descriptors
    DIR *d = opendir("/proc/self/fd");
    if (!d) return false;
    bool marked = false;
    for (dirent *ent; !marked && (ent = readdir(d));) {
        int fd = std::atoi(ent->d_name);
        struct stat sb{};
        if (ent->d_name[0] == '.' || fstat(fd, &sb) != 0 || !S_ISSOCK(sb.st_mode)) continue;
        sockaddr_storage got{};
        socklen_t len = sizeof got;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&got), &len) != 0) continue;
        if (same_peer(got, want)) marked = set_tos(fd, got.ss_family, dscp << 2);
    }
    closedir(d);
    return marked;
}

void LiveStreams::put(uint64_t id, Stream s) {
    std::lock_guard<std::mutex> g(mutex_);
    streams_[id] = std::move(s);
}

void LiveStreams::remove(uint64_t id) {
    std::lock_guard<std::mutex> g(mutex_);
    streams_.erase(id);
}

lyd_node *LiveStreams::build(const ly_ctx *ctx, bool for_openconfig) const {
    std::lock_guard<std::mutex> g(mutex_);
    if (streams_.empty()) return nullptr;
    const lys_module *mod = ly_ctx_get_module_implemented(ctx, kOperModule);
    const lys_module *status = for_openconfig ? nullptr : ly_ctx_get_module_implemented(ctx, kStatusModule);
    lyd_node *top = nullptr, *subs = nullptr;
    if (!mod || lyd_new_inner(nullptr, mod, "telemetry-model-driven", 0, &top) != LY_SUCCESS) return nullptr;
    bool ok = lyd_new_inner(top, mod, "subscriptions", 0, &subs) == LY_SUCCESS;
    for (auto &[id, s] : streams_) {
        if (!ok) break;
        lyd_node *entry = nullptr, *sub = nullptr, *dg = nullptr, *dest = nullptr, *addr = nullptr;
        ok = lyd_new_list(subs, mod, "subscription", 0, &entry, std::to_string(id).c_str()) == LY_SUCCESS &&
             lyd_new_inner(entry, mod, "subscription", 0, &sub) == LY_SUCCESS;
        if (!ok) break;
        if (!s.config->qos.empty()) new_leaf(sub, mod, "source-qos-marking", s.config->qos, &ok);
        for (const PersistentProfile &pr : s.config->profiles) build_profile(sub, mod, status, pr, &ok);
        ok = ok && lyd_new_list(sub, mod, "destination-grp", 0, &dg) == LY_SUCCESS &&
             lyd_new_list(dg, mod, "destination", 0, &dest) == LY_SUCCESS &&
             lyd_new_inner(dest, mod, "dest-ip-address", 0, &addr) == LY_SUCCESS;
        if (!ok) break;
        new_leaf(addr, mod, s.host.find(':') == std::string::npos ? "ipv4-address" : "ipv6-address", s.host, &ok);
        new_leaf(dest, mod, "encoding", s.encoding == ::gnmi::PROTO ? "gnmi-proto" : "gnmi-json", &ok);
        new_leaf(dest, mod, "transport", "dialin", &ok);
    }
    if (!ok) {
        lyd_free_all(top);
        return nullptr;
    }
    return top;
}

uint64_t seeded_oper_max_id(Device &dev) {
    ::gnmi::Path path;
    path.add_elem()->set_name(std::string(kOperModule) + ":telemetry-model-driven");
    ResolvedPath p;
    uint64_t max = 0;
    if (!resolve_path(dev.ctx(), ::gnmi::Path(), path, &p).ok()) return 0;
    lyd_node *tree = nullptr;
    std::vector<const lyd_node *> m;
    if (read_path(dev, p, DataKind::State, &tree, &m).ok())
        for (const lyd_node *t : m)
            for (const lyd_node *e = lyd_child(child(t, "subscriptions")); e; e = e->next)
                max = std::max<uint64_t>(max, std::strtoull(value_of(e, "subscription-id").c_str(), nullptr, 10));
    lyd_free_all(tree);
    return max;
}

} // namespace octdev::gnmi

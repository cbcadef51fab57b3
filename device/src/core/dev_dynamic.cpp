// The live dynamic subscriptions of the front ends in the private operational model: the
// entries built from DynamicSubscription, so that no front end knows the model's layout.
#include <libyang/libyang.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/dev_device.hpp"
#include "ye_models.hpp"

namespace octdev {

namespace {

std::string entry_path(uint64_t id) {
    return std::string(yangedge::kDynamicSubscriptionsPath) + "/dynamic-subscription[id='" + std::to_string(id) + "']";
}

// The dynamic-subscription entry of s, unlinked (the caller frees it); null when libyang
// refuses a value.
lyd_node *build_entry(const ly_ctx *ctx, const DynamicSubscription &s) {
    lyd_node *top = nullptr, *entry = nullptr;
    if (lyd_new_path2(nullptr, ctx, entry_path(s.id).c_str(), nullptr, 0, LYD_ANYDATA_STRING, 0, &top, &entry) !=
        LY_SUCCESS)
        return nullptr;
    bool ok = true;
    auto leaf = [&](const char *rel, const std::string &v) {
        ok = ok && lyd_new_path(entry, nullptr, rel, v.c_str(), 0, nullptr) == LY_SUCCESS;
    };
    leaf("dynamic-subscriptions-state/id", std::to_string(s.id));
    leaf("dynamic-subscriptions-state/destination-address", s.destination_address);
    leaf("dynamic-subscriptions-state/destination-port", s.destination_port);
    leaf("dynamic-subscriptions-state/sample-interval", std::to_string(s.sample_interval_ms));
    leaf("dynamic-subscriptions-state/heartbeat-interval", std::to_string(s.heartbeat_interval_s));
    leaf("dynamic-subscriptions-state/protocol", s.protocol);
    leaf("dynamic-subscriptions-state/encoding", s.encoding);
    lyd_node *paths = nullptr;
    ok = ok && lyd_new_inner(entry, nullptr, "dynamic-subscriptions-sensor-paths", 0, &paths) == LY_SUCCESS;
    std::set<std::string> seen;
    for (const std::string &p : s.paths) {
        if (!seen.insert(p).second) continue;
        lyd_node *sp = nullptr, *state = nullptr;
        ok = ok && lyd_new_list(paths, nullptr, "dynamic-subscriptions-sensor-path", 0, &sp, p.c_str()) == LY_SUCCESS &&
             lyd_new_inner(sp, nullptr, "state", 0, &state) == LY_SUCCESS &&
             lyd_new_term(state, nullptr, "path", p.c_str(), 0, nullptr) == LY_SUCCESS;
    }
    if (ok) lyd_unlink_tree(entry);
    lyd_free_all(top);
    return ok ? entry : nullptr;
}

} // namespace

MaybeError Device::put_dynamic_subscription(const DynamicSubscription &s) {
    lyd_node *entry = build_entry(ctx_, s);
    if (!entry) return rpc_error(ErrTag::OpFailed, "", "cannot build the dynamic subscription's entry");
    const char *list_path = yangedge::kDynamicSubscriptionsPath;
    std::unique_lock<RwLock> g(data_mutex_);
    lyd_node *parent = nullptr;
    if (!priv_ || lyd_find_path(priv_, list_path, 0, &parent) != LY_SUCCESS) {
        lyd_node *top = nullptr;
        if (lyd_new_path(priv_, ctx_, list_path, nullptr, 0, &top) != LY_SUCCESS) top = nullptr;
        if (!priv_ && top) priv_ = top;
        if (!priv_ || lyd_find_path(priv_, list_path, 0, &parent) != LY_SUCCESS) {
            lyd_free_tree(entry);
            return rpc_error(ErrTag::OpFailed, "", "cannot build the dynamic subscriptions");
        }
    }
    lyd_node *old = nullptr;
    if (lyd_find_sibling_first(lyd_child(parent), entry, &old) == LY_SUCCESS) lyd_free_tree(old);
    if (lyd_insert_child(parent, entry) != LY_SUCCESS) {
        lyd_free_tree(entry);
        return rpc_error(ErrTag::OpFailed, "", "cannot add the dynamic subscription");
    }
    return std::nullopt;
}

void Device::remove_dynamic_subscription(uint64_t id) {
    std::string path = entry_path(id);
    std::unique_lock<RwLock> g(data_mutex_);
    lyd_node *n = nullptr;
    if (priv_ && lyd_find_path(priv_, path.c_str(), 0, &n) == LY_SUCCESS) lyd_free_tree(n);
}

uint64_t Device::next_dynamic_subscription_id() {
    std::shared_lock<RwLock> g(data_mutex_);
    uint64_t next = 1;
    lyd_node *list = nullptr;
    if (!priv_ || lyd_find_path(priv_, yangedge::kDynamicSubscriptionsPath, 0, &list) != LY_SUCCESS) return next;
    for (lyd_node *e = lyd_child(list); e; e = e->next) {
        if (!e->schema || std::strcmp(e->schema->name, "dynamic-subscription")) continue;
        lyd_node *key = lyd_child(e); // a list entry's keys come first
        if (key && key->schema && lysc_is_key(key->schema))
            next = std::max<uint64_t>(next, std::strtoull(lyd_get_value(key), nullptr, 10) + 1);
    }
    return next;
}

} // namespace octdev

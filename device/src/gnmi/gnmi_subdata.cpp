// Subscriptions' contents: plans, full and changed notifications.
#include "gnmi/gnmi_subdata.hpp"

#include "gnmi/gnmi_encode.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_server.hpp"
#include "gnmi/gnmi_status.hpp"

namespace octdev::gnmi {

namespace {

// The configuration-or-state side of a path, for TARGET_DEFINED: state when the node
// named (or, for a wildcard, its parent) is config false.
bool names_state(const ResolvedPath &p) {
    // Keeps the last element that resolved to a schema node. A path without one counts as
    // configuration, so TARGET_DEFINED makes it on-change.
    const lysc_node *s = nullptr;
    for (const Elem &e : p.elems)
        if (e.schema) s = e.schema;
    return s && (s->flags & LYS_CONFIG_R);
}

grpc::Status plan_entry(const ly_ctx *ctx, const ::gnmi::SubscriptionList &list, const ::gnmi::Subscription &sub,
                        Entry *e) {
    if (grpc::Status s = resolve_path(ctx, list.prefix(), sub.path(), &e->path); !s.ok()) return s;
    if (grpc::Status s = use_models(ctx, list.use_models(), &e->path); !s.ok()) return s;
    for (const Elem &el : e->path.elems)
        for (auto &[k, v] : el.keys) {
            if (v == "*") e->keys_wild = true;
            else e->key_values.push_back(v);
        }
    if (list.mode() != ::gnmi::SubscriptionList::STREAM) return grpc::Status::OK;
    switch (sub.mode()) {
    case ::gnmi::ON_CHANGE: e->on_change = true; break;
    case ::gnmi::SAMPLE: e->on_change = false; break;
    case ::gnmi::TARGET_DEFINED: e->on_change = !names_state(e->path); break;
    default: return invalid("unknown subscription mode " + std::to_string(sub.mode()));
    }
    if (sub.heartbeat_interval() && sub.heartbeat_interval() < Limits::kMinIntervalNs)
        return invalid("heartbeat_interval " + std::to_string(sub.heartbeat_interval()) + " ns is below the minimum " +
                       std::to_string(Limits::kMinIntervalNs) + " ns");
    e->heartbeat_ns = sub.heartbeat_interval();
    if (!e->on_change) {
        uint64_t ns = sub.sample_interval() ? sub.sample_interval() : Limits::kMinIntervalNs;
        if (ns < Limits::kMinIntervalNs)
            return invalid("sample_interval " + std::to_string(ns) + " ns is below the minimum " +
                           std::to_string(Limits::kMinIntervalNs) + " ns");
        e->sample_ns = ns;
        e->suppress = sub.suppress_redundant();
    }
    return grpc::Status::OK;
}

void flatten(const lyd_node *n, const std::pair<const std::string, Entry::Item> *parent, Entry::Items *out) {
    ::gnmi::Path whole;
    node_path(n, &whole);
    auto [pos, fresh] = out->try_emplace(path_string(whole));
    if (!fresh) return; // matches that overlap: the first holds it
    Entry::Item &it = pos->second;
    const ::gnmi::PathElem &own = whole.elem(whole.elem_size() - 1);
    it.name = own.name();
    std::map<std::string, std::string> keys(own.key().begin(), own.key().end());
    it.keys.assign(keys.begin(), keys.end());
    it.parent = parent;
    if (!parent) it.whole = std::make_unique<::gnmi::Path>(std::move(whole));
    it.leaf = n->schema && (n->schema->nodetype & LYD_NODE_TERM);
    it.holder = n->schema && lysc_is_np_cont(n->schema);
    if (it.leaf) it.value = node_json(n);
    if (!it.leaf)
        for (const lyd_node *c = lyd_child(n); c; c = c->next) flatten(c, &*pos, out);
}

void leaf_update(const Entry::Item &it, const lyd_node *leaf, const Entry &e, ::gnmi::Encoding enc,
                 ::gnmi::Notification *n) {
    auto *u = n->add_update();
    *u->mutable_path() = item_path(it);
    strip_prefix(e.path, u->mutable_path());
    if (enc == ::gnmi::PROTO && leaf) leaf_typed(leaf, u->mutable_val());
    else if (enc == ::gnmi::JSON) u->mutable_val()->set_json_val(it.value);
    else u->mutable_val()->set_json_ietf_val(it.value);
}

// Index of the leaves of the new data by path text, for typed values.
void leaf_index(const lyd_node *n, std::map<std::string, const lyd_node *> *out) {
    if (n->schema && (n->schema->nodetype & LYD_NODE_TERM)) {
        ::gnmi::Path p;
        node_path(n, &p);
        (*out)[path_string(p)] = n;
        return;
    }
    for (const lyd_node *c = lyd_child(n); c; c = c->next) leaf_index(c, out);
}

} // namespace

grpc::Status plan_subscription(const ly_ctx *ctx, const ::gnmi::SubscriptionList &list, Plan *plan) {
    *plan = Plan{};
    if (grpc::Status s = check_encoding(list.encoding()); !s.ok()) return s;
    if (list.mode() != ::gnmi::SubscriptionList::STREAM && list.mode() != ::gnmi::SubscriptionList::ONCE &&
        list.mode() != ::gnmi::SubscriptionList::POLL)
        return invalid("unknown subscription list mode " + std::to_string(list.mode()));
    if (list.has_qos()) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "qos marking is not supported");
    if (list.subscription().empty()) return invalid("a subscription list without subscriptions");
    plan->mode = list.mode();
    plan->encoding = list.encoding();
    plan->updates_only = list.updates_only();
    plan->target = list.prefix().target();
    plan->entries.reserve(size_t(list.subscription_size()));
    for (const auto &sub : list.subscription()) {
        Entry e;
        if (grpc::Status s = plan_entry(ctx, list, sub, &e); !s.ok()) return s;
        e.path.elems.shrink_to_fit();
        plan->entries.push_back(std::move(e));
    }
    return grpc::Status::OK;
}

void snapshot_read(Device &dev, const ResolvedPath &p, Snapshot *s, int64_t at_ns) {
    s->time_ns = at_ns ? at_ns : now_ns();
    s->status = read_path(dev, p, DataKind::All, &s->tree, &s->matches, s->time_ns);
}

grpc::Status entry_notify(Device &dev, Entry &e, ::gnmi::Encoding enc, bool full, Snapshot *snap,
                          ::gnmi::Notification *n, bool *any) {
    *any = false;
    Snapshot own;
    if (!snap) {
        snapshot_read(dev, e.path, &own);
        snap = &own;
    }
    n->set_timestamp(snap->time_ns);
    set_notification_prefix(e.path, n);
    if (!snap->status.ok()) return snap->status;
    if ((e.diffs() || (!full && e.primed)) && !snap->flat) {
        auto flat = std::make_shared<Entry::Items>();
        for (const lyd_node *m : snap->matches) flatten(m, nullptr, flat.get());
        snap->flat = std::move(flat);
    }
    if (full || !e.primed) {
        if (e.found) e.found->store(snap->matches.empty() ? 0 : 1);
        for (const lyd_node *m : snap->matches) encode_node(m, enc, e.path, n);
    } else {
        const Entry::Items &now = *snap->flat;
        const Entry::Items &last = *e.last;
        std::map<std::string, const lyd_node *> leaves;
        if (enc == ::gnmi::PROTO)
            for (const lyd_node *m : snap->matches) leaf_index(m, &leaves);
        for (auto &[key, it] : now) {
            if (!it.leaf) continue;
            auto old = last.find(key);
            if (old != last.end() && old->second.value == it.value) continue;
            auto l = leaves.find(key);
            leaf_update(it, l == leaves.end() ? nullptr : l->second, e, enc, n);
        }
        for (auto &[key, it] : last) {
            if (now.count(key) || it.holder) continue;
            // the topmost node that went: its parent is still there, or was a mere holder,
            // or it was a match
            // (holders between count for nothing: the first real node above decides)
            bool covered = false;
            for (auto *up = it.parent; up && !now.count(up->first); up = up->second.parent) {
                if (!up->second.holder) {
                    covered = true;
                    break;
                }
            }
            if (covered) continue;
            ::gnmi::Path *gone = n->add_delete_();
            *gone = item_path(it);
            strip_prefix(e.path, gone);
        }
    }
    if (e.diffs()) {
        e.last = snap->flat;
        e.primed = true;
    }
    *any = n->update_size() || n->delete__size();
    return grpc::Status::OK;
}

::gnmi::Path item_path(const Entry::Item &it) {
    std::vector<const Entry::Item *> chain;
    const Entry::Item *top = &it;
    for (; !top->whole && top->parent; top = &top->parent->second) chain.push_back(top);
    ::gnmi::Path p = top->whole ? *top->whole : ::gnmi::Path();
    for (size_t i = chain.size(); i-- > 0;) {
        auto *e = p.add_elem();
        e->set_name(chain[i]->name);
        for (auto &[k, v] : chain[i]->keys) (*e->mutable_key())[k] = v;
    }
    return p;
}

// Key values are pooled without the list they belong to, so equal keys of two lists cannot be told
// apart here.
std::set<std::string> diff_keys(const lyd_node *diff) {
    std::set<std::string> keys;
    for (const lyd_node *top = diff; top; top = top->next) {
        const lyd_node *n;
        LYD_TREE_DFS_BEGIN(top, n) {
            if (n->schema && lysc_is_key(n->schema)) keys.insert(lyd_get_value(n));
            LYD_TREE_DFS_END(top, n);
        }
    }
    return keys;
}

// Errs on the side of reading: without concrete keys it is true for every change, and a path with
// keys "eth0" and "7" needs both in the set. A false hit costs a read, and the comparison in
// entry_notify then finds nothing to send.
bool entry_concerned(const Entry &e, const std::set<std::string> &keys) {
    for (const std::string &v : e.key_values)
        if (!keys.count(v)) return false;
    return true;
}

} // namespace octdev::gnmi

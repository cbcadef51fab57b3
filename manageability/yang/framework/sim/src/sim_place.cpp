// Output placement: resolving keyless paths, keyed xpaths and stitches into
// real output nodes, under the list entries that the walk has bound.
//
// Output nodes are stable pooled objects (OutNode), each owning the
// yfw_datatree handle that callers get; children are indexed by tag (and list
// entries by their key values), so one add costs the length of its path.
// The contiguous child arrays of the output tree are laid out when the caller
// reads the output (layout()).
#include <algorithm>
#include <cstring>

#include "sim_internal.hpp"

namespace yfwsim {
namespace {

OutNode *alive(OutNode *n) {
    while (n && n->merged_into) n = n->merged_into;
    return n;
}

bool is_delete_op(uint32_t op) { return op == YFW_OP_DELETE || op == YFW_OP_REMOVE; }

// An operation arriving on a node: a later non-delete after a delete of this
// request turns the node into a replace (remove, then new content).
void apply_op(OutNode *n, uint32_t op) {
    if (n->deleting() && !is_delete_op(op)) op = YFW_OP_REPLACE;
    n->h.operation = op;
    n->h.flags |= YFW_NODE_HAS_OP;
}

using Comps = std::pmr::vector<std::string_view>;
using Schemas = std::pmr::vector<const SchemaNode *>;
using Keys = std::pmr::vector<std::string_view>;

Comps split(std::pmr::memory_resource *r, std::string_view p, size_t from) {
    Comps v(r);
    size_t i = from;
    while (i < p.size()) {
        size_t e = p.find('/', i);
        if (e == std::string_view::npos) e = p.size();
        v.push_back(p.substr(i, e - i));
        i = e + 1;
    }
    return v;
}

OutNode *deleting_at_or_above(OutNode *n) {
    for (; n && n->parent; n = n->parent)
        if (n->deleting()) return n;
    return nullptr;
}

std::pmr::string make_keyid(std::pmr::memory_resource *r, std::string_view tag,
                            const Keys &vals) {
    std::pmr::string k(r);
    k.append(tag);
    for (std::string_view v : vals) {
        k += '\x1f';
        k.append(v);
    }
    return k;
}

} // namespace

// ---------------------------------------------------------------------------
// Keys and merging of list entries.
namespace {

struct Placer {
    Request::Impl &im;
    std::string note;

    // Key values of an entry from its key leaves; false when one is missing.
    bool entry_keys(OutNode *e, Keys *vals) {
        vals->clear();
        if (!e->is_entry()) return false;
        for (const std::string &k : e->schema->list->keys) {
            auto it = e->named.find(k);
            if (it == e->named.end()) return false;
            OutNode *kl = alive(it->second);
            if (!(kl->h.flags & YFW_NODE_HAS_VALUE) || !kl->h.value) return false;
            vals->push_back(kl->h.value);
        }
        return !vals->empty();
    }

    void reparent(OutNode *to, OutNode *c) {
        c->parent = to;
        to->kids.push_back(c);
        if (c->is_entry()) {
            c->ordinal = ++to->ordinals[std::string_view(c->h.tag)];
            if (!c->keyid.empty()) to->keyed.emplace(c->keyid, c);
        } else {
            to->named.emplace(std::string_view(c->h.tag), c);
        }
    }

    // Moves the content of `from` (a dead duplicate) into `to`.
    void merge(OutNode *from, OutNode *to) {
        if (from->h.flags & YFW_NODE_HAS_OP) apply_op(to, from->h.operation);
        else if (to->deleting()) apply_op(to, YFW_OP_MERGE);
        if ((from->h.flags & YFW_NODE_HAS_VALUE) && from->h.value &&
            (!(to->h.flags & YFW_NODE_HAS_VALUE) || !to->h.is_key)) {
            to->h.value = from->h.value;
            to->h.flags |= YFW_NODE_HAS_VALUE;
        }
        from->dead = true;
        from->merged_into = to;
        im.rebind(from, to);
        for (OutNode *c : from->kids) {
            if (c->dead) continue;
            if (c->is_entry()) {
                auto it = c->keyid.empty() ? to->keyed.end() : to->keyed.find(c->keyid);
                if (it != to->keyed.end()) merge(c, it->second);
                else reparent(to, c);
            } else {
                auto it = to->named.find(std::string_view(c->h.tag));
                if (it != to->named.end()) merge(c, alive(it->second));
                else reparent(to, c);
            }
        }
        im.dirty = true;
    }

    // Re-indexes an entry after one of its key leaves changed; an entry whose
    // keys now equal a sibling's is merged into that sibling, which is returned.
    OutNode *rekey(OutNode *e) {
        Keys vals(&im.pool);
        OutNode *p = e->parent;
        if (!p || !entry_keys(e, &vals)) {
            if (p && !e->keyid.empty()) {
                p->keyed.erase(e->keyid);
                e->keyid.clear();
            }
            return e;
        }
        std::pmr::string id = make_keyid(&im.pool, e->h.tag, vals);
        if (id == e->keyid) return e;
        if (!e->keyid.empty()) p->keyed.erase(e->keyid);
        e->keyid = id;
        auto it = p->keyed.find(id);
        if (it != p->keyed.end() && it->second != e) {
            OutNode *into = it->second;
            note += "entry merged into the existing " + im.location(into) + "; ";
            e->keyid.clear();
            merge(e, into);
            return into;
        }
        p->keyed.emplace(e->keyid, e);
        return e;
    }

    // Entry of `tag` under `parent` with the given key values; created with its key leaves when missing.
    OutNode *keyed_entry(OutNode *parent, std::string_view tag, const SchemaNode *s, const char *ns,
                         const Keys &vals, bool *existed) {
        std::pmr::string id = make_keyid(&im.pool, tag, vals);
        auto it = parent->keyed.find(id);
        if (it != parent->keyed.end()) {
            if (existed) *existed = true;
            return alive(it->second);
        }
        if (existed) *existed = false;
        OutNode *e = im.new_node(parent, tag, ns, s);
        for (size_t i = 0; i < vals.size(); ++i) {
            OutNode *k = im.new_node(e, s->list->keys[i], ns, nullptr);
            k->h.value = im.keep(vals[i]);
            k->h.flags |= YFW_NODE_HAS_VALUE;
            k->h.is_key = 1;
        }
        e->keyid = id;
        parent->keyed.emplace(e->keyid, e);
        return e;
    }

    // Children of an entered input entry: its own, or when detached the arrays
    // pushed on the interim-tree stack after it was entered.
    std::pmr::vector<const yfw_datatree *> entry_kids(const Position &p) {
        std::pmr::vector<const yfw_datatree *> kids(&im.pool);
        const yfw_datatree *n = p.node;
        if ((n->flags & YFW_NODE_HAS_SUBTREES) && n->subtrees) {
            for (uint32_t i = 0; i < n->subtree_count; ++i) kids.push_back(&n->subtrees[i]);
        } else {
            for (auto t = im.itree.rbegin(); t != im.itree.rend() && t->seq >= p.seq; ++t)
                for (uint32_t i = 0; t->e.subtrees && i < t->e.count; ++i) kids.push_back(&t->e.subtrees[i]);
        }
        return kids;
    }

    // Key values for an entry of `list` from the input entry paired with it: the innermost
    // entered entry of a list paired with `list`, its marked key leaves named as the keys of
    // its own list, in order. Never from an entry of another list (an ancestor's keys would
    // invent an entry). False, with the reason, when there is no such entry or a key is missing.
    bool paired_keys(const SchemaNode *list, Keys *vals, std::string *why) {
        vals->clear();
        const auto &keys = list->list->keys;
        if (keys.empty()) {
            *why = "the list has no keys";
            return false;
        }
        for (auto it = im.hier.rbegin(); it != im.hier.rend(); ++it) {
            const SchemaNode *in = it->kind == 2 ? it->entry_list : nullptr;
            if (!in || std::find(list->partners.begin(), list->partners.end(), in) == list->partners.end()) continue;
            const auto &in_keys = in->list->keys;
            if (in_keys.size() != keys.size()) {
                *why = "its paired entry " + node_label(it->node) + " of " + in->path + " has no keys for it";
                return false;
            }
            for (const std::string &k : in_keys) {
                const yfw_datatree *c = im.entry_child(*it, k);
                if (!c || !c->is_key || !(c->flags & YFW_NODE_HAS_VALUE) || !c->value) {
                    *why = "its paired entry " + node_label(it->node) + " of " + in->path + " has no valued marked key " + k;
                    return false;
                }
                vals->push_back(c->value);
            }
            return true;
        }
        *why = "no entry of a list paired with it is entered";
        return false;
    }

    // The entry that an add with list flag 1 creates, bound to the current walk
    // position: keyed at once from the entered input entry's marked keys where they
    // fit the list (an existing entry with those keys is taken), else keyless.
    OutNode *new_entry(OutNode *parent, std::string_view tag, const SchemaNode *s, const char *ns, bool *existed) {
        Keys vals(&im.pool);
        OutNode *e;
        *existed = false;
        std::string why;
        if (paired_keys(s, &vals, &why)) {
            e = keyed_entry(parent, tag, s, ns, vals, existed);
            if (im.journal_on)
                note += std::string(*existed ? "existing" : "new") + " entry " + im.location(e) +
                        ", keyed from its paired input entry, bound to the walk position " +
                        node_label(im.top().node) + "; ";
        } else {
            e = im.new_node(parent, tag, ns, s);
            if (im.journal_on)
                note += "new keyless entry (" + why + ") bound to the walk position " + node_label(im.top().node) + "; ";
        }
        im.bind(im.top(), s, e);
        return e;
    }

    struct Resolved {
        ymap_status status = 0;
        OutNode *node = nullptr;
    };

    // Resolves comps[0..end) from the document: the deepest list component with a
    // binding fixes the entry (and with it everything above); list components below
    // it without a binding take the entry keyed by the marked keys of the walk.
    // `key_exempt`: the last component may be a key leaf of a deleted entry.
    Resolved resolve(const Comps &comps, const Schemas &sch,
                     size_t end, const char *ns, bool key_exempt) {
        Resolved r;
        OutNode *cur = im.doc;
        size_t i0 = 0;
        for (size_t i = end; i-- > 0;) {
            if (!sch[i] || !sch[i]->list) continue;
            if (OutNode *b = alive(im.bound(sch[i]))) {
                cur = b;
                i0 = i + 1;
                break;
            }
        }
        // Entries of unbound lists below the start: known before anything is created.
        std::pmr::vector<Keys> keys(end, Keys(&im.pool), &im.pool);
        for (size_t i = i0; i < end; ++i) {
            if (!sch[i] || !sch[i]->list) continue;
            std::string why;
            if (!paired_keys(sch[i], &keys[i], &why)) {
                note += "no entry of " + sch[i]->path + " is bound to the walk and " + why;
                r.status = ERR_NO_ENTRY;
                return r;
            }
        }
        OutNode *del = deleting_at_or_above(cur);
        for (size_t i = i0; i < end; ++i) {
            std::string_view name = comps[i];
            if (del) {
                bool exempt = key_exempt && i + 1 == end && del == cur && cur->is_entry() && cur->schema->is_key(name);
                if (!exempt) {
                    note += "below " + im.location(del) + ", which this request deletes";
                    r.status = STATUS_SKIP;
                    return r;
                }
            }
            OutNode *next;
            if (sch[i] && sch[i]->list) {
                next = keyed_entry(cur, name, sch[i], ns, keys[i], nullptr);
            } else {
                auto it = cur->named.find(name);
                next = it != cur->named.end() ? alive(it->second) : im.new_node(cur, name, ns, sch[i]);
            }
            if (next->deleting() && !del) del = next;
            cur = next;
        }
        r.node = cur;
        return r;
    }
};

} // namespace

std::string Request::Impl::location(const OutNode *n) const {
    std::vector<const OutNode *> chain;
    for (; n && n->parent; n = n->parent) chain.push_back(n);
    std::string o;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const OutNode *c = *it;
        o += "/";
        o += c->h.tag ? c->h.tag : "<null>";
        if (!c->is_entry()) continue;
        bool keyed = !c->keyid.empty();
        if (keyed) {
            for (const std::string &k : c->schema->list->keys) {
                auto kt = c->named.find(k);
                if (kt == c->named.end() || !kt->second->h.value) continue;
                o += "[" + k + "=" + quote_literal(kt->second->h.value) + "]";
            }
        } else {
            o += "[#" + std::to_string(c->ordinal) + "]";
        }
    }
    return o;
}

ymap_status Request::Impl::add_path(yfw_datatree *parent, const char *path, const char *ns, const char *value,
                                    const yfw_datatree *op_node, yfw_datatree **created, uint32_t list_flag,
                                    uint32_t marker, const char *service) {
    Placer pl{*this, {}};
    std::optional<uint32_t> copied_op;
    if (created) *created = nullptr;
    Script *act = path ? script(service, path, {}, false) : nullptr;
    // Records the call (only with the journal on, so that a benchmark allocates nothing here).
    auto done = [&](ymap_status s, OutNode *target) {
        if (journal_on) {
            Add rec{service, path ? path : "", ns ? ns : "", value ? std::optional<std::string>(value) : std::nullopt,
                    op_node, copied_op, list_flag, marker, s, target ? location(target) : std::string()};
            std::string args = "path=" + qstr(path) + " ns=" + qstr(ns) + " value=" + qstr(value) +
                               " op_node=" + node_label(op_node) + " list_flag=" + std::to_string(list_flag) +
                               " marker=" + std::to_string(marker);
            std::string n = pl.note;
            if (target) n = (n.empty() ? "" : n + "; ") + "placed " + rec.placed;
            call(service, std::move(args), s, std::move(n));
            adds.push_back(std::move(rec));
        }
        if (act) {
            itree.push_back({{act->itree, act->itree_count, act->itree_cb}, ++seq});
            call("scripted interim-tree push", "count=" + std::to_string(act->itree_count), 0);
        }
        return s;
    };
    // A read places nothing it cannot key: the add is dropped, the read goes on.
    auto dropped = [&] {
        if (journal_on) pl.note += "; dropped: a read places no entry whose key it would have to invent";
        return done(0, nullptr);
    };
    if (!path || !*path || !parent) {
        pl.note = "null parent or path";
        return done(ERR_ARG, nullptr);
    }
    if (Script *sc = script(service, path)) {
        pl.note = "scripted answer";
        return done(sc->status, nullptr);
    }
    if (list_flag > 1) {
        pl.note = "list flag is 0 or 1";
        return done(ERR_ARG, nullptr);
    }
    OutNode *pn = alive(node_of(parent));
    std::string_view p(path);
    const bool relative = p[0] != '/';
    if (relative && !pn) {
        // A child of a node of the request's input tree (the key leaf a read adds to a request entry).
        if (!input || !input->owns(parent)) {
            pl.note = "parent " + node_label(parent) + " is neither an output node nor a node of the input tree";
            return done(ERR_ARG, nullptr);
        }
        if (p.find('/') != std::string_view::npos || list_flag) {
            pl.note = "a path under an input node is one child name";
            return done(ERR_PATH, nullptr);
        }
        yfw_datatree *c = input->append_child(parent, path, ns);
        if (value) {
            c->value = input->keep(value);
            c->flags |= YFW_NODE_HAS_VALUE;
        }
        if (op_node && (op_node->flags & YFW_NODE_HAS_OP)) {
            c->operation = op_node->operation;
            c->flags |= YFW_NODE_HAS_OP;
            copied_op = op_node->operation;
        }
        if (created) *created = c;
        pl.note = "input child " + node_label(c) + " of " + node_label(parent);
        return done(0, nullptr);
    }
    if (!pn) {
        pl.note = "parent is not a node of this request's output tree";
        return done(ERR_ARG, nullptr);
    }
    Comps comps = split(&pool, p, relative ? 0 : 1);
    for (std::string_view c : comps)
        if (c.empty() || c.find_first_of("[]") != std::string_view::npos) {
            pl.note = "not a keyless schema path";
            return done(ERR_PATH, nullptr);
        }
    if (comps.empty()) {
        pl.note = "empty path";
        return done(ERR_PATH, nullptr);
    }
    auto model = ns ? model_by_ns(ns) : std::nullopt;
    const char *kns = intern_ns(ns);
    Schemas sch(comps.size(), nullptr, &pool);
    const SchemaNode *s = relative ? pn->schema : (model ? schema_root(*model) : nullptr);
    for (size_t i = 0; i < comps.size(); ++i) {
        s = s ? s->child(comps[i]) : nullptr;
        sch[i] = s;
    }
    const size_t last = comps.size() - 1;
    if (list_flag == 1 && !(sch[last] && sch[last]->list)) {
        pl.note = "list flag 1, but " + std::string(path) + " is not a list of the model of " + qstr(ns);
        return done(ERR_PATH, nullptr);
    }
    OutNode *target = nullptr;
    bool existing = false; // list flag 1 named an entry that exists already (equal keys)
    if (relative) {
        // Under an output node: containers and leaves only, entries only through list flag 1.
        OutNode *cur = pn;
        for (size_t i = 0; i < comps.size(); ++i) {
            if (OutNode *d = deleting_at_or_above(cur)) {
                pl.note = "below " + location(d) + ", which this request deletes";
                return done(STATUS_SKIP, nullptr);
            }
            if (sch[i] && sch[i]->list) {
                if (i == last && list_flag == 1) {
                    cur = pl.new_entry(cur, comps[i], sch[i], kns, &existing);
                    break;
                }
                pl.note = "relative path crosses the list " + sch[i]->path;
                return done(ERR_NO_ENTRY, nullptr);
            }
            auto it = cur->named.find(comps[i]);
            cur = it != cur->named.end() ? alive(it->second) : new_node(cur, comps[i], kns, sch[i]);
        }
        target = cur;
    } else if (list_flag == 1) {
        Placer::Resolved r = pl.resolve(comps, sch, last, kns, false);
        if (r.status == ERR_NO_ENTRY && is_read()) return dropped();
        if (r.status) return done(r.status, nullptr);
        if (OutNode *d = deleting_at_or_above(r.node)) {
            pl.note = "below " + location(d) + ", which this request deletes";
            return done(STATUS_SKIP, nullptr);
        }
        target = pl.new_entry(r.node, comps[last], sch[last], kns, &existing);
    } else {
        Placer::Resolved r = pl.resolve(comps, sch, comps.size(), kns, true);
        if (r.status == ERR_NO_ENTRY && is_read()) return dropped();
        if (r.status) return done(r.status, nullptr);
        target = r.node;
    }
    // The target: value, operation, and for key leaves the entry's identity.
    const bool key_leaf = target->parent && target->parent->is_entry() && target->parent->schema->is_key(target->h.tag);
    const bool in_deleted_entry = key_leaf && target->parent->deleting();
    if (value) {
        bool changed = !(target->h.flags & YFW_NODE_HAS_VALUE) || !target->h.value || std::strcmp(target->h.value, value);
        if (changed) {
            target->h.value = keep(value);
            target->h.flags |= YFW_NODE_HAS_VALUE;
            dirty = true;
        }
        if (key_leaf && changed) {
            std::string_view tag = target->h.tag;
            OutNode *e = pl.rekey(target->parent);
            if (e != target->parent) {
                auto it = e->named.find(tag);
                target = it != e->named.end() ? alive(it->second) : e;
            }
        }
    }
    if (!in_deleted_entry) {
        if (op_node && (op_node->flags & YFW_NODE_HAS_OP)) {
            apply_op(target, op_node->operation);
            copied_op = target->h.operation;
            dirty = true;
        } else if (target->deleting() && (list_flag == 0 || existing)) {
            apply_op(target, YFW_OP_MERGE);
            copied_op = target->h.operation;
            if (journal_on) pl.note += "re-added after its delete: now a replace; ";
        }
    }
    if (created) *created = &target->h;
    dirty = true;
    return done(0, target);
}

// ---------------------------------------------------------------------------
// Keyed xpaths (xpath operations and stitches).
ymap_status Request::Impl::xpath_resolve(yfw_xpath_op *op, bool stitch, std::string *note) {
    Placer pl{*this, {}};
    auto bounded = [](const char *f, size_t n) -> std::optional<std::string_view> {
        size_t l = strnlen(f, n);
        if (l == n) return std::nullopt;
        return std::string_view(f, l);
    };
    auto x = bounded(op->xpath, sizeof op->xpath);
    auto nsv = bounded(op->ns, sizeof op->ns);
    auto lp = bounded(op->list_path, sizeof op->list_path);
    if (!x || !nsv || !lp) {
        *note = "an unterminated text field in the record";
        return ERR_PATH;
    }
    OutNode *root = alive(node_of(op->root));
    if (!root) {
        *note = "root is not a node of this request's output tree";
        return ERR_ARG;
    }
    std::vector<XComp> comps;
    std::string err;
    if (!parse_xpath(*x, &comps, &err)) {
        *note = err;
        return ERR_PATH;
    }
    std::string ns(*nsv);
    auto model = model_by_ns(ns);
    const char *kns = intern_ns(ns.c_str());
    // Validate against the schema before creating anything.
    Schemas sch(comps.size(), nullptr, &pool);
    std::pmr::vector<Keys> vals(comps.size(), Keys(&pool), &pool);
    const SchemaNode *s = root == doc ? (model ? schema_root(*model) : nullptr) : root->schema;
    for (size_t i = 0; i < comps.size(); ++i) {
        const XComp &c = comps[i];
        s = s ? s->child(c.name) : nullptr;
        sch[i] = s;
        if (c.position) {
            *note = "positional predicate in " + std::string(*x);
            return ERR_PATH;
        }
        if (s && s->list) {
            const auto &keys = s->list->keys;
            if (c.keys.size() != keys.size()) {
                *note = "component " + c.name + " names " + std::to_string(c.keys.size()) + " key(s), its list has " +
                        std::to_string(keys.size());
                return ERR_PATH;
            }
            for (const std::string &k : keys) {
                const XKey *hit = nullptr;
                for (const XKey &xk : c.keys)
                    if (xk.name == k) hit = &xk;
                if (!hit) {
                    *note = "component " + c.name + " does not name its key " + k;
                    return ERR_PATH;
                }
                vals[i].push_back(hit->value);
            }
        } else if (!c.keys.empty()) {
            *note = "component " + c.name + " has keys but is not a list of the model of " + qstr(kns);
            return ERR_PATH;
        }
    }
    const SchemaNode *want = nullptr;
    if (stitch && !lp->empty()) {
        want = model ? schema_at(*model, *lp) : nullptr;
        if (!want || !want->list) {
            *note = "list path " + std::string(*lp) + " is not a list of the model of " + qstr(kns);
            return ERR_PATH;
        }
        if (want != sch.back()) {
            *note = "the xpath names " + (sch.back() ? sch.back()->path : std::string("an unknown node")) +
                    ", not the list path " + std::string(*lp);
            return ERR_PATH;
        }
    }
    Position *entered = stitch ? innermost_entry() : nullptr;
    if (stitch && !entered) {
        *note = "no list entry is entered in the node hierarchy";
        return ERR_NO_ENTRY;
    }
    if (stitch && !(sch.back() && sch.back()->list)) {
        *note = "the xpath does not name a list entry";
        return ERR_PATH;
    }
    OutNode *cur = root;
    OutNode *del = deleting_at_or_above(cur);
    bool existed = true;
    for (size_t i = 0; i < comps.size(); ++i) {
        if (del) {
            *note = "below " + location(del) + ", which this request deletes";
            return STATUS_SKIP;
        }
        if (sch[i] && sch[i]->list) {
            bool e = false;
            cur = pl.keyed_entry(cur, comps[i].name, sch[i], kns, vals[i], &e);
            existed = e;
        } else {
            auto it = cur->named.find(comps[i].name);
            existed = it != cur->named.end();
            cur = existed ? alive(it->second) : new_node(cur, comps[i].name, kns, sch[i]);
        }
        if (cur->deleting()) del = cur;
    }
    op->result = &cur->h;
    if (journal_on) *note = pl.note + (existed ? "found " : "created ") + location(cur);
    if (stitch) {
        bind(*entered, sch.back(), cur);
        if (journal_on) *note += "; bound to the entered entry " + node_label(entered->node);
        return 0;
    }
    return existed ? STATUS_EXISTS : 0;
}

ymap_status Request::Impl::auto_stitch(const yfw_datatree *in, const char *ns, const std::string &path,
                                       std::string *note) {
    Placer pl{*this, {}};
    Comps comps = split(&pool, path, path.size() && path[0] == '/' ? 1 : 0);
    if (comps.empty()) {
        *note = "empty path";
        return ERR_PATH;
    }
    for (std::string_view c : comps)
        if (c.empty() || c.find_first_of("[]") != std::string_view::npos) {
            *note = "not a keyless schema path";
            return ERR_PATH;
        }
    auto model = model_by_ns(ns);
    Schemas sch(comps.size(), nullptr, &pool);
    const SchemaNode *s = model ? schema_root(*model) : nullptr;
    for (size_t i = 0; i < comps.size(); ++i) sch[i] = s = s ? s->child(comps[i]) : nullptr;
    const SchemaNode *list = sch.back();
    if (!list || !list->list || list->list->keys.empty()) {
        *note = path + " is not a keyed list of the model of " + qstr(ns);
        return ERR_PATH;
    }
    Keys vals(&pool);
    if ((in->flags & YFW_NODE_HAS_SUBTREES) && in->subtrees)
        for (uint32_t i = 0; i < in->subtree_count; ++i) {
            const yfw_datatree &c = in->subtrees[i];
            if (!c.is_key) continue;
            if (!(c.flags & YFW_NODE_HAS_VALUE) || !c.value) {
                *note = "marked key " + node_label(&c) + " has no value";
                return ERR_NO_ENTRY;
            }
            vals.push_back(c.value);
        }
    if (vals.size() != list->list->keys.size()) {
        *note = "the input entry has " + std::to_string(vals.size()) + " marked key(s), " + list->path + " has " +
                std::to_string(list->list->keys.size());
        return ERR_NO_ENTRY;
    }
    Position *entered = innermost_entry();
    if (!entered) {
        *note = "no list entry is entered in the node hierarchy";
        return ERR_NO_ENTRY;
    }
    const char *kns = intern_ns(ns);
    Placer::Resolved r = pl.resolve(comps, sch, comps.size() - 1, kns, false);
    if (r.status) {
        *note = pl.note;
        return r.status;
    }
    if (OutNode *d = deleting_at_or_above(r.node)) {
        *note = "below " + location(d) + ", which this request deletes";
        return STATUS_SKIP;
    }
    bool existed = false;
    OutNode *e = pl.keyed_entry(r.node, comps.back(), list, kns, vals, &existed);
    bind(*entered, list, e);
    if (journal_on)
        *note = pl.note + (existed ? "found " : "created ") + location(e) + "; bound to the entered entry " +
                node_label(entered->node);
    return 0;
}

// ---------------------------------------------------------------------------
// Layout of the contiguous output tree.
namespace {

uint32_t alive_kids(const OutNode *n) {
    uint32_t c = 0;
    for (const OutNode *k : n->kids)
        if (!k->dead) ++c;
    return c;
}

void lay(Tree &t, yfw_datatree &d, const OutNode *n) {
    d = n->h;
    d.subtrees = nullptr;
    d.subtree_count = 0;
    d.flags &= ~static_cast<uint32_t>(YFW_NODE_HAS_SUBTREES);
    uint32_t c = alive_kids(n);
    if (!c) return;
    yfw_datatree *arr = TreeWriter::alloc(t, c);
    uint32_t i = 0;
    for (const OutNode *k : n->kids)
        if (!k->dead) lay(t, arr[i++], k);
    d.subtrees = arr;
    d.subtree_count = c;
    d.flags |= YFW_NODE_HAS_SUBTREES;
}

} // namespace

void Request::Impl::layout() {
    if (!dirty) return;
    Tree t;
    uint32_t c = alive_kids(doc);
    yfw_datatree *arr = TreeWriter::alloc(t, c);
    uint32_t i = 0;
    std::optional<Model> m;
    for (const OutNode *k : doc->kids) {
        if (k->dead) continue;
        if (!m) m = model_of_node_ns(k->h.ns);
        lay(t, arr[i++], k);
    }
    TreeWriter::set_top(t, arr, c, m);
    laid_out = std::move(t);
    dirty = false;
}

} // namespace yfwsim

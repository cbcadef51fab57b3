// Output placement: resolving keyless paths, keyed xpaths and stitches into
// real output nodes, under the list entries that the walk has bound.
//
// Output nodes live in the request's arena, linked to parent and children;
// list entries are found by key values in one index of the request, other
// children by tag, so one add costs the length of its path. The contiguous
// child arrays of the output tree are laid out when the caller reads the
// output (layout()), each array once.
#include <algorithm>
#include <cstring>

#include "sim_internal.hpp"

namespace yfwsim {
namespace {

OutNode *alive(OutNode *n) {
    while (n && n->dead) n = n->first; // the survivor of a merge
    return n;
}

bool is_delete_op(uint32_t op) { return op == YFW_OP_DELETE || op == YFW_OP_REMOVE; }

// An operation arriving on a node: a later non-delete after a delete of this
// request turns the node into a replace (remove, then new content).
void apply_op(OutNode *n, uint32_t op) {
    if (n->deleting() && !is_delete_op(op)) op = YFW_OP_REPLACE;
    n->operation = op;
    n->flags |= YFW_NODE_HAS_OP;
}

// The child that is not a list entry, by tag.
OutNode *named_child(const OutNode *n, std::string_view tag, const char *stable) {
    for (OutNode *c = n->named; c; c = c->next_named)
        if ((stable && c->tag == stable) || c->has_tag(tag)) return c;
    return nullptr;
}

OutNode *deleting_at_or_above(OutNode *n) {
    for (; n && n->parent; n = n->parent)
        if (n->deleting()) return n;
    return nullptr;
}

// Key values of an entry from its key leaves; false when one is missing.
bool entry_keys(const OutNode *e, Keys *vals) {
    vals->clear();
    if (!e->is_entry()) return false;
    for (const std::string &k : e->schema->list->keys) {
        OutNode *kl = named_child(e, k, nullptr);
        kl = alive(kl);
        if (!kl || !(kl->flags & YFW_NODE_HAS_VALUE) || !kl->value) return false;
        if (!vals->push(kl->value)) return false;
    }
    return !vals->empty();
}

} // namespace

// ---------------------------------------------------------------------------
// Index of list entries by (parent, tag, key values).
uint32_t KeyIndex::hash(const OutNode *parent, const char *tag, const Keys &vals) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ reinterpret_cast<uintptr_t>(parent);
    auto mix = [&h](std::string_view s) {
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        uint64_t w = s.size();
        for (; i < s.size(); ++i) w = (w << 8) | static_cast<unsigned char>(s[i]);
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
    };
    mix(tag ? tag : "");
    for (uint32_t i = 0; i < vals.n; ++i) mix(vals.v(i));
    return static_cast<uint32_t>(h ^ (h >> 32)) | 1u;
}

namespace {
// The slots of the last request of this thread, and the size it ended with.
struct KeptSlots {
    std::vector<KeyIndex::Slot> slots;
    size_t size = 64;
    bool gone = false; // the thread is ending: nothing more is kept
    ~KeptSlots() { gone = true; }
};
thread_local KeptSlots t_slots;
constexpr size_t k_kept_slots_max = size_t(4) << 20; // slots (64 MiB)
} // namespace

void release_kept_slots() {
    KeptSlots &k = t_slots;
    std::vector<KeyIndex::Slot>().swap(k.slots);
    k.size = 64;
}

KeyIndex::KeyIndex() {
    KeptSlots &k = t_slots;
    if (k_keep_memory && !k.gone) slots_.swap(k.slots);
    size_ = k.gone ? 64 : k.size;
    if (slots_.size() < size_) slots_.assign(size_, Slot{nullptr, 0});
    else std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size_), Slot{nullptr, 0});
}

KeyIndex::~KeyIndex() {
    KeptSlots &k = t_slots;
    if (k.gone) return;
    // The next request starts at the size this one needed (not at a larger one it was given).
    size_t need = 64;
    while (need < (peak_ + 1) * 2) need *= 2;
    k.size = need;
    if (k_keep_memory && slots_.size() <= k_kept_slots_max && slots_.size() > k.slots.size()) k.slots.swap(slots_);
}

OutNode *KeyIndex::find(const OutNode *parent, const char *tag, const Keys &vals, uint32_t h,
                        bool (*keys_of)(const OutNode *, Keys *)) const {
    const size_t mask = size_ - 1;
    Keys have;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (!s.e) return nullptr;
        if (s.h != h) continue;
        OutNode *e = s.e;
        if (e->parent != parent || !e->has_tag(tag ? tag : "")) continue;
        if (!keys_of(e, &have) || have.n != vals.n) continue;
        bool eq = true;
        for (uint32_t k = 0; k < vals.n && eq; ++k) eq = have.v(k) == vals.v(k);
        if (eq) return e;
    }
}

void KeyIndex::grow() {
    std::vector<Slot> live;
    live.reserve(used_);
    for (size_t i = 0; i < size_; ++i)
        if (slots_[i].e) live.push_back(slots_[i]);
    size_ *= 2;
    if (slots_.size() < size_) slots_.assign(size_, Slot{nullptr, 0});
    else std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size_), Slot{nullptr, 0});
    for (const Slot &s : live) place(s.e, s.h);
}

void KeyIndex::place(OutNode *e, uint32_t h) {
    const size_t mask = size_ - 1;
    size_t i = h & mask;
    while (slots_[i].e) i = (i + 1) & mask;
    slots_[i] = {e, h};
}

void KeyIndex::insert(OutNode *e, uint32_t h) {
    if ((used_ + 1) * 2 > size_) grow();
    place(e, h);
    e->keyhash = h;
    e->indexed = true;
    if (++used_ > peak_) peak_ = used_;
}

void KeyIndex::erase(OutNode *e) {
    if (!e->indexed) return;
    const size_t mask = size_ - 1;
    size_t i = e->keyhash & mask;
    while (slots_[i].e && slots_[i].e != e) i = (i + 1) & mask;
    if (!slots_[i].e) return;
    slots_[i] = {nullptr, 0};
    e->indexed = false;
    --used_;
    // Backward shift: entries after the hole move up when their home lies at or before it.
    for (size_t j = (i + 1) & mask; slots_[j].e; j = (j + 1) & mask) {
        const size_t home = slots_[j].h & mask;
        const bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            slots_[i] = slots_[j];
            slots_[j] = {nullptr, 0};
            i = j;
        }
    }
}

// ---------------------------------------------------------------------------
// Keys and merging of list entries.
namespace {

struct Placer {
    Request::Impl &im;
    std::string note;
    bool noting() const { return im.journal_on; }

    void index(OutNode *e, const Keys &vals) { im.index.insert(e, KeyIndex::hash(e->parent, e->tag, vals)); }

    OutNode *indexed_entry(const OutNode *parent, const char *tag, const Keys &vals) const {
        return im.index.find(parent, tag, vals, KeyIndex::hash(parent, tag, vals), entry_keys);
    }

    void link(OutNode *to, OutNode *c) {
        c->parent = to;
        c->next = to->first;
        to->first = c;
        if (!c->is_entry()) {
            c->next_named = to->named;
            to->named = c;
        }
    }

    // Moves the content of `from` (a dead duplicate) into `to`.
    void merge(OutNode *from, OutNode *to) {
        if (from->flags & YFW_NODE_HAS_OP) apply_op(to, from->operation);
        else if (to->deleting()) apply_op(to, YFW_OP_MERGE);
        if ((from->flags & YFW_NODE_HAS_VALUE) && from->value && (!(to->flags & YFW_NODE_HAS_VALUE) || !to->is_key)) {
            to->value = from->value;
            to->flags |= YFW_NODE_HAS_VALUE;
        }
        im.index.erase(from);
        ++im.epoch;
        // The children, oldest first, so that they keep their order under `to`.
        OutNode *c = nullptr;
        for (OutNode *k = from->first; k;) {
            OutNode *next = k->next;
            k->next = c;
            c = k;
            k = next;
        }
        from->named = nullptr;
        from->dead = true;
        --im.live;
        from->first = to;
        im.rebind(from, to);
        im.sync(to);
        im.sync(from);
        while (c) {
            OutNode *next = c->next;
            if (!c->dead) {
                Keys vals;
                OutNode *twin = nullptr;
                if (c->is_entry()) {
                    if (c->indexed && entry_keys(c, &vals)) twin = indexed_entry(to, c->tag, vals);
                } else {
                    twin = alive(named_child(to, c->tag, c->tag));
                }
                if (twin) {
                    merge(c, twin);
                } else {
                    const bool was_indexed = c->indexed;
                    im.index.erase(c);
                    link(to, c);
                    if (was_indexed && entry_keys(c, &vals)) index(c, vals);
                }
            }
            c = next;
        }
        im.dirty = true;
    }

    // Re-indexes an entry after one of its key leaves changed; an entry whose
    // keys now equal a sibling's is merged into that sibling, which is returned.
    OutNode *rekey(OutNode *e) {
        ++im.epoch;
        Keys vals;
        OutNode *p = e->parent;
        im.index.erase(e);
        if (!p || !entry_keys(e, &vals)) return e;
        OutNode *into = indexed_entry(p, e->tag, vals);
        if (into && into != e) {
            if (noting()) note += "entry merged into the existing " + im.location(into) + "; ";
            merge(e, into);
            return into;
        }
        index(e, vals);
        return e;
    }

    // Entry of `tag` under `parent` with the given key values; created with its key leaves when missing.
    OutNode *keyed_entry(OutNode *parent, const SchemaNode *s, const char *ns, const Keys &vals, bool *existed) {
        const char *tag = s->name.c_str();
        const uint32_t h = KeyIndex::hash(parent, tag, vals);
        if (OutNode *e = im.index.find(parent, tag, vals, h, entry_keys)) {
            if (existed) *existed = true;
            return alive(e);
        }
        if (existed) *existed = false;
        OutNode *e = im.new_node(parent, tag, ns, s);
        for (uint32_t i = 0; i < vals.n; ++i) {
            OutNode *k = im.new_node(e, s->list->keys[i].c_str(), ns, nullptr);
            k->value = im.keep(vals.v(i));
            k->flags |= YFW_NODE_HAS_VALUE;
            k->is_key = 1;
        }
        im.index.insert(e, h);
        return e;
    }

    // Key values for an entry of `list` from the input entry paired with it: the innermost
    // entered entry of a list paired with `list`, its marked key leaves named as the keys of
    // its own list, in order. Never from an entry of another list (an ancestor's keys would
    // invent an entry). False, with the reason when noting, when there is no such entry or a
    // key is missing.
    bool paired_keys(const SchemaNode *list, Keys *vals, std::string *why) {
        vals->clear();
        const auto &keys = list->list->keys;
        if (keys.empty() || keys.size() > k_max_keys) {
            if (why) *why = "the list has no keys";
            return false;
        }
        for (auto it = im.hier.rbegin(); it != im.hier.rend(); ++it) {
            const SchemaNode *in = it->kind == 2 ? it->entry_list : nullptr;
            if (!in || std::find(list->partners.begin(), list->partners.end(), in) == list->partners.end()) continue;
            const auto &in_keys = in->list->keys;
            if (in_keys.size() != keys.size()) {
                if (why) *why = "its paired entry " + node_label(it->node) + " of " + in->path + " has no keys for it";
                return false;
            }
            for (const std::string &k : in_keys) {
                const yfw_datatree *c = im.entry_child(*it, k);
                if (!c || !c->is_key || !(c->flags & YFW_NODE_HAS_VALUE) || !c->value) {
                    if (why)
                        *why = "its paired entry " + node_label(it->node) + " of " + in->path +
                               " has no valued marked key " + k;
                    return false;
                }
                vals->push(c->value);
            }
            return true;
        }
        if (why) *why = "no entry of a list paired with it is entered";
        return false;
    }

    // The entry that an add with list flag 1 creates, bound to the current walk
    // position: keyed at once from its paired input entry where that names all its
    // keys (an existing entry with those keys is taken), else keyless.
    OutNode *new_entry(OutNode *parent, const SchemaNode *s, const char *ns, bool *existed) {
        Keys vals;
        OutNode *e;
        *existed = false;
        std::string why;
        if (paired_keys(s, &vals, noting() ? &why : nullptr)) {
            e = keyed_entry(parent, s, ns, vals, existed);
            if (noting())
                note += std::string(*existed ? "existing" : "new") + " entry " + im.location(e) +
                        ", keyed from its paired input entry, bound to the walk position " +
                        node_label(im.top().node) + "; ";
        } else {
            e = im.new_node(parent, s->name.c_str(), ns, s);
            if (noting())
                note += "new keyless entry (" + why + ") bound to the walk position " + node_label(im.top().node) + "; ";
        }
        im.bind(im.top(), s, e);
        return e;
    }

    // A child of `cur` by name: found, or created.
    OutNode *child(OutNode *cur, const PathComp &c, const char *ns) {
        if (OutNode *n = named_child(cur, c.name, c.tag)) return alive(n);
        return im.new_node(cur, c.tag ? c.tag : im.keep(c.name), ns, c.schema);
    }

    // The value and operation of an add on its target; a changed key leaf re-keys its entry,
    // which may merge it into a sibling (the target is then the survivor's leaf).
    // `merge_back`: an add without operation on a deleted node makes it a replace.
    OutNode *settle(OutNode *target, const char *value, const yfw_datatree *op_node, bool key_leaf, bool merge_back,
                    std::optional<uint32_t> *copied_op) {
        const bool in_deleted_entry = key_leaf && target->parent->deleting();
        if (value) {
            bool changed = !(target->flags & YFW_NODE_HAS_VALUE) || !target->value || std::strcmp(target->value, value);
            if (changed) {
                target->value = im.keep_value(value);
                target->flags |= YFW_NODE_HAS_VALUE;
            }
            if (key_leaf && changed) {
                const char *tag = target->tag;
                OutNode *e = rekey(target->parent);
                if (e != target->parent) {
                    OutNode *k = alive(named_child(e, tag, tag));
                    target = k ? k : e;
                }
            }
        }
        if (in_deleted_entry) return target;
        if (op_node && (op_node->flags & YFW_NODE_HAS_OP)) {
            apply_op(target, op_node->operation);
            *copied_op = target->operation;
        } else if (target->deleting() && merge_back) {
            apply_op(target, YFW_OP_MERGE);
            *copied_op = target->operation;
            if (noting()) note += "re-added after its delete: now a replace; ";
        }
        return target;
    }

    struct Resolved {
        ymap_status status = 0;
        OutNode *node = nullptr;
    };

    // Resolves comps[0..end) from the document: the deepest list component with a
    // binding fixes the entry (and with it everything above); list components below
    // it without a binding take the entry keyed by their paired input entry.
    // `key_exempt`: the last component may be a key leaf of a deleted entry.
    Resolved resolve(const std::vector<PathComp> &comps, size_t end, const char *ns, bool key_exempt) {
        Resolved r;
        OutNode *cur = im.doc;
        size_t i0 = 0;
        for (size_t i = end; i-- > 0;) {
            const SchemaNode *s = comps[i].schema;
            if (!s || !s->list) continue;
            if (OutNode *b = alive(im.bound(s))) {
                cur = b;
                i0 = i + 1;
                break;
            }
        }
        // Entries of unbound lists below the start: known before anything is created.
        Keys keys[8];
        size_t lists = 0;
        for (size_t i = i0; i < end; ++i) {
            const SchemaNode *s = comps[i].schema;
            if (!s || !s->list) continue;
            std::string why;
            if (lists == std::size(keys)) {
                if (noting()) note += "more unbound lists in one path than the stand-in resolves";
                r.status = ERR_NO_ENTRY;
                return r;
            }
            if (!paired_keys(s, &keys[lists++], noting() ? &why : nullptr)) {
                if (noting()) note += "no entry of " + s->path + " is bound to the walk and " + why;
                r.status = ERR_NO_ENTRY;
                return r;
            }
        }
        OutNode *del = deleting_at_or_above(cur);
        size_t l = 0;
        for (size_t i = i0; i < end; ++i) {
            const PathComp &c = comps[i];
            if (del) {
                bool exempt = key_exempt && i + 1 == end && del == cur && cur->is_entry() && cur->schema->is_key(c.name);
                if (!exempt) {
                    if (noting()) note += "below " + im.location(del) + ", which this request deletes";
                    r.status = STATUS_SKIP;
                    return r;
                }
            }
            OutNode *next = (c.schema && c.schema->list) ? keyed_entry(cur, c.schema, ns, keys[l++], nullptr)
                                                         : child(cur, c, ns);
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
        o += c->tag ? c->tag : "<null>";
        if (!c->is_entry()) continue;
        if (c->indexed) {
            for (const std::string &k : c->schema->list->keys) {
                const OutNode *kt = named_child(c, k, nullptr);
                if (!kt || !kt->value) continue;
                o += "[" + k + "=" + quote_literal(kt->value) + "]";
            }
        } else {
            // Creation order among the entries of its list under the parent (the chain is newest first).
            uint32_t ordinal = 0;
            bool counting = false;
            for (const OutNode *s = c->parent->first; s; s = s->next) {
                counting = counting || s == c;
                if (counting && s->is_entry() && s->has_tag(std::string_view(c->tag, c->taglen))) ++ordinal;
            }
            o += "[#" + std::to_string(ordinal) + "]";
        }
    }
    return o;
}

// A child of a node of the request's input tree (the key leaf a read adds to a request entry).
ymap_status Request::Impl::add_input_child(yfw_datatree *parent, const char *path, const char *ns, const char *value,
                                           const yfw_datatree *op_node, yfw_datatree **created, uint32_t list_flag,
                                           std::string *note, std::optional<uint32_t> *copied_op) {
    if (!input || !input->owns(parent)) {
        *note = "parent " + node_label(parent) + " is neither an output node nor a node of the input tree";
        return ERR_ARG;
    }
    if (std::strchr(path, '/') || list_flag) {
        *note = "a path under an input node is one child name";
        return ERR_PATH;
    }
    yfw_datatree *c = input->append_child(parent, path, ns);
    if (value) {
        c->value = input->keep(value);
        c->flags |= YFW_NODE_HAS_VALUE;
    }
    if (op_node && (op_node->flags & YFW_NODE_HAS_OP)) {
        c->operation = op_node->operation;
        c->flags |= YFW_NODE_HAS_OP;
        *copied_op = op_node->operation;
    }
    if (created) *created = c;
    *note = "input child " + node_label(c) + " of " + node_label(parent);
    return 0;
}

ymap_status Request::Impl::add_path(yfw_datatree *parent, const char *path, const char *ns, const char *value,
                                    const yfw_datatree *op_node, yfw_datatree **created, uint32_t list_flag,
                                    uint32_t marker, const char *service) {
    Placer pl{*this, {}};
    std::optional<uint32_t> copied_op;
    if (created) *created = nullptr;
    Script *act = (path && !scripts.empty()) ? script(service, path, {}, false) : nullptr;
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
    if (!scripts.empty())
        if (Script *sc = script(service, path)) {
            pl.note = "scripted answer";
            return done(sc->status, nullptr);
        }
    if (list_flag > 1) {
        pl.note = "list flag is 0 or 1";
        return done(ERR_ARG, nullptr);
    }
    OutNode *pn = alive(node_of(parent));
    const bool relative = path[0] != '/';
    if (relative && !pn) return done(add_input_child(parent, path, ns, value, op_node, created, list_flag, &pl.note, &copied_op), nullptr);
    if (!pn) {
        pl.note = "parent is not a node of this request's output tree";
        return done(ERR_ARG, nullptr);
    }
    std::optional<Model> model;
    const char *kns = ns_of(ns, &model);
    const ResolvedPath &rp = resolve_path(path, model, relative);
    if (!rp.keyless) {
        pl.note = "not a keyless schema path";
        return done(ERR_PATH, nullptr);
    }
    if (rp.comps.empty()) {
        pl.note = "empty path";
        return done(ERR_PATH, nullptr);
    }
    const std::vector<PathComp> &comps = rp.comps;
    const size_t last = comps.size() - 1;
    OutNode *target = nullptr;
    bool existing = false; // list flag 1 named an entry that exists already (equal keys)
    if (relative) {
        // Schema nodes below the parent's.
        pcomps.assign(comps.begin(), comps.end());
        const SchemaNode *s = pn->schema;
        for (PathComp &c : pcomps) c.schema = s = s ? s->child(c.name) : nullptr;
    }
    const std::vector<PathComp> &pc = relative ? pcomps : comps;
    if (list_flag == 1 && !(pc[last].schema && pc[last].schema->list)) {
        pl.note = "list flag 1, but " + std::string(path) + " is not a list of the model of " + qstr(ns);
        return done(ERR_PATH, nullptr);
    }
    if (relative) {
        // Under an output node: containers and leaves only, entries only through list flag 1.
        OutNode *cur = pn;
        for (size_t i = 0; i < pc.size(); ++i) {
            const SchemaNode *s = pc[i].schema;
            if (OutNode *d = deleting_at_or_above(cur)) {
                pl.note = "below " + location(d) + ", which this request deletes";
                return done(STATUS_SKIP, nullptr);
            }
            if (s && s->list) {
                if (i == last && list_flag == 1) {
                    cur = pl.new_entry(cur, s, kns, &existing);
                    break;
                }
                pl.note = "relative path crosses the list " + s->path;
                return done(ERR_NO_ENTRY, nullptr);
            }
            cur = pl.child(cur, pc[i], kns);
        }
        target = cur;
    } else if (list_flag == 1) {
        const SchemaNode *ls = comps[last].schema;
        Placer::Resolved r = pl.resolve(comps, last, kns, false);
        if (r.status == ERR_NO_ENTRY && is_read()) return dropped();
        if (r.status) return done(r.status, nullptr);
        if (OutNode *d = deleting_at_or_above(r.node)) {
            pl.note = "below " + location(d) + ", which this request deletes";
            return done(STATUS_SKIP, nullptr);
        }
        target = pl.new_entry(r.node, ls, kns, &existing);
    } else {
        Placer::Resolved r = pl.resolve(comps, comps.size(), kns, true);
        if (r.status == ERR_NO_ENTRY && is_read()) return dropped();
        if (r.status) return done(r.status, nullptr);
        target = r.node;
    }
    // The target: value, operation, and for key leaves the entry's identity.
    const bool key_leaf = target->parent && target->parent->is_entry() &&
                          (relative || list_flag ? target->parent->schema->is_key(target->tag) : comps[last].entry_key);
    target = pl.settle(target, value, op_node, key_leaf, list_flag == 0 || existing, &copied_op);
    if (created) *created = handle_of(target);
    else sync(target);
    dirty = true;
    return done(0, target);
}

// ---------------------------------------------------------------------------
// Keyed xpaths (xpath operations and stitches).
// The schema node and key values of each parsed xpath component (xcomps) below
// `s`, into xsch and xkeys; a failure status with its note for any mismatch.
ymap_status Request::Impl::check_xpath(const SchemaNode *s, std::string_view x, const char *kns, std::string *note) {
    const std::vector<XComp> &comps = xcomps;
    xsch.assign(comps.size(), nullptr);
    xkeys.assign(comps.size(), Keys{});
    for (size_t i = 0; i < comps.size(); ++i) {
        const XComp &c = comps[i];
        s = s ? s->child(c.name) : nullptr;
        xsch[i] = s;
        if (c.position) {
            *note = "positional predicate in " + std::string(x);
            return ERR_PATH;
        }
        if (s && s->list) {
            const auto &keys = s->list->keys;
            if (c.keys.size() != keys.size() || keys.size() > k_max_keys) {
                *note = "component " + std::string(c.name) + " names " + std::to_string(c.keys.size()) + " key(s), its list has " +
                        std::to_string(keys.size());
                return ERR_PATH;
            }
            for (const std::string &k : keys) {
                const XKey *hit = nullptr;
                for (const XKey &xk : c.keys)
                    if (xk.name == k) hit = &xk;
                if (!hit) {
                    *note = "component " + std::string(c.name) + " does not name its key " + k;
                    return ERR_PATH;
                }
                xkeys[i].push(hit->value);
            }
        } else if (!c.keys.empty()) {
            *note = "component " + std::string(c.name) + " has keys but is not a list of the model of " + qstr(kns);
            return ERR_PATH;
        }
    }
    return 0;
}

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
    const char *memo_ns = intern_ns(op->ns);
    if (!stitch && xmemo.epoch == epoch && xmemo.root == root && xmemo.ns == memo_ns && xmemo.text == *x) {
        // The same lookup again, nothing re-keyed or merged since: the same entry, if nothing above it is deleted.
        OutNode *cur = alive(xmemo.result);
        if (OutNode *d = deleting_at_or_above(cur->parent)) {
            *note = "below " + location(d) + ", which this request deletes";
            return STATUS_SKIP;
        }
        op->result = handle_of(cur);
        if (journal_on) *note = "found " + location(cur);
        return STATUS_EXISTS;
    }
    std::vector<XComp> &comps = xcomps;
    std::string err;
    if (!parse_xpath(*x, &comps, &err)) {
        *note = err;
        return ERR_PATH;
    }
    const char *kns = intern_ns(op->ns);
    std::optional<Model> model;
    for (int m = 0; m < 4 && !model; ++m)
        if (kns == model_ns(static_cast<Model>(m))) model = static_cast<Model>(m);
    // Validate against the schema before creating anything.
    if (ymap_status st = check_xpath(root == doc ? (model ? schema_root(*model) : nullptr) : root->schema, *x, kns, note))
        return st;
    const SchemaNode *want = nullptr;
    if (stitch && !lp->empty()) {
        // The list path usually names the xpath's own list: a comparison of texts suffices.
        const SchemaNode *named = xsch.back();
        if (named && named->list && model && named->model == *model && *lp == named->path) want = named;
        else want = model ? schema_at(*model, *lp) : nullptr;
        if (!want || !want->list) {
            *note = "list path " + std::string(*lp) + " is not a list of the model of " + qstr(kns);
            return ERR_PATH;
        }
        if (want != xsch.back()) {
            *note = "the xpath names " + (xsch.back() ? xsch.back()->path : std::string("an unknown node")) +
                    ", not the list path " + std::string(*lp);
            return ERR_PATH;
        }
    }
    Position *entered = stitch ? innermost_entry() : nullptr;
    if (stitch && !entered) {
        *note = "no list entry is entered in the node hierarchy";
        return ERR_NO_ENTRY;
    }
    if (stitch && !(xsch.back() && xsch.back()->list)) {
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
        if (xsch[i] && xsch[i]->list) {
            bool e = false;
            cur = pl.keyed_entry(cur, xsch[i], kns, xkeys[i], &e);
            existed = e;
        } else {
            OutNode *n = named_child(cur, comps[i].name, nullptr);
            existed = n != nullptr;
            if (n) {
                cur = alive(n);
            } else {
                const char *tag = xsch[i] ? xsch[i]->name.c_str() : intern_tag(comps[i].name);
                cur = new_node(cur, tag ? tag : keep(comps[i].name), kns, xsch[i]);
            }
        }
        if (cur->deleting()) del = cur;
    }
    op->result = handle_of(cur);
    if (journal_on) *note = pl.note + (existed ? "found " : "created ") + location(cur);
    if (!stitch) {
        xmemo.root = root;
        xmemo.ns = kns;
        xmemo.text.assign(*x);
        xmemo.result = cur;
        xmemo.epoch = epoch;
    }
    if (stitch) {
        bind(*entered, xsch.back(), cur);
        if (journal_on) *note += "; bound to the entered entry " + node_label(entered->node);
        return 0;
    }
    return existed ? STATUS_EXISTS : 0;
}

ymap_status Request::Impl::auto_stitch(const yfw_datatree *in, const char *ns, const std::string &path,
                                       std::string *note) {
    Placer pl{*this, {}};
    const char *kns = intern_ns(ns);
    std::optional<Model> model;
    for (int m = 0; m < 4 && !model; ++m)
        if (kns == model_ns(static_cast<Model>(m))) model = static_cast<Model>(m);
    const bool relative = path.empty() || path[0] != '/';
    const ResolvedPath &rp = resolve_path(path.c_str(), relative ? std::nullopt : model, relative);
    if (rp.comps.empty()) {
        *note = "empty path";
        return ERR_PATH;
    }
    if (!rp.keyless) {
        *note = "not a keyless schema path";
        return ERR_PATH;
    }
    // A path without leading '/' is taken from the model's root as well.
    if (relative) {
        pcomps.assign(rp.comps.begin(), rp.comps.end());
        const SchemaNode *s = model ? schema_root(*model) : nullptr;
        for (PathComp &c : pcomps) c.schema = s = s ? s->child(c.name) : nullptr;
    }
    const std::vector<PathComp> &comps = relative ? pcomps : rp.comps;
    const SchemaNode *list = comps.back().schema;
    if (!list || !list->list || list->list->keys.empty() || list->list->keys.size() > k_max_keys) {
        *note = path + " is not a keyed list of the model of " + qstr(ns);
        return ERR_PATH;
    }
    Keys vals;
    if ((in->flags & YFW_NODE_HAS_SUBTREES) && in->subtrees)
        for (uint32_t i = 0; i < in->subtree_count; ++i) {
            const yfw_datatree &c = in->subtrees[i];
            if (!c.is_key) continue;
            if (!(c.flags & YFW_NODE_HAS_VALUE) || !c.value) {
                *note = "marked key " + node_label(&c) + " has no value";
                return ERR_NO_ENTRY;
            }
            if (!vals.push(c.value)) break;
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
    Placer::Resolved r = pl.resolve(comps, comps.size() - 1, kns, false);
    if (r.status) {
        *note = pl.note;
        return r.status;
    }
    if (OutNode *d = deleting_at_or_above(r.node)) {
        *note = "below " + location(d) + ", which this request deletes";
        return STATUS_SKIP;
    }
    bool existed = false;
    OutNode *e = pl.keyed_entry(r.node, list, kns, vals, &existed);
    bind(*entered, list, e);
    if (journal_on)
        *note = pl.note + (existed ? "found " : "created ") + location(e) + "; bound to the entered entry " +
                node_label(entered->node);
    return 0;
}

// ---------------------------------------------------------------------------
// Layout of the contiguous output tree: one array for every record, each child
// array laid out once, in place.
namespace {

const yfw_datatree k_zero_record{};

void fill(yfw_datatree &d, const OutNode *n) {
    std::memcpy(&d, &k_zero_record, sizeof d); // plain vector stores: a 232-byte memset becomes `rep stos`
    d.tag = n->tag;
    d.value = n->value;
    d.ns = n->ns;
    d.operation = n->operation;
    d.flags = n->flags;
    d.is_key = n->is_key;
}

} // namespace

void Request::Impl::layout() {
    if (!dirty) return;
    // One allocation for every live record; each child array is placed once, its
    // records filled in chain order (newest first) and then put in creation order.
    // A placed record names its node in fw_priv[0] until its own children are placed.
    Tree t;
    const size_t total = live;
    yfw_datatree *all = TreeWriter::alloc_kept(t, static_cast<uint32_t>(total)); // each record filled once
    size_t used = 0;
    std::vector<yfw_datatree *> todo;
    auto place_kids = [&](const OutNode *n, uint32_t *count) {
        yfw_datatree *arr = all + used;
        uint32_t c = 0;
        for (const OutNode *k = n->first; k; k = k->next) {
            __builtin_prefetch(k->next);
            if (k->dead) continue;
            if (used + c == total) { // the count of live nodes is kept exactly; never write beyond it
                fault("layout", "more output nodes than counted");
                break;
            }
            fill(arr[c], k);
            arr[c].fw_priv[0] = const_cast<OutNode *>(k);
            ++c;
        }
        std::reverse(arr, arr + c);
        used += c;
        for (uint32_t i = c; i-- > 0;) todo.push_back(&arr[i]); // the oldest is taken first
        *count = c;
        return arr;
    };
    uint32_t top = 0;
    yfw_datatree *arr = place_kids(doc, &top);
    std::optional<Model> m;
    for (uint32_t i = 0; i < top && !m; ++i) m = model_of_node_ns(arr[i].ns);
    while (!todo.empty()) {
        yfw_datatree *d = todo.back();
        todo.pop_back();
        const OutNode *n = static_cast<const OutNode *>(d->fw_priv[0]);
        d->fw_priv[0] = nullptr;
        uint32_t c = 0;
        yfw_datatree *kids = place_kids(n, &c);
        if (!c) continue;
        d->subtrees = kids;
        d->subtree_count = c;
        d->flags |= YFW_NODE_HAS_SUBTREES;
    }
    TreeWriter::set_top(t, arr, top, m);
    laid_out = std::move(t);
    dirty = false;
}

} // namespace yfwsim

#include "core/dev_edit.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/dev_change.hpp"
#include "core/dev_user_errors.hpp"

namespace octdev {

namespace {

// Where an edit level applies: under a parent node, or at the top of the datastore. With a
// record, changes of the tree are recorded there, except inside a node the edit itself is
// creating (fresh): that node is recorded whole once it is complete, or freed on a failure.
struct Level {
    lyd_node *parent;
    lyd_node **top;
    Changes *rec = nullptr;
    bool fresh = false;
    lyd_node *first() const { return parent ? lyd_child(parent) : *top; }
    bool recording() const { return rec && !fresh; }
    Level below(lyd_node *n, bool made = false) const { return Level{n, nullptr, rec, fresh || made}; }
    void drop(lyd_node *n) const {
        if (recording()) return rec->removing(n);
        if (!parent && n == *top) *top = n->next;
        lyd_free_tree(n);
    }
    // Frees a node this edit made and has not recorded.
    void discard(lyd_node *n) const {
        if (!parent && n == *top) *top = n->next;
        lyd_free_tree(n);
    }
};

lyd_node *find_match(const Level &lv, const lyd_node *e) { return edit_match(lv.first(), e); }

} // namespace

lyd_node *edit_match(lyd_node *first, const lyd_node *e) {
    if (!first) return nullptr;
    lyd_node *m = nullptr;
    if (e->schema && (e->schema->nodetype & (LYS_LIST | LYS_LEAFLIST))) {
        lyd_find_sibling_first(first, e, &m); // by keys, or by value
    } else if (e->schema) {
        lyd_find_sibling_val(first, e->schema, nullptr, 0, &m);
    } else if (const lysc_node *s = tree_schema(e, LYD_CTX(first))) {
        lyd_find_sibling_val(first, s, nullptr, 0, &m);
    }
    return m;
}

namespace {

bool is_key(const lyd_node *e) { return e->schema && lysc_is_key(e->schema); }

bool implicit_container(const lyd_node *e) {
    return e->schema && e->schema->nodetype == LYS_CONTAINER && !(e->schema->flags & LYS_PRESENCE);
}

MaybeError apply_siblings(const Level &lv, const lyd_node *edit, Op inherited, bool one = false);

// Copies e (a list entry with its keys, a container, or a leaf) without metadata, then
// applies its children to the copy with child_op. A non-presence container that the edit
// leaves empty is dropped: it says nothing, and the saved configuration does not keep it.
MaybeError create_from(const Level &lv, const lyd_node *e, Op child_op, lyd_node **made = nullptr) {
    if (!e->schema)
        return rpc_error(ErrTag::InvalidValue, tree_path(e), std::string("no valid value for ") + tree_name(e));
    lyd_node *dup = nullptr;
    if (lyd_dup_single(e, reinterpret_cast<lyd_node_inner *>(lv.parent), LYD_DUP_NO_META, &dup) != LY_SUCCESS)
        return rpc_error(ErrTag::OpFailed, tree_path(e), "cannot create the node");
    if (!lv.parent && lyd_insert_sibling(*lv.top, dup, lv.top) != LY_SUCCESS) {
        lyd_free_tree(dup);
        return rpc_error(ErrTag::OpFailed, tree_path(e), "cannot insert the node");
    }
    if (e->schema->nodetype & LYD_NODE_INNER) {
        if (MaybeError err = apply_siblings(lv.below(dup, true), lyd_child(e), child_op)) {
            lv.discard(dup);
            return err;
        }
        if (implicit_container(dup) && !lyd_child(dup)) {
            lv.discard(dup);
            return std::nullopt;
        }
    }
    if (lv.recording()) lv.rec->created(dup);
    if (made) *made = dup;
    return std::nullopt;
}

// Below a node made anew for a replace, the list entries that were there before (under old)
// come first, in their old order, and the new ones after them in the edit's order: the
// places a replay of the change (libyang's diff) gives them.
void keep_order_below(lyd_node *made, const lyd_node *old) {
    std::vector<lyd_node *> added;
    bool kept = false;
    for (lyd_node *m = lyd_child(made); m; m = m->next) {
        if (!m->schema || !(m->schema->nodetype & (LYS_LIST | LYS_CONTAINER))) continue;
        lyd_node *was = nullptr;
        if (lyd_child(old)) lyd_find_sibling_first(lyd_child(old), m, &was);
        if (was) keep_order_below(m, was);
        if (m->schema->nodetype != LYS_LIST) continue;
        kept = kept || was;
        if (!was) added.push_back(m);
    }
    if (!kept) return;
    std::vector<lyd_node *> before; // in the old entries' order
    for (const lyd_node *c = lyd_child(old); c; c = c->next) {
        lyd_node *m = nullptr;
        if (c->schema && c->schema->nodetype == LYS_LIST && lyd_find_sibling_first(lyd_child(made), c, &m) == LY_SUCCESS)
            before.push_back(m);
    }
    for (lyd_node *m : before) tree_to_list_end(nullptr, m);
    for (lyd_node *m : added) tree_to_list_end(nullptr, m);
}

// A replace of an existing list entry keeps the entry where it stands, at a cost of the
// entry's size whatever its place: the new content is built apart from the tree (from e's
// children, merged into an empty entry), then it and the old content trade places.
MaybeError replace_entry(const Level &lv, const lyd_node *e, lyd_node *match) {
    if (!e->schema)
        return rpc_error(ErrTag::InvalidValue, tree_path(e), std::string("no valid value for ") + tree_name(e));
    lyd_node *fresh = nullptr;
    if (lyd_dup_single(e, nullptr, LYD_DUP_NO_META, &fresh) != LY_SUCCESS)
        return rpc_error(ErrTag::OpFailed, tree_path(e), "cannot create the node");
    if (MaybeError err = apply_siblings(lv.below(fresh, true), lyd_child(e), Op::Merge)) {
        lyd_free_tree(fresh);
        return err;
    }
    if (!lv.recording()) {
        tree_swap_children(match, fresh);
        lyd_free_tree(fresh);
        return std::nullopt;
    }
    lv.rec->replacing(match, fresh);
    keep_order_below(match, fresh); // fresh holds the old content now
    return std::nullopt;
}

MaybeError replace(const Level &lv, const lyd_node *e, lyd_node *match) {
    if (match && match->schema->nodetype == LYS_LIST) return replace_entry(lv, e, match);
    if (match && match->schema->nodetype == LYS_LEAFLIST) return std::nullopt; // the same value, in its place
    if (!match || !lv.recording()) { // nothing to keep in place, or a node this edit made
        if (match) lv.drop(match);
        return create_from(lv, e, Op::Merge);
    }
    // a container or a leaf: its place follows from the schema; the entries below keep theirs
    lyd_node *made = nullptr;
    lv.drop(match); // kept unlinked until the edit is kept or undone
    if (MaybeError err = create_from(lv, e, Op::Merge, &made)) return err;
    if (made && (made->schema->nodetype & LYD_NODE_INNER)) keep_order_below(made, match);
    return std::nullopt;
}

MaybeError apply_node(const Level &lv, const lyd_node *e, Op op, bool own) {
    lyd_node *match = find_match(lv, e);
    switch (op) {
    case Op::Delete:
    case Op::Remove:
        if (match) lv.drop(match);
        else if (op == Op::Delete)
            return rpc_error(ErrTag::DataMissing, tree_path(e), std::string("delete of a missing node: ") + tree_name(e));
        return std::nullopt;
    case Op::Create:
        if (match)
            return rpc_error(ErrTag::DataExists, tree_path(e), std::string("create of an existing node: ") + tree_name(e));
        return create_from(lv, e, Op::Create);
    case Op::Replace: return replace(lv, e, match);
    case Op::None:
    case Op::Merge:
        break;
    }
    if (!match) {
        if (op == Op::None && !own && !implicit_container(e))
            return rpc_error(ErrTag::DataMissing, tree_path(e),
                             std::string("no such node for default operation none: ") + tree_name(e));
        return create_from(lv, e, op);
    }
    if (match->schema->nodetype & LYD_NODE_TERM) {
        if (op == Op::Merge) {
            if (!e->schema)
                return rpc_error(ErrTag::InvalidValue, tree_path(e), std::string("no valid value for ") + tree_name(e));
            std::string old = lv.recording() ? lyd_get_value(match) : "";
            LY_ERR r = lyd_change_term(match, lyd_get_value(e));
            if (r != LY_SUCCESS && r != LY_EEXIST && r != LY_ENOT)
                return rpc_error(ErrTag::InvalidValue, tree_path(e), "cannot set the value");
            if (r == LY_SUCCESS && lv.recording()) lv.rec->changed(match, old);
        }
        return std::nullopt;
    }
    if (MaybeError err = apply_siblings(lv.below(match), lyd_child(e), op)) return err;
    // A non-presence container the edit leaves empty goes too (as one is never made empty),
    // and the change says so: a replay of it leaves no empty container behind either.
    if (implicit_container(match) && !lyd_child(match)) lv.drop(match);
    return std::nullopt;
}

MaybeError apply_siblings(const Level &lv, const lyd_node *edit, Op inherited, bool one) {
    for (const lyd_node *e = edit; e; e = one ? nullptr : e->next) {
        Op op = inherited;
        std::string bad;
        bool own = tree_own_op(e, &op, &bad);
        if (is_key(e)) {
            if (own && (op == Op::Delete || op == Op::Remove))
                return rpc_error(ErrTag::OpNotSupported, tree_path(e),
                                 std::string("a list key leaf cannot be deleted on its own; delete its entry: ") +
                                     tree_name(e));
            continue; // keys were matched (or copied) with their entry
        }
        if (MaybeError err = apply_node(lv, e, op, own)) return err;
    }
    return std::nullopt;
}

} // namespace

MaybeError edit_apply(lyd_node **target, const lyd_node *edit, Op default_op, Changes *rec) {
    return apply_siblings(Level{nullptr, target, rec}, edit, default_op);
}

MaybeError edit_apply_root(lyd_node **target, const lyd_node *root, Op default_op, Changes *rec) {
    return apply_siblings(Level{nullptr, target, rec}, root, default_op, true);
}

namespace {

// A key with an invalid value leaves its list entry opaque: that value is the fault to report.
MaybeError check_opaque_keys(const lyd_node *entry) {
    for (const lyd_node *k = lyd_child(entry); k; k = k->next) {
        const lysc_node *s = tree_schema(k, LYD_CTX(k));
        const char *v = tree_value(k);
        if (!s || !lysc_is_key(s) || !v) continue;
        // incomplete: a leafref key, valid as far as its own type goes
        LY_ERR r = lyd_value_validate(LYD_CTX(k), s, v, std::strlen(v), nullptr, nullptr, nullptr);
        if (r == LY_SUCCESS || r == LY_EINCOMPLETE) continue;
        const char *lymsg = ly_errmsg(LYD_CTX(k));
        return rpc_error(ErrTag::InvalidValue, tree_path(k),
                         std::string("invalid value '") + v + "' of " + tree_name(k) +
                             (lymsg ? std::string(": ") + lymsg : ""));
    }
    return std::nullopt;
}

} // namespace

MaybeError edit_check_nodes(const lyd_node *edit) {
    if (edit && !lyd_parent(edit))
        if (MaybeError dup = user_duplicate_entries(edit)) return dup;
    for (const lyd_node *e = edit; e; e = e->next) {
        Op op = Op::Merge;
        std::string bad;
        if (tree_own_op(e, &op, &bad) && !bad.empty()) return rpc_error(ErrTag::BadAttr, tree_path(e), bad);
        if (e->schema && (e->schema->flags & LYS_CONFIG_R))
            return rpc_error(ErrTag::BadElem, tree_path(e), std::string("state data in an edit: ") + tree_name(e));
        if (!e->schema) {
            const lysc_node *s = tree_schema(e, LYD_CTX(e));
            if (!s)
                return rpc_error(ErrTag::UnknownElem, tree_path(e), user_unknown_element(e));
            bool deletes = tree_own_op(e, &op, &bad) && (op == Op::Delete || op == Op::Remove);
            const char *v = tree_value(e);
            if (!(s->nodetype & LYD_NODE_TERM) || !deletes || (v && *v)) {
                std::string msg = std::string("invalid node ") + tree_name(e);
                if (s->nodetype & LYD_NODE_TERM) {
                    LY_ERR r = lyd_value_validate(LYD_CTX(e), s, v ? v : "", v ? std::strlen(v) : 0, nullptr, nullptr,
                                                  nullptr);
                    const char *lymsg = r != LY_SUCCESS ? ly_errmsg(LYD_CTX(e)) : nullptr;
                    msg = std::string("invalid value '") + (v ? v : "") + "' of " + tree_name(e) +
                          (lymsg ? std::string(": ") + lymsg : "");
                    return rpc_error(ErrTag::InvalidValue, tree_path(e), msg);
                }
                if (s->nodetype == LYS_LIST) {
                    if (MaybeError err = check_opaque_keys(e)) return err;
                    return rpc_error(ErrTag::MissingElem, tree_path(e),
                                     std::string("a list entry without all its keys: ") + tree_name(e));
                }
                return rpc_error(ErrTag::BadElem, tree_path(e), msg);
            }
            continue;
        }
        if (MaybeError err = edit_check_nodes(lyd_child(e))) return err;
    }
    return std::nullopt;
}

} // namespace octdev

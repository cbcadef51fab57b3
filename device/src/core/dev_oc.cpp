#include "core/dev_oc.hpp"

#include <cstring>
#include <vector>

#include "core/dev_edit.hpp"
#include "core/dev_filter.hpp"
#include "core/dev_user_errors.hpp"
#include "yangedge.hpp"

namespace octdev {

namespace {

using yangedge::Model;

ErrTag tag_of(const std::string &tag) {
    static const struct { const char *name; ErrTag tag; } tags[] = {
        {"operation-not-supported", ErrTag::OpNotSupported}, {"invalid-value", ErrTag::InvalidValue},
        {"missing-element", ErrTag::MissingElem}, {"bad-element", ErrTag::BadElem},
        {"unknown-element", ErrTag::UnknownElem}, {"data-missing", ErrTag::DataMissing},
        {"data-exists", ErrTag::DataExists}};
    for (auto &t : tags)
        if (tag == t.name) return t.tag;
    return ErrTag::OpFailed;
}

RpcError error_of(const yangedge::Translation &t, const char *what) {
    if (!t.errors.empty()) {
        const yangedge::Error &e = t.errors.front();
        RpcError r = rpc_error(tag_of(e.tag), e.path, e.message);
        r.app_tag = e.app_tag;
        return r;
    }
    for (const yangedge::Diag &d : t.output.errors) return rpc_error(ErrTag::OpFailed, d.path, d.message);
    return rpc_error(ErrTag::OpFailed, "", std::string("cannot translate ") + what);
}

yangedge::DefaultOp dflt_of(Op op) {
    return op == Op::Replace ? yangedge::DefaultOp::Replace
                             : op == Op::None ? yangedge::DefaultOp::None : yangedge::DefaultOp::Merge;
}

// Runs one translation of the tree top; the output tree goes to *out.
MaybeError translate(ly_ctx *ctx, const lyd_node *top, Model m, uint32_t type, Op dflt, lyd_node **out) {
    *out = nullptr;
    bool edit = !yangedge::is_read(type);
    yfwsim::Tree req = yangedge::to_request_tree(top, m, edit, dflt_of(dflt));
    yangedge::Request r;
    r.type = type;
    r.default_op = dflt_of(dflt);
    yangedge::Translation t = yangedge::run(ctx, m, req, r);
    if (t.status != 0 || t.check_failed || !t.errors.empty()) return error_of(t, yangedge::module_of_model(m));
    *out = t.output.tree;
    t.output.tree = nullptr;
    return std::nullopt;
}

void merge_into(lyd_node **to, lyd_node *more) {
    if (!more) return;
    if (!*to) *to = more;
    else lyd_merge_siblings(to, more, LYD_MERGE_DESTRUCT);
}

bool is_module(const lyd_node *n, const char *module) {
    return n->schema && !std::strcmp(n->schema->module->name, module);
}

// The native filters of the OpenConfig nodes of a client's filter.
MaybeError native_filter_of(ly_ctx *ctx, const lyd_node *filter, uint32_t type, lyd_node **native,
                            std::vector<const lyd_node *> *oc_roots) {
    *native = nullptr;
    for (const lyd_node *f = filter; f; f = f->next) {
        if (!Translator::is_oc_root(f)) continue;
        oc_roots->push_back(f);
        lyd_node *nf = nullptr;
        if (MaybeError e = translate(ctx, f, Model::OpenConfig, type, Op::Merge, &nf)) return e;
        merge_into(native, nf);
    }
    return std::nullopt;
}

// In the native edit, delete becomes remove and create becomes merge: whether the node
// exists was judged on the OpenConfig node the client named.
void relax_ops(lyd_node *tree, const lys_module *nc) {
    for (lyd_node *n = tree; n; n = n->next) {
        if (n->schema) {
            for (lyd_meta *m = n->meta; m; m = m->next) {
                if (!m->annotation || m->annotation->module != nc || std::strcmp(m->name, "operation")) continue;
                const char *v = lyd_get_meta_value(m);
                if (!std::strcmp(v, "delete")) lyd_change_meta(m, "remove");
                else if (!std::strcmp(v, "create")) lyd_change_meta(m, "merge");
            }
        } else {
            for (lyd_attr *a = reinterpret_cast<lyd_node_opaq *>(n)->attr; a; a = a->next)
                if (!std::strcmp(a->name.name, "operation") && a->value && !std::strcmp(a->value, "delete")) {
                    lydict_remove(LYD_CTX(n), a->value);
                    lydict_insert(LYD_CTX(n), "remove", 0, &a->value);
                }
        }
        relax_ops(lyd_child(n), nc);
    }
}

// data-exists and data-missing of the OpenConfig edit, judged on the OpenConfig view
// of the running configuration (siblings from view_first).
MaybeError judge_on_view(const lyd_node *e, lyd_node *view_first, Op inherited) {
    for (; e; e = e->next) {
        Op op = inherited;
        std::string bad;
        bool own = tree_own_op(e, &op, &bad);
        lyd_node *match = edit_match(view_first, e);
        const lysc_node *s = tree_schema(e, LYD_CTX(e));
        bool implicit = s && s->nodetype == LYS_CONTAINER && !(s->flags & LYS_PRESENCE);
        if (!own && op == Op::None && !match && !implicit && !(s && lysc_is_key(s)))
            return rpc_error(ErrTag::DataMissing, tree_path(e),
                             std::string("no such node for default operation none: ") + tree_name(e));
        if (own && op == Op::Delete && !match)
            return rpc_error(ErrTag::DataMissing, tree_path(e), std::string("delete of a missing node: ") + tree_name(e));
        if (own && op == Op::Create && match)
            return rpc_error(ErrTag::DataExists, tree_path(e), std::string("create of an existing node: ") + tree_name(e));
        if (own && op != Op::Merge && op != Op::None) continue;
        if (e->schema && (e->schema->nodetype & LYD_NODE_TERM)) continue;
        if (MaybeError err = judge_on_view(lyd_child(e), match ? lyd_child(match) : nullptr, op)) return err;
    }
    return std::nullopt;
}

bool is_list_key_name(const lysc_node *list, const char *name) {
    for (const lysc_node *k = lysc_node_child(list); k && lysc_is_key(k); k = k->next)
        if (!std::strcmp(k->name, name)) return true;
    return false;
}

// An OpenConfig list key is a reference to the leaf of that name in the entry's config:
// a delete or remove of that config container or leaf would delete the key of the native
// entry, which the translation cannot express. Refused, naming the OpenConfig node.
MaybeError refuse_key_deletes(const lyd_node *e) {
    for (; e; e = e->next) {
        Op op = Op::Merge;
        std::string bad;
        const lysc_node *s = tree_schema(e, LYD_CTX(e));
        if (tree_own_op(e, &op, &bad) && (op == Op::Delete || op == Op::Remove) && s) {
            const lysc_node *p = s->parent;
            bool config_of_entry = s->nodetype == LYS_CONTAINER && !std::strcmp(s->name, "config") && p &&
                                   p->nodetype == LYS_LIST;
            bool key_in_config = (s->nodetype & LYD_NODE_TERM) && p && !std::strcmp(p->name, "config") &&
                                 p->parent && p->parent->nodetype == LYS_LIST && is_list_key_name(p->parent, s->name);
            if (config_of_entry || key_in_config)
                return rpc_error(ErrTag::OpNotSupported, tree_path(e),
                                 std::string(op_name(op)) + " of " + tree_name(e) +
                                     " would delete the key of its entry, which the list key refers to; "
                                     "delete the entry instead");
            continue;
        }
        if (MaybeError err = refuse_key_deletes(lyd_child(e))) return err;
    }
    return std::nullopt;
}

bool is_key_reference(const lysc_node *s) {
    const lysc_node *p = s ? s->parent : nullptr;
    return p && !std::strcmp(p->name, "config") && p->parent && p->parent->nodetype == LYS_LIST &&
           is_list_key_name(p->parent, s->name);
}

// Under default operation none, the leaves without an operation of their own are not
// applied: they are dropped from the edit (keys and the config leaves keys refer to stay,
// they name entries), which can then be translated as a merge of what exists already.
void drop_unapplied_leaves(lyd_node *e) {
    while (e) {
        lyd_node *next = e->next;
        Op op = Op::None;
        std::string bad;
        if (!tree_own_op(e, &op, &bad)) {
            const lysc_node *s = tree_schema(e, LYD_CTX(e));
            if (s && (s->nodetype & LYD_NODE_TERM) && !lysc_is_key(s) && !is_key_reference(s))
                lyd_free_tree(e);
            else
                drop_unapplied_leaves(lyd_child(e));
        }
        e = next;
    }
}

// A subtree filter that selects what the OpenConfig edit names: each list entry by its keys
// (the whole entry), a container whole when the edit names leaves or nothing in it.
bool filter_of_edit(const lyd_node *e, lyd_node *parent, lyd_node **top) {
    lyd_node *f = nullptr;
    if (lyd_dup_single(e, reinterpret_cast<lyd_node_inner *>(parent), LYD_DUP_NO_META, &f) != LY_SUCCESS) return false;
    if (!parent) *top = f;
    if (e->schema->nodetype != LYS_CONTAINER) return true;
    bool whole = !lyd_child(e);
    for (const lyd_node *c = lyd_child(e); c && !whole; c = c->next)
        whole = !c->schema || !(c->schema->nodetype & (LYS_CONTAINER | LYS_LIST));
    for (const lyd_node *c = lyd_child(e); c && !whole; c = c->next)
        if (!filter_of_edit(c, f, top)) return false;
    return true;
}

bool needs_view(const lyd_node *e) {
    for (; e; e = e->next) {
        Op op = Op::Merge;
        std::string bad;
        if (tree_own_op(e, &op, &bad) && (op == Op::Delete || op == Op::Create)) return true;
        if (needs_view(lyd_child(e))) return true;
    }
    return false;
}

} // namespace

struct OcTranslator::InFlight {
    OcTranslator &t;
    explicit InFlight(OcTranslator &tr) : t(tr) {
        unsigned now = ++t.running_, most = t.most_.load();
        while (now > most && !t.most_.compare_exchange_weak(most, now)) {
        }
    }
    ~InFlight() { --t.running_; }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

MaybeError OcTranslator::view_of(const lyd_node *oc_root, const lyd_node *running, lyd_node **view) {
    *view = nullptr;
    if (!oc_root->schema) return rpc_error(ErrTag::UnknownElem, tree_path(oc_root), "not an OpenConfig root");
    // the OpenConfig view of only what the edit names: the native entries a filtered read of
    // those entries would select, translated as that read translates them
    lyd_node *filter = nullptr, *nfilter = nullptr, *selected = nullptr;
    std::vector<const lyd_node *> roots;
    MaybeError e;
    if (!filter_of_edit(oc_root, nullptr, &filter)) e = rpc_error(ErrTag::OpFailed, "", "cannot build the edit's selection");
    if (!e) e = native_filter_of(ctx_, filter, yangedge::kRequestGetConfig, &nfilter, &roots);
    if (!e && nfilter && !filter_apply(nfilter, running, &selected))
        e = rpc_error(ErrTag::OpFailed, "", "cannot select from the running configuration");
    for (const lyd_node *n = selected; n && !e; n = n->next)
        if (is_module(n, yangedge::kNativeCfgModule)) {
            lyd_node *part = nullptr;
            e = translate(ctx_, n, Model::NativeCfg, yangedge::kRequestGetConfig, Op::Merge, &part);
            merge_into(view, part);
        }
    lyd_free_all(filter);
    lyd_free_all(nfilter);
    lyd_free_all(selected);
    return e;
}

MaybeError OcTranslator::edit_to_native(const lyd_node *oc_root, Op default_op, const lyd_node *running,
                                        lyd_node **native) {
    if (MaybeError e = refuse_key_deletes(oc_root)) return e;
    if (MaybeError e = user_openconfig_edit(oc_root)) return e;
    InFlight counted(*this);
    if (default_op == Op::None || needs_view(oc_root)) {
        lyd_node *view = nullptr;
        MaybeError e = view_of(oc_root, running, &view);
        // an entry the view cannot show (a key longer than it can name, kept before the
        // limits were checked) can still be deleted: the view fails only on entries that
        // exist, so the deletes need no judging on it
        bool no_view = e && default_op != Op::None && tree_only_deletes(oc_root);
        if (!e) e = judge_on_view(oc_root, view, default_op);
        lyd_free_all(view);
        if (e && !no_view) return e;
    }
    // The translation carries no merge or create onto the native nodes, which default
    // operation none would then find missing: none is judged here, the rest is a merge.
    lyd_node *pruned = nullptr;
    if (default_op == Op::None) {
        if (lyd_dup_single(oc_root, nullptr, LYD_DUP_RECURSIVE, &pruned) != LY_SUCCESS)
            return rpc_error(ErrTag::OpFailed, "", "cannot copy the edit");
        drop_unapplied_leaves(lyd_child(pruned));
    }
    MaybeError err = translate(ctx_, pruned ? pruned : oc_root, Model::OpenConfig, yangedge::kRequestEdit,
                               default_op == Op::None ? Op::Merge : default_op, native);
    lyd_free_all(pruned);
    if (err) return err;
    relax_ops(*native, ly_ctx_get_module_implemented(ctx_, "ietf-netconf"));
    return std::nullopt;
}

namespace {

// A filter whose only OpenConfig node is the root alone (a selection node) selects the whole
// translation.
bool whole_root(const std::vector<const lyd_node *> &roots) {
    if (roots.size() != 1 || lyd_child(roots[0])) return false;
    const char *v = tree_value(roots[0]);
    return !v || !*v;
}

// A native configuration of containers of list entries, more entries than a batch: no
// entry's walk reads another entry (the builders take their keys from the entry itself
// and its parents), so batches of entries translate to parts of the same whole.
bool batchable(const lyd_node *top, size_t batch) {
    if (!is_module(top, yangedge::kNativeCfgModule)) return false;
    size_t entries = 0;
    for (const lyd_node *c = lyd_child(top); c; c = c->next) {
        if (!c->schema || c->schema->nodetype != LYS_CONTAINER) return false;
        for (const lyd_node *e = lyd_child(c); e; e = e->next, ++entries)
            if (!e->schema || e->schema->nodetype != LYS_LIST) return false;
    }
    return entries > batch;
}

// A copy of the root holding its container c alone, with c's entries from up to (not including) to.
lyd_node *piece_of(const lyd_node *top, const lyd_node *c, const lyd_node *from, const lyd_node *to) {
    lyd_node *root = nullptr, *box = nullptr;
    if (lyd_dup_single(top, nullptr, LYD_DUP_WITH_FLAGS, &root) != LY_SUCCESS) return nullptr;
    bool ok = lyd_dup_single(c, reinterpret_cast<lyd_node_inner *>(root), LYD_DUP_WITH_FLAGS, &box) == LY_SUCCESS;
    for (const lyd_node *e = from; ok && e != to; e = e->next)
        ok = lyd_dup_single(e, reinterpret_cast<lyd_node_inner *>(box), LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS,
                            nullptr) == LY_SUCCESS;
    if (!ok) lyd_free_all(root);
    return ok ? root : nullptr;
}

} // namespace

MaybeError OcTranslator::native_in_batches(const lyd_node *top, uint32_t type, lyd_node **oc) {
    *oc = nullptr;
    if (!batchable(top, batch_)) return translate(ctx_, top, Model::NativeCfg, type, Op::Merge, oc);
    MaybeError err;
    for (const lyd_node *c = lyd_child(top); c && !err; c = c->next) {
        const lyd_node *from = lyd_child(c);
        do {
            const lyd_node *to = from;
            for (size_t i = 0; to && i < batch_; ++i) to = to->next;
            lyd_node *piece = piece_of(top, c, from, to), *part = nullptr;
            err = piece ? translate(ctx_, piece, Model::NativeCfg, type, Op::Merge, &part)
                        : rpc_error(ErrTag::OpFailed, "", "cannot copy the configuration");
            lyd_free_all(piece);
            merge_into(oc, part);
            from = to;
        } while (from && !err);
    }
    if (!err) return std::nullopt;
    // a batch that fails: the whole translation answers, with its own error
    lyd_free_all(*oc);
    *oc = nullptr;
    return translate(ctx_, top, Model::NativeCfg, type, Op::Merge, oc);
}

MaybeError OcTranslator::read_oc(const lyd_node *running, const lyd_node *oper, const lyd_node *priv,
                                 bool has_filter, const lyd_node *filter, bool with_state, lyd_node **oc) {
    InFlight counted(*this);
    *oc = nullptr;
    uint32_t type = with_state ? yangedge::kRequestGet : yangedge::kRequestGetConfig;
    lyd_node *cfg_sel = nullptr, *priv_sel = nullptr, *nfilter = nullptr;
    std::vector<const lyd_node *> oc_roots;
    MaybeError err;
    if (has_filter) {
        err = native_filter_of(ctx_, filter, type, &nfilter, &oc_roots);
        if (!err && oc_roots.empty()) return std::nullopt;
        // the whole configuration: translated from the datastore's tree, nothing copied
        if (!err && !with_state && whole_root(oc_roots)) {
            lyd_free_all(nfilter);
            nfilter = nullptr;
            has_filter = false;
        }
        if (!err && nfilter && (!filter_apply(nfilter, running, &cfg_sel) || !filter_apply(nfilter, priv, &priv_sel)))
            err = rpc_error(ErrTag::OpFailed, "", "cannot select from the native trees");
    }
    lyd_free_all(nfilter);
    // without a filter the walks read the datastore's trees as they are (they only read)
    struct Source { const lyd_node *tree; Model model; };
    const Source sources[] = {{has_filter ? cfg_sel : running, Model::NativeCfg},
                              {with_state ? oper : nullptr, Model::NativeOper},
                              {with_state ? (has_filter ? priv_sel : priv) : nullptr, Model::PrivateOper}};
    lyd_node *assembled = nullptr;
    for (const Source &s : sources)
        for (const lyd_node *top = s.tree; top && !err; top = top->next) {
            lyd_node *part = nullptr;
            err = s.model == Model::NativeCfg ? native_in_batches(top, type, &part)
                                              : translate(ctx_, top, s.model, yangedge::kRequestGet, Op::Merge, &part);
            merge_into(&assembled, part);
        }
    lyd_free_all(cfg_sel);
    lyd_free_all(priv_sel);
    if (err) {
        lyd_free_all(assembled);
        return err;
    }
    if (!has_filter) {
        // the stand-in keeps a whole configuration's translation memory on this thread for
        // the next request; each server thread would keep one: it goes back now
        yfwsim::release_kept_memory();
        *oc = assembled;
        return std::nullopt;
    }
    for (const lyd_node *f : oc_roots) {
        // each root of the filter alone, so that the other model's filter nodes select nothing here
        lyd_node *one = nullptr, *selected = nullptr;
        lyd_dup_single(f, nullptr, LYD_DUP_RECURSIVE, &one);
        bool ok = filter_apply(one, assembled, &selected);
        lyd_free_all(one);
        merge_into(oc, selected);
        if (!ok) err = rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
    }
    lyd_free_all(assembled);
    return err;
}

} // namespace octdev

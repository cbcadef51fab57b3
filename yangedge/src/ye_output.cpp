// Output tree of the framework -> libyang tree, built top-down so that every value is
// type-checked and every list entry carries its keys as it is created.
#include <cstring>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

// Turns the framework's output nodes into a libyang tree, typed against the schema or, for a
// filter, opaque throughout. build_output resets the result and hands the top-level nodes to a
// Builder, which creates a node, sets its operation and then recurses into the subtrees, passing
// the namespace down. A node that cannot be created adds a diagnostic and loses its subtree while
// its siblings go on, so one run can report several problems. A single diagnostic is enough to
// discard the whole tree at the end.
const char *op_text(uint32_t op) {
    static const char *names[] = {"merge", "replace", "create", "delete", "remove"};
    // The operation number is the index: 2 gives "create", while 5 and above give null, which
    // set_op takes as nothing to write.
    return op < 5 ? names[op] : nullptr;
}

// An identity named `name` derived (at any depth) from `base`.
const lysc_ident *find_derived(const lysc_ident *base, const char *name, int depth) {
    // Bounds the recursion. The first call has depth 0 and looks at direct derivations, so
    // identities up to 17 steps below the base are found.
    if (depth > 16) return nullptr;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(base->derived, i) {
        const lysc_ident *d = base->derived[i];
        if (!std::strcmp(d->name, name)) return d;
        if (const lysc_ident *f = find_derived(d, name, depth + 1)) return f;
    }
    return nullptr;
}

// Module of the identity an unqualified identityref value names (null when none).
const char *identity_module(const lysc_type *t, const char *value) {
    // Searches the bases in order and, for a union, its member types in order; the first identity
    // with that name decides the module. Other types give null, and the value then stays
    // unqualified.
    if (t->basetype == LY_TYPE_IDENT) {
        auto *it = reinterpret_cast<const lysc_type_identityref *>(t);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(it->bases, i) {
            if (const lysc_ident *d = find_derived(it->bases[i], value, 0)) return d->module->name;
        }
    } else if (t->basetype == LY_TYPE_UNION) {
        auto *u = reinterpret_cast<const lysc_type_union *>(t);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(u->types, i) {
            if (const char *m = identity_module(u->types[i], value)) return m;
        }
    }
    return nullptr;
}

// First direct child with this tag, whatever its namespace; null when the node has no subtrees.
const yfw_datatree *kid(const yfw_datatree *n, const char *tag) {
    if (!(n->flags & YFW_NODE_HAS_SUBTREES) || !n->subtrees) return nullptr;
    for (uint32_t i = 0; i < n->subtree_count; ++i)
        if (n->subtrees[i].tag && !std::strcmp(n->subtrees[i].tag, tag)) return &n->subtrees[i];
    return nullptr;
}

bool is_key_name(const lysc_node *list, const char *name) {
    // libyang puts the keys first among a list's children, so the loop can stop at the first node
    // that is not a key.
    for (const lysc_node *k = lysc_node_child(list); k && lysc_is_key(k); k = k->next)
        if (!std::strcmp(k->name, name)) return true;
    return false;
}

// Null means no value at all, which make_leaf treats differently from an empty string.
const char *value_of(const yfw_datatree *n) { return (n->flags & YFW_NODE_HAS_VALUE) ? n->value : nullptr; }

struct Builder {
    ly_ctx *ctx;
    bool filter;
    std::vector<Diag> *errors;
    const lys_module *netconf = nullptr;
    // Holds a qualified identity value while lyd_new_term reads it; the next such value overwrites
    // it.
    std::string scratch;
    const char *last_ns = nullptr; // the namespace last looked up, and its module
    const lys_module *last_mod = nullptr;

    const lys_module *module_of_ns(const char *ns) {
        if (!ns) return nullptr;
        // Nodes mostly inherit the same pointer, so the pointer test comes before strcmp. last_ns
        // borrows the source's string, which must therefore outlive the Builder's use. A failed
        // lookup is remembered as well.
        if (ns != last_ns && (!last_ns || std::strcmp(ns, last_ns))) {
            last_mod = ly_ctx_get_module_implemented_ns(ctx, ns);
            last_ns = ns;
        }
        return last_mod;
    }

    std::string where(lyd_node *parent, const char *mod, const char *tag) {
        std::string p = parent ? node_path(parent) : "";
        p += "/";
        // The module prefix appears at the top or where the module changes: below /a:x, node y of
        // module a gives /a:x/y, and of module b gives /a:x/b:y.
        if (!parent || (parent->schema && std::strcmp(parent->schema->module->name, mod))) p += std::string(mod) + ":";
        return p + tag;
    }
    void fail(lyd_node *parent, const char *mod, const char *tag, std::string why) {
        errors->push_back({where(parent, mod, tag), std::move(why), 0, {}});
    }
    void fail_ly(lyd_node *parent, const char *mod, const char *tag) {
        // The messages must be read before the clean, and the clean keeps them out of the next
        // diagnostic.
        fail(parent, mod, tag, last_messages(ctx));
        ly_err_clean(ctx, nullptr);
    }

    // The module of an output node (its own namespace, else the inherited one), or null after
    // reporting a node without a name or of an unknown namespace.
    const lys_module *source_module(lyd_node *parent, const yfw_datatree *src, const char *ns) {
        // Checked first because the path made by fail() needs a tag; here the parent's path has to
        // do.
        if (!src->tag) {
            errors->push_back({parent ? node_path(parent) : "/", "output node without a name", 0, {}});
            return nullptr;
        }
        const lys_module *mod = module_of_ns(ns);
        if (!mod) fail(parent, "?", src->tag, std::string("output node of an unknown namespace \"") + (ns ? ns : "") + "\"");
        return mod;
    }

    void set_op(lyd_node *n, const yfw_datatree *src) {
        if (!(src->flags & YFW_NODE_HAS_OP)) return;
        const char *op = op_text(src->operation);
        if (!op) return;
        // Metadata belongs to typed nodes and attributes to opaque ones. The test is on the node,
        // not on the filter flag, since make_leaf can put an opaque leaf into a typed tree.
        if (n->schema) lyd_new_meta(ctx, n, netconf, "operation", op, 0, nullptr);
        else lyd_new_attr(n, kNetconfModule, "ietf-netconf:operation", op, nullptr);
    }

    lyd_node *make_list(lyd_node *parent, const lys_module *mod, const lysc_node *sn, const yfw_datatree *src);
    lyd_node *make_leaf(lyd_node *parent, const lys_module *mod, const lysc_node *sn, const yfw_datatree *src);
    lyd_node *node(lyd_node *parent, const lysc_node *sparent, const yfw_datatree *src, const char *ns);
    lyd_node *opaque(lyd_node *parent, const lysc_node *sparent, const yfw_datatree *src, const char *ns, int depth);
};

lyd_node *Builder::make_list(lyd_node *parent, const lys_module *mod, const lysc_node *sn, const yfw_datatree *src) {
    const char *keys[4] = {};
    size_t nk = 0;
    for (const lysc_node *k = lysc_node_child(sn); k && lysc_is_key(k); k = k->next) {
        const yfw_datatree *kn = kid(src, k->name);
        const char *v = kn ? value_of(kn) : nullptr;
        // A key that is absent and a key present without a value are refused alike.
        if (!v) {
            fail(parent, mod->name, sn->name, std::string("list entry without its key \"") + k->name + "\"");
            return nullptr;
        }
        if (nk == 4) {
            fail(parent, mod->name, sn->name, "list with more than four keys");
            return nullptr;
        }
        keys[nk++] = v;
    }
    lyd_node *n = nullptr;
    LY_ERR r = LY_SUCCESS;
    // lyd_new_list is variadic and reads one value per schema key, so the number of arguments must
    // equal nk, in schema order.
    switch (nk) {
    case 0: r = lyd_new_list(parent, mod, sn->name, 0, &n); break;
    case 1: r = lyd_new_list(parent, mod, sn->name, 0, &n, keys[0]); break;
    case 2: r = lyd_new_list(parent, mod, sn->name, 0, &n, keys[0], keys[1]); break;
    case 3: r = lyd_new_list(parent, mod, sn->name, 0, &n, keys[0], keys[1], keys[2]); break;
    default: r = lyd_new_list(parent, mod, sn->name, 0, &n, keys[0], keys[1], keys[2], keys[3]); break;
    }
    if (r != LY_SUCCESS) {
        fail_ly(parent, mod->name, sn->name);
        return nullptr;
    }
    return n;
}

lyd_node *Builder::make_leaf(lyd_node *parent, const lys_module *mod, const lysc_node *sn, const yfw_datatree *src) {
    const char *v = value_of(src);
    // Leaf-lists arrive here too; their compiled struct has the same layout as a leaf up to the
    // type.
    const lysc_type *type = reinterpret_cast<const lysc_node_leaf *>(sn)->type;
    lyd_node *n = nullptr;
    if (!v && type->basetype != LY_TYPE_EMPTY) {
        // A leaf named without a value (the delete of a leaf): typed nodes cannot hold it.
        if (lyd_new_opaq(parent, ctx, sn->name, "", nullptr, mod->name, &n) != LY_SUCCESS) {
            fail_ly(parent, mod->name, sn->name);
            return nullptr;
        }
        return n;
    }
    if (!v) v = "";
    // A bare name such as X becomes m:X when an identity X of module m derives from one of the
    // type's bases. Values that are empty or already contain a colon pass unchanged.
    if (v[0] && !std::strchr(v, ':')) {
        if (const char *im = identity_module(type, v)) {
            scratch.assign(im).append(":").append(v);
            v = scratch.c_str();
        }
    }
    if (lyd_new_term(parent, mod, sn->name, v, 0, &n) != LY_SUCCESS) {
        fail_ly(parent, mod->name, sn->name);
        return nullptr;
    }
    return n;
}

lyd_node *Builder::node(lyd_node *parent, const lysc_node *sparent, const yfw_datatree *src, const char *ns) {
    // A node's own namespace replaces the inherited one for itself and for its descendants.
    if (src->ns) ns = src->ns;
    const lys_module *mod = source_module(parent, src, ns);
    if (!mod) return nullptr;
    const lysc_node *sn = lys_find_child(sparent, mod, src->tag, 0, 0, 0);
    if (!sn) {
        fail(parent, mod->name, src->tag, std::string("no such node in the schema of ") + mod->name);
        return nullptr;
    }
    lyd_node *n = nullptr;
    if (sn->nodetype == LYS_LIST) n = make_list(parent, mod, sn, src);
    else if (sn->nodetype & LYD_NODE_TERM) n = make_leaf(parent, mod, sn, src);
    else if (sn->nodetype == LYS_CONTAINER) {
        if (lyd_new_inner(parent, mod, sn->name, 0, &n) != LY_SUCCESS) fail_ly(parent, mod->name, sn->name);
    } else {
        fail(parent, mod->name, src->tag, "a node of a kind that output cannot hold");
    }
    if (!n) return nullptr;
    // Has to come before the empty-container test below, which looks at n->meta.
    set_op(n, src);
    uint32_t nkids = (src->flags & YFW_NODE_HAS_SUBTREES) && src->subtrees ? src->subtree_count : 0;
    for (uint32_t i = 0; i < nkids; ++i) {
        const yfw_datatree *c = &src->subtrees[i];
        // Key leaves were created with their entry.
        if (sn->nodetype == LYS_LIST && c->tag && is_key_name(sn, c->tag)) continue;
        // The result can be ignored: a created child is already linked to n, and a failed one has
        // been reported.
        node(n, sn, c, ns);
    }
    // An empty container below the root without an operation says nothing: left out, so that
    // the printer can keep the empty containers that carry one (a delete of a container).
    if (parent && sn->nodetype == LYS_CONTAINER && !lyd_child(n) && !n->meta) {
        // Children were handled first, so a container left empty by the removal of its own empty
        // containers goes too. lyd_free_tree also unlinks it from the parent.
        lyd_free_tree(n);
        return nullptr;
    }
    return n;
}

// Every node of a filter is opaque: entries may lack keys, selection leaves have no value.
lyd_node *Builder::opaque(lyd_node *parent, const lysc_node *sparent, const yfw_datatree *src, const char *ns,
                          int depth) {
    if (src->ns) ns = src->ns;
    const lys_module *mod = source_module(parent, src, ns);
    if (!mod) return nullptr;
    // The schema serves just the list hint here; a name it does not know is still created.
    const lysc_node *sn = lys_find_child(sparent, mod, src->tag, 0, 0, 0);
    const char *v = value_of(src);
    lyd_node *n = nullptr;
    if (lyd_new_opaq(parent, ctx, src->tag, v ? v : "", nullptr, mod->name, &n) != LY_SUCCESS) {
        fail_ly(parent, mod->name, src->tag);
        return nullptr;
    }
    // Entries print as JSON arrays.
    if (sn && sn->nodetype == LYS_LIST) reinterpret_cast<lyd_node_opaq *>(n)->hints |= LYD_NODEHINT_LIST;
    set_op(n, src);
    if (!(src->flags & YFW_NODE_HAS_SUBTREES) || !src->subtrees) return n;
    // The top node has depth 0, so a node at depth 65 that has subtrees is reported and not
    // descended into.
    if (depth > 64) {
        fail(parent, mod->name, src->tag, "output nested deeper than 64 levels");
        return n;
    }
    for (uint32_t i = 0; i < src->subtree_count; ++i) opaque(n, sn, &src->subtrees[i], ns, depth + 1);
    return n;
}

} // namespace

Output::~Output() {
    if (tree) lyd_free_all(tree);
}
// The source gives up its tree, or both destructors would free it.
Output::Output(Output &&o) noexcept : tree(o.tree), filter(o.filter), errors(std::move(o.errors)) { o.tree = nullptr; }
Output &Output::operator=(Output &&o) noexcept {
    // Without this test, self-assignment would free the tree and then keep the dangling pointer.
    if (this != &o) {
        if (tree) lyd_free_all(tree);
        tree = o.tree;
        filter = o.filter;
        errors = std::move(o.errors);
        o.tree = nullptr;
    }
    return *this;
}

bool build_output(ly_ctx *ctx, const yfw_datatree *nodes, uint32_t count, bool filter, Output *out) {
    if (out->tree) lyd_free_all(out->tree);
    out->tree = nullptr;
    out->filter = filter;
    out->errors.clear();
    // Leftover messages from earlier work would otherwise show up in this build's first libyang
    // failure.
    ly_err_clean(ctx, nullptr);
    Builder b{ctx, filter, &out->errors, ly_ctx_get_module_implemented(ctx, kNetconfModule), {}, nullptr, nullptr};
    for (uint32_t i = 0; i < count; ++i) {
        lyd_node *top = filter ? b.opaque(nullptr, nullptr, &nodes[i], nullptr, 0) : b.node(nullptr, nullptr, &nodes[i], nullptr);
        // Updates out->tree to the first sibling, starting from null for the first node.
        if (top) lyd_insert_sibling(out->tree, top, &out->tree);
    }
    if (!out->errors.empty() && out->tree) {
        lyd_free_all(out->tree);
        out->tree = nullptr;
    }
    // No nodes at all counts as success, with a null tree.
    return out->errors.empty();
}

} // namespace yangedge

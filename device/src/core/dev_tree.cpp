#include "core/dev_tree.hpp"

#include <cstring>
#include <vector>

namespace octdev {

const char *tree_name(const lyd_node *n) { return LYD_NAME(n); }

// An XML node answers with its own namespace or "" and does not ask its parent. Another opaque
// node whose module name is absent or not implemented in the context takes its parent's namespace,
// recursively; at the top that leaves "".
std::string tree_ns(const lyd_node *n) {
    if (n->schema) return n->schema->module->ns;
    auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
    if (o->format == LY_VALUE_XML) return o->name.module_ns ? o->name.module_ns : "";
    // JSON: module name; translate it to the module's namespace
    if (o->name.module_name) {
        const lys_module *m = ly_ctx_get_module_implemented(LYD_CTX(n), o->name.module_name);
        if (m) return m->ns;
    }
    return n->parent ? tree_ns(lyd_parent(n)) : "";
}

const char *tree_value(const lyd_node *n) {
    if (!n->schema) return reinterpret_cast<const lyd_node_opaq *>(n)->value;
    if (n->schema->nodetype & LYD_NODE_TERM) return lyd_get_value(n);
    return nullptr;
}

bool op_parse(const char *text, Op *op) {
    static const struct { const char *name; Op op; } ops[] = {
        {"merge", Op::Merge}, {"replace", Op::Replace}, {"create", Op::Create},
        {"delete", Op::Delete}, {"remove", Op::Remove}, {"none", Op::None}};
    for (auto &o : ops)
        if (!std::strcmp(text, o.name)) {
            *op = o.op;
            return true;
        }
    return false;
}

const char *op_name(Op op) {
    switch (op) {
    case Op::None: return "none";
    case Op::Merge: return "merge";
    case Op::Replace: return "replace";
    case Op::Create: return "create";
    case Op::Delete: return "delete";
    case Op::Remove: return "remove";
    }
    return "?";
}

// Callers pass *bad empty, since text already there would turn a sound operation into Merge. True
// means an operation was found, sound or not, so *bad has to be checked as well. An "operation"
// from another module or namespace is passed over.
bool tree_own_op(const lyd_node *n, Op *op, std::string *bad) {
    const char *text = nullptr;
    int count = 0;
    if (n->schema) {
        for (const lyd_meta *m = n->meta; m; m = m->next)
            if (!std::strcmp(m->name, "operation") && !std::strcmp(m->annotation->module->name, "ietf-netconf")) {
                text = lyd_get_meta_value(m);
                ++count;
            }
    } else {
        for (const lyd_attr *a = reinterpret_cast<const lyd_node_opaq *>(n)->attr; a; a = a->next) {
            if (std::strcmp(a->name.name, "operation")) continue;
            bool nc = a->format == LY_VALUE_XML ? a->name.module_ns && !std::strcmp(a->name.module_ns, kNetconfNs)
                                                : a->name.module_name && !std::strcmp(a->name.module_name, "ietf-netconf");
            if (nc) {
                text = a->value;
                ++count;
            }
        }
    }
    if (!text) return false;
    // a repeated operation is refused: readers of the edit may take either one
    if (count > 1) *bad = "the operation attribute is given more than once";
    else if (!op_parse(text, op)) *bad = std::string("unknown operation '") + text + "'";
    if (!bad->empty()) *op = Op::Merge;
    return true;
}

namespace {

// *any set when a delete or remove is found.
bool only_deletes(const lyd_node *e, bool *any) {
    for (; e; e = e->next) {
        Op op = Op::Merge;
        std::string bad;
        if (tree_own_op(e, &op, &bad)) {
            if (op != Op::Delete && op != Op::Remove) return false;
            *any = true;
            continue;
        }
        if (e->schema && lysc_is_key(e->schema)) continue;
        if (!lyd_child(e) || !only_deletes(lyd_child(e), any)) return false;
    }
    return true;
}

} // namespace

bool tree_only_deletes(const lyd_node *first) {
    bool any = false;
    return only_deletes(first, &any) && any;
}

std::string tree_path(const lyd_node *n) {
    char *p = lyd_path(n, LYD_PATH_STD, nullptr, 0);
    std::string s = p ? p : "";
    free(p);
    return s;
}

const lysc_node *tree_schema(const lyd_node *n, const ly_ctx *ctx) {
    if (n->schema) return n->schema;
    auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
    const lyd_node *parent = lyd_parent(n);
    const lysc_node *pschema = parent ? tree_schema(parent, ctx) : nullptr;
    // An unresolved parent ends the search: with a null pschema the lookup below would run among
    // the module's top-level nodes and could match an unrelated one of the same name.
    if (parent && !pschema) return nullptr;
    const lys_module *mod = nullptr;
    if (o->format == LY_VALUE_XML && o->name.module_ns)
        mod = ly_ctx_get_module_implemented_ns(ctx, o->name.module_ns);
    else if (o->name.module_name)
        mod = ly_ctx_get_module_implemented(ctx, o->name.module_name);
    else if (pschema)
        mod = pschema->module;
    if (!mod) return nullptr;
    return lys_find_child(pschema, mod, o->name.name, 0, 0, 0);
}

void tree_unlink(lyd_node **top, lyd_node *n) {
    // n->next has to be read before the unlink clears it. Removing the only node leaves *top null,
    // which tree_insert can start from again.
    if (!n->parent && top && *top == n) *top = n->next;
    lyd_unlink_tree(n);
}

void tree_insert(lyd_node **top, lyd_node *parent, lyd_node *n) {
    if (parent) lyd_insert_child(parent, n);
    else lyd_insert_sibling(*top, n, top);
}

void tree_to_list_end(lyd_node **top, lyd_node *n) {
    lyd_node *parent = lyd_parent(n);
    tree_unlink(top, n);
    tree_insert(top, parent, n);
}

namespace {

std::vector<lyd_node *> unlink_non_keys(lyd_node *entry) {
    std::vector<lyd_node *> out;
    for (lyd_node *c = lyd_child(entry); c; c = c->next)
        if (!c->schema || !lysc_is_key(c->schema)) out.push_back(c);
    for (lyd_node *c : out) lyd_unlink_tree(c);
    return out;
}

} // namespace

void tree_swap_children(lyd_node *a, lyd_node *b) {
    std::vector<lyd_node *> of_a = unlink_non_keys(a), of_b = unlink_non_keys(b);
    for (lyd_node *c : of_b) lyd_insert_child(a, c);
    for (lyd_node *c : of_a) lyd_insert_child(b, c);
}

// With entries A B C n and anchor A, the passes give B C n A, then C n A B, then n A B C, and the
// loop stops on reaching n. The moved entries keep their order among themselves. A null anchor, or
// one of another list, leaves n at the end.
void tree_place_before(lyd_node **top, lyd_node *n, lyd_node *anchor) {
    if (!anchor || anchor->schema != n->schema) return;
    for (lyd_node *m = anchor; m && m != n;) {
        // Read before the move, after which m->next no longer names the entry that followed m.
        lyd_node *next = m->next;
        tree_to_list_end(top, m);
        m = next;
    }
}

} // namespace octdev

// libyang data tree -> request tree of the framework.
#include <cstring>

#include "sim_internal.hpp"
#include "ye_internal.hpp"

namespace yangedge {
namespace {

constexpr const char *kNetconfNs = "urn:ietf:params:xml:ns:netconf:base:1.0";

std::optional<uint32_t> op_of_name(const char *v) {
    if (!v) return std::nullopt;
    static const char *names[] = {"merge", "replace", "create", "delete", "remove"};
    for (uint32_t i = 0; i < 5; ++i)
        if (!std::strcmp(v, names[i])) return i;
    return std::nullopt;
}

// The node's own ietf-netconf:operation (metadata of a typed node, attribute of an opaque one).
} // namespace

std::optional<uint32_t> own_operation(const lyd_node *n) {
    if (n->schema) {
        for (const lyd_meta *m = n->meta; m; m = m->next)
            if (!std::strcmp(m->name, "operation") && !std::strcmp(m->annotation->module->name, kNetconfModule))
                return op_of_name(lyd_get_meta_value(m));
        return std::nullopt;
    }
    auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
    for (const lyd_attr *a = o->attr; a; a = a->next) {
        if (std::strcmp(a->name.name, "operation")) continue;
        const char *mod = a->name.module_name;
        bool nc = a->format == LY_VALUE_JSON ? (mod && !std::strcmp(mod, kNetconfModule))
                                             : (mod && !std::strcmp(mod, kNetconfNs));
        if (nc) return op_of_name(a->value);
    }
    return std::nullopt;
}

namespace {

// The operation that a node without its own takes from its parent.
uint32_t derived_op(uint32_t parent_op) { return parent_op == YFW_OP_CREATE ? YFW_OP_CREATE : YFW_OP_MERGE; }

// Writes the request records directly into the tree's arrays: one array per parent, in the order
// libyang holds the children. Tags and namespaces of typed nodes point into the context's schema
// (which outlives the request); values and the names of opaque nodes are copied into the tree.
struct Converter {
    yfwsim::Tree &tree;
    bool edit;

    void fill(yfw_datatree &r, const lyd_node *n, const char *parent_ns, uint32_t parent_op, bool root,
              uint32_t root_op) {
        const char *value = nullptr;
        if (n->schema) {
            r.tag = n->schema->name;
            r.ns = n->schema->module->ns;
            if (n->schema->nodetype & LYD_NODE_TERM) value = lyd_get_value(n);
        } else {
            auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
            r.tag = tree.keep(o->name.name);
            const char *ns = opaq_ns(o);
            r.ns = ns ? tree.keep(ns) : parent_ns;
            // An opaque leaf without text is a selection leaf (filters) or a valueless delete.
            if (o->value && *o->value) value = o->value;
        }
        if (parent_ns && r.ns && r.ns != parent_ns && !std::strcmp(r.ns, parent_ns)) r.ns = parent_ns;
        if (value) {
            r.value = tree.keep(value);
            r.flags |= YFW_NODE_HAS_VALUE;
        }
        uint32_t op = parent_op;
        if (edit) {
            std::optional<uint32_t> own = own_operation(n);
            op = own ? *own : root ? root_op : derived_op(parent_op);
            if (own || op != YFW_OP_MERGE) {
                r.operation = op;
                r.flags |= YFW_NODE_HAS_OP;
            }
        }
        uint32_t count = 0;
        for (const lyd_node *c = lyd_child(n); c; c = c->next) ++count;
        if (!count) return;
        yfw_datatree *kids = yfwsim::TreeWriter::alloc(tree, count);
        uint32_t i = 0;
        for (const lyd_node *c = lyd_child(n); c; c = c->next) fill(kids[i++], c, r.ns, op, false, 0);
        r.subtrees = kids;
        r.subtree_count = count;
        r.flags |= YFW_NODE_HAS_SUBTREES;
    }
};

} // namespace

yfwsim::Tree to_request_tree(const lyd_node *top, Model m, bool edit, DefaultOp dflt) {
    yfwsim::Tree tree;
    Converter c{tree, edit};
    uint32_t root_op = dflt == DefaultOp::Replace ? YFW_OP_REPLACE : YFW_OP_MERGE;
    yfw_datatree *root = yfwsim::TreeWriter::alloc(tree, 1);
    c.fill(*root, top, nullptr, YFW_OP_MERGE, true, root_op);
    yfwsim::TreeWriter::set_top(tree, root, 1, m);
    return tree;
}

} // namespace yangedge

// libyang data tree -> request tree of the framework.
#include <cstring>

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

struct Converter {
    bool edit;

    yfwsim::Node convert(const lyd_node *n, const char *parent_ns, uint32_t parent_op, bool root, uint32_t root_op) {
        const char *tag;
        const char *ns;
        const char *value = nullptr;
        if (n->schema) {
            tag = n->schema->name;
            ns = n->schema->module->ns;
            if (n->schema->nodetype & LYD_NODE_TERM) value = lyd_get_value(n);
        } else {
            auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
            tag = o->name.name;
            ns = opaq_ns(o);
            // An opaque leaf without text is a selection leaf (filters) or a valueless delete.
            if (o->value && *o->value) value = o->value;
        }
        yfwsim::Node out(tag);
        if (value) out.value(value);
        if (ns && (!parent_ns || std::strcmp(ns, parent_ns))) out.ns(ns);
        uint32_t op = parent_op;
        if (edit) {
            std::optional<uint32_t> own = own_operation(n);
            if (own) op = *own;
            else op = root ? root_op : derived_op(parent_op);
            if (own || op != YFW_OP_MERGE) out.op(op);
        }
        for (const lyd_node *c = lyd_child(n); c; c = c->next)
            out.kids_.push_back(convert(c, ns, op, false, 0));
        return out;
    }
};

} // namespace

yfwsim::Tree to_request_tree(const lyd_node *top, Model m, bool edit, DefaultOp dflt) {
    Converter c{edit};
    uint32_t root_op = dflt == DefaultOp::Replace ? YFW_OP_REPLACE : YFW_OP_MERGE;
    yfwsim::Node root = c.convert(top, yfwsim::model_ns(m), YFW_OP_MERGE, true, root_op);
    return yfwsim::build(m, root);
}

} // namespace yangedge

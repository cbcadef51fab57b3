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

// The texts an opaque node brings (name, namespace, value) and the value of a typed node.
struct NodeTexts {
    const char *tag = nullptr; // opaque only
    const char *ns = nullptr;  // opaque only
    const char *value = nullptr;
};

NodeTexts texts_of(const lyd_node *n) {
    NodeTexts t;
    if (n->schema) {
        if (n->schema->nodetype & LYD_NODE_TERM) t.value = lyd_get_value(n);
        return t;
    }
    auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
    t.tag = o->name.name;
    t.ns = opaq_ns(o);
    // An opaque leaf without text is a selection leaf (filters) or a valueless delete.
    if (o->value && *o->value) t.value = o->value;
    return t;
}

// The request tree is written in two passes over the libyang tree, both in pre-order: the first
// counts the records and gathers every text into one buffer, the second fills one array of
// records, each parent's children a contiguous slice of it. Tags and namespaces of typed nodes
// point into the context's schema (which outlives the request).
struct Converter {
    bool edit = false;
    uint32_t count = 0;
    std::string texts;
    yfw_datatree *records = nullptr;
    uint32_t next = 0;         // next free record
    const char *text = nullptr; // next unread text of the kept buffer

    void measure(const lyd_node *n) {
        ++count;
        NodeTexts t = texts_of(n);
        for (const char *s : {t.tag, t.ns, t.value})
            if (s) texts.append(s).push_back('\0');
        for (const lyd_node *c = lyd_child(n); c; c = c->next) measure(c);
    }

    const char *take(const char *s) {
        if (!s) return nullptr;
        const char *mine = text;
        text += std::strlen(text) + 1;
        return mine;
    }

    void fill(yfw_datatree &r, const lyd_node *n, const char *parent_ns, uint32_t parent_op, bool root,
              uint32_t root_op) {
        NodeTexts t = texts_of(n);
        if (n->schema) {
            r.tag = n->schema->name;
            r.ns = n->schema->module->ns;
        } else {
            r.tag = take(t.tag);
            r.ns = take(t.ns);
            if (!r.ns) r.ns = parent_ns;
        }
        if (parent_ns && r.ns && r.ns != parent_ns && !std::strcmp(r.ns, parent_ns)) r.ns = parent_ns;
        if (t.value) {
            r.value = take(t.value);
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
        uint32_t kids = 0;
        for (const lyd_node *c = lyd_child(n); c; c = c->next) ++kids;
        if (!kids) return;
        r.subtrees = records + next;
        r.subtree_count = kids;
        r.flags |= YFW_NODE_HAS_SUBTREES;
        next += kids;
        uint32_t i = 0;
        for (const lyd_node *c = lyd_child(n); c; c = c->next) fill(r.subtrees[i++], c, r.ns, op, false, 0);
    }
};

} // namespace

yfwsim::Tree to_request_tree(const lyd_node *top, Model m, bool edit, DefaultOp dflt) {
    yfwsim::Tree tree;
    Converter c;
    c.edit = edit;
    c.measure(top);
    c.records = yfwsim::TreeWriter::alloc(tree, c.count);
    c.text = c.texts.empty() ? "" : tree.keep(c.texts);
    std::string().swap(c.texts);
    c.next = 1;
    uint32_t root_op = dflt == DefaultOp::Replace ? YFW_OP_REPLACE : YFW_OP_MERGE;
    c.fill(c.records[0], top, nullptr, YFW_OP_MERGE, true, root_op);
    yfwsim::TreeWriter::set_top(tree, c.records, 1, m);
    return tree;
}

} // namespace yangedge

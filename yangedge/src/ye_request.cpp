// libyang data tree -> request tree of the framework.
#include <malloc.h>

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

// In a filter a leaf with empty content is a selection node (RFC 6241 6.2.5): no value, also
// where the type holds an empty string.
NodeTexts texts_of(const lyd_node *n, bool filter) {
    NodeTexts t;
    if (n->schema) {
        if (n->schema->nodetype & LYD_NODE_TERM) t.value = lyd_get_value(n);
        if (filter && t.value && !*t.value) t.value = nullptr;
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
// counts the records and the bytes of their texts, the second fills one array of records, each
// parent's children a contiguous slice of it, and writes the texts into one buffer. Tags and
// namespaces of typed nodes point into the context's schema (which outlives the request).
// A converter that consumes the tree frees each outermost list entry once its records are
// written and, when asked, hands the freed pages back to the system every few megabytes of
// records: the input is then not held twice, as a libyang tree and as records.
struct Converter {
    bool edit = false;
    bool filter = false;
    bool consume = false;      // free the outermost list entries once converted
    bool return_pages = false; // hand freed pages back to the system as the conversion goes
    uint32_t count = 0;
    size_t text_bytes = 0;
    yfw_datatree *records = nullptr;
    uint32_t next = 0;       // next free record
    char *text = nullptr;    // next free byte of the text buffer
    uint32_t trimmed_at = 0; // next at the last hand-back

    static constexpr uint32_t kTrimEvery = 16384; // records (about 3.8 MB) between hand-backs

    void measure(const lyd_node *n) {
        ++count;
        NodeTexts t = texts_of(n, filter);
        for (const char *s : {t.tag, t.ns, t.value})
            if (s) text_bytes += std::strlen(s) + 1;
        for (const lyd_node *c = lyd_child(n); c; c = c->next) measure(c);
    }

    const char *put(const char *s) {
        if (!s) return nullptr;
        size_t n = std::strlen(s) + 1;
        char *mine = static_cast<char *>(std::memcpy(text, s, n));
        text += n;
        return mine;
    }

    void set_operation(yfw_datatree &r, const lyd_node *n, uint32_t *op, bool root, uint32_t root_op) const {
        if (!edit) return;
        std::optional<uint32_t> own = own_operation(n);
        *op = own ? *own : root ? root_op : derived_op(*op);
        if (own || *op != YFW_OP_MERGE) {
            r.operation = *op;
            r.flags |= YFW_NODE_HAS_OP;
        }
    }

    // The array is not cleared in advance: each record is cleared as it is written, so that
    // the array's pages are touched only as the input's are freed.
    void fill(yfw_datatree &r, lyd_node *n, const char *parent_ns, uint32_t parent_op, bool root, uint32_t root_op,
              bool in_entry) {
        r = yfw_datatree{};
        NodeTexts t = texts_of(n, filter);
        if (n->schema) {
            r.tag = n->schema->name;
            r.ns = n->schema->module->ns;
        } else {
            r.tag = put(t.tag);
            r.ns = put(t.ns);
            if (!r.ns) r.ns = parent_ns;
        }
        if (parent_ns && r.ns && r.ns != parent_ns && !std::strcmp(r.ns, parent_ns)) r.ns = parent_ns;
        if (t.value) {
            r.value = put(t.value);
            r.flags |= YFW_NODE_HAS_VALUE;
        }
        uint32_t op = parent_op;
        set_operation(r, n, &op, root, root_op);
        uint32_t kids = 0;
        for (const lyd_node *c = lyd_child(n); c; c = c->next) ++kids;
        if (!kids) return;
        r.subtrees = records + next;
        r.subtree_count = kids;
        r.flags |= YFW_NODE_HAS_SUBTREES;
        next += kids;
        uint32_t i = 0;
        for (lyd_node *c = lyd_child(n), *after; c; c = after) {
            after = c->next;
            bool entry = c->schema && c->schema->nodetype == LYS_LIST;
            fill(r.subtrees[i++], c, r.ns, op, false, 0, in_entry || entry);
            if (consume && entry && !in_entry) release(c);
        }
    }

    void release(lyd_node *entry) {
        lyd_free_tree(entry);
        if (return_pages && next - trimmed_at >= kTrimEvery) {
            malloc_trim(0);
            trimmed_at = next;
        }
    }
};

yfwsim::Tree convert(Converter &c, lyd_node *top, Model m, DefaultOp dflt) {
    yfwsim::Tree tree;
    c.filter = !c.edit && m == Model::OpenConfig;
    c.measure(top);
    c.records = yfwsim::TreeWriter::alloc(tree, c.count, false);
    c.text = c.text_bytes ? yfwsim::TreeWriter::text_buffer(tree, c.text_bytes) : nullptr;
    c.next = 1;
    uint32_t root_op = dflt == DefaultOp::Replace ? YFW_OP_REPLACE : YFW_OP_MERGE;
    c.fill(c.records[0], top, nullptr, YFW_OP_MERGE, true, root_op, false);
    yfwsim::TreeWriter::set_top(tree, c.records, 1, m);
    return tree;
}

} // namespace

yfwsim::Tree to_request_tree(const lyd_node *top, Model m, bool edit, DefaultOp dflt) {
    Converter c;
    c.edit = edit;
    // Not consumed: the tree is only read.
    return convert(c, const_cast<lyd_node *>(top), m, dflt);
}

yfwsim::Tree take_request_tree(lyd_node **top, Model m, bool edit, DefaultOp dflt, bool return_pages) {
    Converter c;
    c.edit = edit;
    c.consume = true;
    c.return_pages = return_pages;
    yfwsim::Tree tree = convert(c, *top, m, dflt);
    lyd_free_all(*top);
    *top = nullptr;
    return tree;
}

} // namespace yangedge

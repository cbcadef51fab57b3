// Trees: storage, the compact builder, the printer, lookups and the text form.
#include <cstring>
#include <deque>
#include <map>
#include <sstream>

#include "sim_internal.hpp"

namespace yfwsim {

// Holds all the memory a tree hands out. Arrays and texts are added but not released one by one,
// so raw pointers between nodes stay valid until the whole Store is destroyed. That is why a child
// array can be replaced while older pointers into it remain readable.
struct Tree::Store {
    std::vector<std::unique_ptr<yfw_datatree[]>> arrays; // every array ever handed out
    // Covers arrays from both alloc and alloc_kept, so owns() needs no knowledge of where an array
    // came from.
    std::map<uintptr_t, uintptr_t> ranges;                 // array start -> end
    // A deque does not relocate its elements when it grows at the end. In a vector a short string
    // stored inside the string object would move, and the c_str() pointers already placed in nodes
    // would dangle.
    std::deque<std::string> texts;                          // stable copies of every text
    std::vector<std::pair<yfw_datatree *, size_t>> kept; // arrays from the thread's kept records
    yfw_datatree *top = nullptr;
    uint32_t top_n = 0;
    std::optional<Model> model;

    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store() {
        // These arrays were only borrowed, so each goes back with the capacity that was reported
        // when it was taken; the unique_ptr arrays free themselves.
        for (auto &[arr, cap] : kept) give_back_record_array(arr, cap);
    }
    yfw_datatree *alloc_kept(uint32_t n) {
        size_t cap = 0;
        // Reserving first means emplace_back below cannot fail on memory after the array has been
        // taken. Otherwise an exception there would lose the array, because nothing would yet
        // remember to give it back.
        kept.reserve(kept.size() + 1);
        yfw_datatree *a = take_record_array(n, &cap);
        kept.emplace_back(a, cap);
        // The range ends at the requested count, not at cap, so spare records in a larger array do
        // not count as owned.
        ranges[reinterpret_cast<uintptr_t>(a)] = reinterpret_cast<uintptr_t>(a + (n ? n : 1));
        return a;
    }

    // A count of 0 still allocates one slot, so the result is a real address that a node can use
    // for an empty but present child array. With zeroed false the records are not
    // value-initialised, and the caller must write every field before it is read.
    yfw_datatree *alloc(uint32_t n, bool zeroed = true) {
        uint32_t cap = n ? n : 1;
        arrays.emplace_back(zeroed ? new yfw_datatree[cap]() : new yfw_datatree[cap]);
        yfw_datatree *a = arrays.back().get();
        ranges[reinterpret_cast<uintptr_t>(a)] = reinterpret_cast<uintptr_t>(a + cap);
        return a;
    }
    const char *keep(std::string_view s) {
        texts.emplace_back(s);
        return texts.back().c_str();
    }
    // upper_bound finds the first array starting after p, so the entry before it is the only one
    // that could contain p. Ends are exclusive: for an array of 3 records, the address of record 3
    // is not owned through that array.
    bool owns(const yfw_datatree *p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        auto it = ranges.upper_bound(a);
        if (it == ranges.begin()) return false;
        --it;
        return a >= it->first && a < it->second;
    }
};

Tree::Store &TreeWriter::store(Tree &t) { return *t.s_; }
void TreeWriter::set_top(Tree &t, yfw_datatree *arr, uint32_t n, std::optional<Model> m) {
    t.s_->top = arr;
    t.s_->top_n = n;
    t.s_->model = m;
}
yfw_datatree *TreeWriter::alloc(Tree &t, uint32_t n, bool zeroed) { return t.s_->alloc(n, zeroed); }
yfw_datatree *TreeWriter::alloc_kept(Tree &t, uint32_t n) { return t.s_->alloc_kept(n); }
char *TreeWriter::text_buffer(Tree &t, size_t n) { return t.s_->texts.emplace_back(n, '\0').data(); }

Tree::Tree() : s_(std::make_unique<Store>()) {}
Tree::~Tree() = default;
// The Store moves as a whole, so node pointers stay valid and now belong to the new tree. The
// source gets a fresh Store because the other methods dereference s_ without a null check.
Tree::Tree(Tree &&o) noexcept : s_(std::move(o.s_)) { o.s_ = std::make_unique<Store>(); }
Tree &Tree::operator=(Tree &&o) noexcept {
    if (this != &o) {
        // Destroys the target's previous Store, so node and text pointers obtained from the target
        // before the assignment become invalid.
        s_ = std::move(o.s_);
        o.s_ = std::make_unique<Store>();
    }
    return *this;
}
// Unlike top(), this is null whenever there are no top nodes; a tree built from an empty list
// still has a non-null one-slot array behind top().
yfw_datatree *Tree::root() const { return s_->top_n ? s_->top : nullptr; }
yfw_datatree *Tree::top() const { return s_->top; }
uint32_t Tree::top_count() const { return s_->top_n; }
std::optional<Model> Tree::model() const { return s_->model; }
bool Tree::owns(const yfw_datatree *node) const { return s_->owns(node); }
const char *Tree::keep(std::string_view text) { return s_->keep(text); }

// Returns the existing child if one with this tag is already attached, comparing tags only and
// leaving its namespace untouched. Otherwise it adds a record that holds just a tag and an
// optional namespace. The texts are copied, so the caller's strings may go away afterwards.
yfw_datatree *Tree::append_child(yfw_datatree *parent, const char *tag, const char *ns) {
    if (!parent || !tag) return nullptr;
    const bool attached = (parent->flags & YFW_NODE_HAS_SUBTREES) && parent->subtrees;
    uint32_t n = attached ? parent->subtree_count : 0;
    for (uint32_t i = 0; i < n; ++i)
        if (parent->subtrees[i].tag && std::strcmp(parent->subtrees[i].tag, tag) == 0) return &parent->subtrees[i];
    // Arrays have no spare room, so each append moves the children to a new array one longer.
    // Pointers to siblings fetched earlier still point into the old array, and writes through them
    // no longer show up under the parent; fetch them again after an append. Grandchildren arrays
    // are shared by the copied records, not duplicated.
    yfw_datatree *arr = s_->alloc(n + 1);
    for (uint32_t i = 0; i < n; ++i) arr[i] = parent->subtrees[i];
    yfw_datatree *c = &arr[n];
    c->tag = s_->keep(tag);
    c->ns = ns ? s_->keep(ns) : nullptr;
    parent->subtrees = arr;
    parent->subtree_count = n + 1;
    parent->flags |= YFW_NODE_HAS_SUBTREES;
    return c;
}

// ---------------------------------------------------------------------------
// Builder.
Node::Node(std::string tag, std::vector<Node> kids) : tag_(std::move(tag)), kids_(std::move(kids)) {}
Node &Node::value(std::string v) { value_ = std::move(v); return *this; }
Node &Node::op(uint32_t operation) { op_ = operation; return *this; }
Node &Node::ns(std::string uri) { ns_ = std::move(uri); return *this; }
Node &Node::key() { key_ = true; return *this; }
// Bits accumulate over several calls, whereas the setters for value, operation, namespace and
// count replace what was set before. parse_line relies on this when one line has both
// [null-subtrees] and flags=.
Node &Node::flags(uint32_t bits) { flags_ |= bits; return *this; }
Node &Node::count(uint32_t n) { count_ = n; return *this; }
Node &Node::empty_array() { empty_array_ = true; return *this; }
Node &Node::detached() { detached_ = true; return *this; }
Node &Node::error_node() { error_ = true; return *this; }
Node &Node::null_tag() { null_tag_ = true; return *this; }

Node node(std::string tag, std::vector<Node> kids) { return Node(std::move(tag), std::move(kids)); }
Node leaf(std::string tag) { return Node(std::move(tag)); }
Node leaf(std::string tag, std::string value) { return Node(std::move(tag)).value(std::move(value)); }
Node null_tag_node() { return Node("").null_tag(); }

namespace {

// Turns one Node and its descendants into records. It writes only the fields the Node sets, so r
// must start out zeroed. The reference r stays valid through the recursion because allocating more
// arrays never moves those already allocated.
void fill(Tree::Store &s, yfw_datatree &r, const Node &n, const char *parent_ns) {
    r.tag = n.null_tag_ ? nullptr : s.keep(n.tag_);
    // An unset namespace shares the parent's pointer, while one set to the empty string becomes
    // null. Children inherit the result either way: below a node with ns(""), nodes without their
    // own namespace also get null.
    if (n.ns_) r.ns = n.ns_->empty() ? nullptr : s.keep(*n.ns_);
    else r.ns = parent_ns;
    if (n.value_) {
        r.value = s.keep(*n.value_);
        r.flags |= YFW_NODE_HAS_VALUE;
    }
    if (n.op_) {
        r.operation = *n.op_;
        r.flags |= YFW_NODE_HAS_OP;
    }
    if (n.key_) r.is_key = 1;
    if (n.error_) {
        r.node_status = YFW_NODE_STATUS_XPATH_ERROR;
        r.flags |= YFW_NODE_ERROR;
    }
    if (!n.kids_.empty()) {
        yfw_datatree *arr = s.alloc(static_cast<uint32_t>(n.kids_.size()));
        for (size_t i = 0; i < n.kids_.size(); ++i) fill(s, arr[i], n.kids_[i], r.ns);
        r.subtrees = arr;
        r.subtree_count = static_cast<uint32_t>(n.kids_.size());
        r.flags |= YFW_NODE_HAS_SUBTREES;
    } else if (n.empty_array_) {
        r.subtrees = s.alloc(0);
        r.subtree_count = 0;
        r.flags |= YFW_NODE_HAS_SUBTREES;
    }
    // These overrides come last so that they can contradict the real children. count() may make
    // two children look like one, and detached() clears the subtree bit even if flags() set it,
    // while the array pointer and count stay in the record.
    r.flags |= n.flags_;
    if (n.count_) r.subtree_count = *n.count_;
    if (n.detached_) r.flags &= ~static_cast<uint32_t>(YFW_NODE_HAS_SUBTREES);
}

} // namespace

// Copies the model's namespace once, and the nodes that inherit it share that pointer. Without a
// model, nodes that set no namespace have none. An empty list gives a tree with top_count() 0.
Tree build_tree(std::optional<Model> m, const std::vector<Node> &nodes) {
    Tree t;
    Tree::Store &s = *t.s_;
    const char *ns = m ? s.keep(model_ns(*m)) : nullptr;
    yfw_datatree *arr = s.alloc(static_cast<uint32_t>(nodes.size()));
    for (size_t i = 0; i < nodes.size(); ++i) fill(s, arr[i], nodes[i], ns);
    s.top = arr;
    s.top_n = static_cast<uint32_t>(nodes.size());
    s.model = m;
    return t;
}

Tree build(Model m, const Node &root) { return build_tree(m, {root}); }
Tree build_array(Model m, const std::vector<Node> &nodes) { return build_tree(m, nodes); }

// ---------------------------------------------------------------------------
// Printer.
namespace {

// Returns null for a number outside the five named operations; print_rec then writes the number
// itself, such as @9, which parse_op can read back.
const char *op_name(uint32_t op) {
    switch (op) {
    case YFW_OP_MERGE: return "merge";
    case YFW_OP_REPLACE: return "replace";
    case YFW_OP_CREATE: return "create";
    case YFW_OP_DELETE: return "delete";
    case YFW_OP_REMOVE: return "remove";
    }
    return nullptr;
}

void put_quoted(std::string &o, const char *v) {
    o += '"';
    for (const char *p = v; *p; ++p) {
        // The cast keeps bytes from 0x80 up positive. With a signed char they would be negative,
        // pass the c < 0x20 test and be escaped, whereas now UTF-8 text goes through unchanged. A
        // control byte such as 27 becomes \x1b.
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\t': o += "\\t"; break;
        case '\r': o += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", c);
                o += b;
            } else {
                o += static_cast<char>(c);
            }
        }
    }
    o += '"';
}

// Two null namespaces are equal, and null differs from every string including the empty one.
bool same_ns(const char *a, const char *b) {
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

// Writes one line for r and then recurses into its children. Only differences from the parent's
// namespace are shown, so the output has to be read from the top down. The schema lookup affects
// nothing but the [entry] mark.
void print_rec(std::string &o, const yfw_datatree &r, int depth, const char *parent_ns, const SchemaNode *psch,
               const PrintOptions &opt) {
    // Schema of this node: continue the parent's model, or start at a model root.
    const SchemaNode *sch = nullptr;
    if (r.tag) {
        auto m = model_of_node_ns(r.ns);
        // The lookup follows the parent's schema node while the model stays the same. A node in
        // another namespace than its parent starts again at its own model's root. Below a node the
        // schema does not know, sch stays null until such a namespace change occurs.
        if (psch && m && psch->model == *m) sch = psch->child(r.tag);
        else if (!psch && m && depth == 0) sch = schema_root(*m)->child(r.tag);
        else if (m && !same_ns(r.ns, parent_ns)) sch = schema_root(*m)->child(r.tag);
    }
    o.append(static_cast<size_t>(depth) * 2, ' ');
    o += r.tag ? r.tag : "<null>";
    if (r.flags & YFW_NODE_HAS_VALUE) {
        o += " = ";
        if (r.value) put_quoted(o, r.value);
        else o += "<null>";
    }
    if (r.flags & YFW_NODE_HAS_OP) {
        const char *n = op_name(r.operation);
        o += " @";
        o += n ? n : std::to_string(r.operation);
    }
    if (opt.marks && sch && sch->list) o += " [entry]";
    if (opt.marks && r.is_key) o += " [key]";
    // A null namespace under a non-null one is written as ns=-, which parse_line turns back into
    // null.
    if (!same_ns(r.ns, parent_ns)) {
        o += " ns=";
        o += r.ns ? r.ns : "-";
    }
    // The mark needs both the flag and the matching status. If only the flag is set, it is left
    // out of the known bits below and appears in flags= instead.
    const bool error = (r.flags & YFW_NODE_ERROR) && r.node_status == YFW_NODE_STATUS_XPATH_ERROR;
    if (error) o += " [error]";
    // Known bits are left out of flags= because another part of the line normally shows them.
    // YFW_NODE_KEY_USED is listed too although nothing prints it, so that bit does not survive a
    // trip through the text form.
    uint32_t known = YFW_NODE_HAS_VALUE | YFW_NODE_HAS_OP | YFW_NODE_HAS_SUBTREES | YFW_NODE_KEY_USED;
    if (error) known |= YFW_NODE_ERROR;
    if (r.flags & ~known) o += " flags=" + hex(r.flags & ~known);
    // Flag, pointer and count can disagree, and each combination gets its own mark. A set flag
    // with a null pointer and count 3 prints "[null-subtrees] count=3"; an array with 2 records
    // but no flag prints "[detached] count=2", and its children are not printed.
    const bool has = r.flags & YFW_NODE_HAS_SUBTREES;
    if (has && !r.subtrees && r.subtree_count) o += " [null-subtrees] count=" + std::to_string(r.subtree_count);
    else if (has && r.subtree_count == 0) o += " [empty]";
    else if (!has && r.subtrees && r.subtree_count) o += " [detached] count=" + std::to_string(r.subtree_count);
    o += '\n';
    if (has && r.subtrees)
        for (uint32_t i = 0; i < r.subtree_count; ++i) print_rec(o, r.subtrees[i], depth + 1, r.ns, sch, opt);
}

} // namespace

std::string print(const yfw_datatree *nodes, uint32_t count, const PrintOptions &opt) {
    std::string o;
    if (!nodes) return o;
    for (uint32_t i = 0; i < count; ++i) print_rec(o, nodes[i], 0, opt.default_ns, nullptr, opt);
    return o;
}
std::string print(const yfw_datatree *node, const PrintOptions &opt) { return print(node, node ? 1 : 0, opt); }
std::string Tree::print(const PrintOptions &opt) const {
    PrintOptions o = opt;
    // Supplies the tree's own model namespace as the parent of the top nodes, so nodes in that
    // namespace print without ns=. A default given by the caller takes precedence.
    if (!o.default_ns && s_->model) o.default_ns = model_ns(*s_->model);
    return yfwsim::print(s_->top, s_->top_n, o);
}

// ---------------------------------------------------------------------------
// Lookups.
const yfw_datatree *child(const yfw_datatree *node, std::string_view tag) {
    if (!node || !(node->flags & YFW_NODE_HAS_SUBTREES) || !node->subtrees) return nullptr;
    for (uint32_t i = 0; i < node->subtree_count; ++i)
        if (node->subtrees[i].tag && tag == node->subtrees[i].tag) return &node->subtrees[i];
    return nullptr;
}

// Walks the path one component at a time, scanning the current array and then stepping into the
// hit's children. It commits to the first node that satisfies a component and does not go back: if
// a later component is missing below it, the result is null even when a later sibling has it. An
// unparsable path also gives null.
const yfw_datatree *find(const yfw_datatree *nodes, uint32_t count, std::string_view xpath) {
    std::vector<XComp> comps;
    if (!parse_xpath(xpath, &comps, nullptr)) return nullptr;
    const yfw_datatree *arr = nodes;
    uint32_t n = count;
    const yfw_datatree *hit = nullptr;
    for (const XComp &c : comps) {
        hit = nullptr;
        int seen = 0;
        for (uint32_t i = 0; arr && i < n && !hit; ++i) {
            const yfw_datatree &r = arr[i];
            if (!r.tag || c.name != r.tag) continue;
            bool ok = true;
            // Every key must name a child leaf with a value equal to the one in the path. A key
            // leaf that is missing, or whose value flag or text is absent, rules the node out.
            for (const XKey &k : c.keys) {
                const yfw_datatree *kl = child(&r, k.name);
                if (!kl || !(kl->flags & YFW_NODE_HAS_VALUE) || !kl->value || k.value != kl->value) ok = false;
            }
            if (!ok) continue;
            // Position counts from 1 among nodes that already passed the name and key tests, and 0
            // means no position was asked for. For position 2, the first match raises seen to 1
            // and is skipped, and the second raises it to 2 and is taken.
            if (c.position && ++seen != c.position) continue;
            hit = &r;
        }
        if (!hit) return nullptr;
        const bool has = (hit->flags & YFW_NODE_HAS_SUBTREES) && hit->subtrees;
        // Without attached children the next component has nothing to scan, so a path that
        // continues below a leaf ends in null.
        arr = has ? hit->subtrees : nullptr;
        n = has ? hit->subtree_count : 0;
    }
    return hit;
}
const yfw_datatree *Tree::find(std::string_view xpath) const { return yfwsim::find(s_->top, s_->top_n, xpath); }

namespace {
void copy_rec(Tree::Store &s, yfw_datatree &d, const yfw_datatree &r) {
    // The plain copy brings over flags, count, operation and status. The pointers are then
    // replaced one by one, since they would otherwise still refer to the source tree's Store.
    d = r;
    d.tag = r.tag ? s.keep(r.tag) : nullptr;
    d.value = r.value ? s.keep(r.value) : nullptr;
    d.ns = r.ns ? s.keep(r.ns) : nullptr;
    d.subtrees = nullptr;
    // Tests the pointer and not the flag, so detached children are copied as well. A null pointer
    // with a nonzero count stays that way, and an empty array gets its own slot, so clones print
    // the same marks.
    if (r.subtrees && r.subtree_count) {
        d.subtrees = s.alloc(r.subtree_count);
        for (uint32_t i = 0; i < r.subtree_count; ++i) copy_rec(s, d.subtrees[i], r.subtrees[i]);
    } else if (r.subtrees) {
        d.subtrees = s.alloc(0);
    }
}
} // namespace

// The clone uses ordinary arrays throughout, even where the source holds kept ones, and stays
// usable after the source is destroyed.
Tree Tree::clone() const {
    Tree t;
    Store &s = *t.s_;
    s.model = s_->model;
    s.top = s.alloc(s_->top_n);
    s.top_n = s_->top_n;
    for (uint32_t i = 0; i < s_->top_n; ++i) copy_rec(s, s.top[i], s_->top[i]);
    return t;
}

// ---------------------------------------------------------------------------
// Text form reader.
namespace {

// One content line before nesting: no is its line number for error messages, and depth is its
// indentation divided by two.
struct Line {
    int no;
    int depth;
    Node node;
};

// Reads a quoted value from the front of rest, undoing the escapes of put_quoted. On success rest
// starts just after the closing quote. On failure rest is left as it was, but *v may hold the part
// decoded so far.
bool parse_quoted(std::string_view &rest, std::string *v, std::string *err) {
    if (rest.empty() || rest[0] != '"') {
        *err = "expected a quoted value";
        return false;
    }
    size_t i = 1;
    v->clear();
    while (i < rest.size() && rest[i] != '"') {
        char c = rest[i];
        if (c == '\\') {
            if (i + 1 >= rest.size()) break;
            char e = rest[i + 1];
            i += 2;
            switch (e) {
            case 'n': *v += '\n'; break;
            case 't': *v += '\t'; break;
            case 'r': *v += '\r'; break;
            case '"': *v += '"'; break;
            case '\\': *v += '\\'; break;
            case 'x': {
                auto digit = [](char h) {
                    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                          : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                };
                // The bounds tests turn a cut-off escape into -1, the same as a bad digit. For
                // \x1b, hi is 1 and lo is 11, giving the byte 27.
                int hi = i < rest.size() ? digit(rest[i]) : -1;
                int lo = i + 1 < rest.size() ? digit(rest[i + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    *err = "bad \\x escape (two hex digits expected)";
                    return false;
                }
                *v += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: *err = std::string("unknown escape \\") + e; return false;
            }
            continue;
        }
        *v += c;
        ++i;
    }
    if (i >= rest.size()) {
        *err = "unterminated quoted value";
        return false;
    }
    rest.remove_prefix(i + 1);
    return true;
}

bool parse_num(std::string_view w, uint32_t *out);

// The index in names is returned as the operation number, so the order of the names has to match
// the YFW_OP_ values used by op_name. Other operations are accepted as digits only, which excludes
// forms such as @0x9.
std::optional<uint32_t> parse_op(std::string_view w) {
    static const char *names[] = {"merge", "replace", "create", "delete", "remove"};
    for (uint32_t i = 0; i < 5; ++i)
        if (w == names[i]) return i;
    uint32_t v = 0;
    if (!w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos && parse_num(w, &v)) return v;
    return std::nullopt;
}

bool parse_num(std::string_view w, uint32_t *out) {
    try {
        size_t used = 0;
        // Base 0 takes the base from the prefix: 10 is ten, 0x10 is sixteen and 010 is eight.
        // stoul throws on empty or non-numeric text, which the catch turns into false.
        unsigned long v = std::stoul(std::string(w), &used, 0);
        // stoul stops quietly at the first character it cannot use, so 12ab must be caught by
        // comparing lengths. The second test rejects values that fit a 64-bit unsigned long but
        // would be cut off in the 32-bit result.
        if (used != w.size() || v > 0xffffffffUL) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

// Reads one line without its indentation: the tag up to the first space, an optional value, then
// attributes in any order. The value comes first and is read separately because quoted text may
// contain spaces, which would break the splitting into words.
bool parse_line(std::string_view s, Node *n, std::string *err) {
    size_t sp = s.find(' ');
    std::string_view tag = s.substr(0, sp);
    *n = Node(std::string(tag));
    if (tag == "<null>") n->null_tag();
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
    if (rest.substr(0, 2) == "= ") {
        rest.remove_prefix(2);
        if (rest.substr(0, 6) == "<null>") {
            rest.remove_prefix(6);
            // Sets the value bit without a value, so fill leaves the record's value pointer null.
            // A quoted "<null>" is ordinary text instead.
            n->flags(YFW_NODE_HAS_VALUE);
        } else {
            std::string v;
            if (!parse_quoted(rest, &v, err)) return false;
            n->value(v);
        }
    }
    // Leading spaces are dropped first, so w is never empty and w[0] can be read. [entry] is
    // accepted and ignored, because the printer derives it from the schema and the record has no
    // field for it.
    while (!rest.empty()) {
        if (rest[0] == ' ') {
            rest.remove_prefix(1);
            continue;
        }
        size_t e = rest.find(' ');
        std::string_view w = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e);
        if (w[0] == '@') {
            auto op = parse_op(w.substr(1));
            if (!op) {
                *err = "unknown operation " + std::string(w);
                return false;
            }
            n->op(*op);
        } else if (w == "[entry]") {
        } else if (w == "[key]") {
            n->key();
        } else if (w == "[error]") {
            n->error_node();
        } else if (w == "[empty]") {
            n->empty_array();
        } else if (w == "[detached]") {
            n->detached();
        } else if (w == "[null-subtrees]") {
            // Only the flag bit is set and no array is made, so fill produces a null pointer with
            // the subtree flag; a count= on the same line supplies the claimed number of children.
            n->flags(YFW_NODE_HAS_SUBTREES);
        } else if (w.substr(0, 3) == "ns=") {
            n->ns(w.substr(3) == "-" ? std::string() : std::string(w.substr(3)));
        } else if (w.substr(0, 6) == "flags=") {
            uint32_t v;
            if (!parse_num(w.substr(6), &v)) {
                *err = "bad flags " + std::string(w);
                return false;
            }
            n->flags(v);
        } else if (w.substr(0, 6) == "count=") {
            uint32_t v;
            if (!parse_num(w.substr(6), &v)) {
                *err = "bad count " + std::string(w);
                return false;
            }
            n->count(v);
        } else {
            *err = "unknown attribute " + std::string(w);
            return false;
        }
    }
    return true;
}

// Lines of a tree text, skipping blank and comment lines; `first` is the line number of text[0].
bool read_lines(std::string_view text, int first, std::vector<Line> *lines, std::string *err) {
    int no = first;
    size_t pos = 0;
    // The loop includes pos == size so that empty text, or text ending in a newline, passes
    // through as one last blank line.
    while (pos <= text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        std::string_view s = text.substr(pos, e - pos);
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        pos = e + 1;
        size_t ind = s.find_first_not_of(' ');
        if (ind != std::string_view::npos && s[ind] == '\t') {
            *err = "line " + std::to_string(no) + ": tab in indentation";
            return false;
        }
        // Blank and comment lines are skipped before the indentation check, so a comment may be
        // indented by any number of spaces. They still advance no, which keeps later error
        // messages on the right line.
        if (ind == std::string_view::npos || s[ind] == '#') {
            ++no;
            continue;
        }
        if (ind % 2) {
            *err = "line " + std::to_string(no) + ": indentation is not a multiple of two";
            return false;
        }
        Line l{no, static_cast<int>(ind / 2), Node("")};
        std::string why;
        if (!parse_line(s.substr(ind), &l.node, &why)) {
            *err = "line " + std::to_string(no) + ": " + why;
            return false;
        }
        lines->push_back(std::move(l));
        ++no;
        if (e == text.size()) break;
    }
    return true;
}

// A count= of a node that has a child array may not exceed it: the records would claim children
// beyond the array. Without an array ([null-subtrees], [detached] without children) any count is kept.
bool count_fits(const Node &n, int no, std::string *err) {
    // A count below the number of child lines is allowed and hides the remaining children: count=1
    // above two child lines passes, count=3 is refused.
    const bool array = !n.kids_.empty() || n.empty_array_;
    if (!n.count_ || !array || *n.count_ <= n.kids_.size()) return true;
    *err = "line " + std::to_string(no) + ": count=" + std::to_string(*n.count_) + " exceeds the node's " +
           std::to_string(n.kids_.size()) + " child line(s)";
    return false;
}

// Nests the lines by indentation.
bool nest(std::vector<Line> &lines, std::vector<Node> *roots, std::string *err) {
    std::vector<std::pair<Node *, int>> stack; // open nodes and their line numbers
    // The count is checked when a node is closed, because only then are all its child lines known.
    auto close_to = [&](size_t depth) {
        while (stack.size() > depth) {
            if (!count_fits(*stack.back().first, stack.back().second, err)) return false;
            stack.pop_back();
        }
        return true;
    };
    for (Line &l : lines) {
        if (l.depth > static_cast<int>(stack.size())) {
            *err = "line " + std::to_string(l.no) + ": indented deeper than one level below its parent";
            return false;
        }
        if (!close_to(static_cast<size_t>(l.depth))) return false;
        std::vector<Node> &into = stack.empty() ? *roots : stack.back().first->kids_;
        into.push_back(std::move(l.node));
        // Pointers into the vectors stay valid: a parent's kids are only appended while it is on the stack,
        // and the stack holds only the last element of each level.
        stack.emplace_back(&into.back(), l.no);
    }
    // Closes whatever is still open after the last line, so those nodes get their count check too.
    return close_to(0);
}

} // namespace

std::optional<Tree> parse_tree(Model m, std::string_view text, std::string *error) {
    std::vector<Line> lines;
    std::string err;
    std::vector<Node> roots;
    // nest runs only if reading succeeded, so err holds the first problem found. The error pointer
    // may be null when the caller does not need the message.
    if (!read_lines(text, 1, &lines, &err) || !nest(lines, &roots, &err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    return build_tree(m, roots);
}

std::optional<RequestFile> parse_request(std::string_view text, std::string *error) {
    // Header: the first line that is neither blank nor a comment.
    size_t pos = 0;
    int no = 1;
    std::string_view header;
    // When the loop stops at a header, pos is just past its line and no is its line number. The
    // body is read from exactly there, starting with number no + 1.
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        std::string_view s = text.substr(pos, e - pos);
        pos = e + 1;
        size_t ind = s.find_first_not_of(" \r");
        if (ind == std::string_view::npos || s[ind] == '#') {
            ++no;
            continue;
        }
        header = s.substr(ind);
        if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        break;
    }
    auto fail = [&](const std::string &why) -> std::optional<RequestFile> {
        if (error) *error = "line " + std::to_string(no) + ": " + why;
        return std::nullopt;
    };
    if (header.empty()) return fail("no header line (request <model> ...)");
    std::vector<std::string_view> words;
    for (size_t i = 0; i < header.size();) {
        size_t e = header.find(' ', i);
        if (e == std::string_view::npos) e = header.size();
        // Skips the empty pieces between repeated spaces, so words can be separated by any number
        // of them.
        if (e > i) words.push_back(header.substr(i, e - i));
        i = e + 1;
    }
    if (words.size() < 2 || words[0] != "request") return fail("header must start with \"request <model>\"");
    auto m = model_by_name(words[1]);
    if (!m) return fail("unknown model " + std::string(words[1]));
    RequestFile rf;
    rf.model = *m;
    // The model's own root function is the default, and a root= word later in the header replaces
    // it.
    rf.root = model_root_function(*m);
    for (size_t i = 2; i < words.size(); ++i) {
        std::string_view w = words[i];
        size_t eq = w.find('=');
        if (eq == std::string_view::npos) return fail("expected key=value, got " + std::string(w));
        std::string_view k = w.substr(0, eq), v = w.substr(eq + 1);
        uint32_t num = 0;
        // root and lstrace are handled before parse_num because their values are not numbers. The
        // branches after it can rely on num being valid.
        if (k == "root") {
            rf.root = std::string(v);
        } else if (k == "lstrace") {
            if (v != "on" && v != "off") return fail("lstrace is on or off");
            rf.lstrace = v == "on";
        } else if (!parse_num(v, &num)) {
            return fail("bad number in " + std::string(w));
        } else if (k == "type") {
            rf.type = num;
        } else if (k == "scope") {
            rf.scope = num;
        } else if (k == "debug") {
            rf.debug = static_cast<int>(num);
        } else if (k.substr(0, 3) == "opt") {
            uint32_t off = 0;
            static const uint32_t known[] = {1412, 1456, 1480, 1488, 1548, 1552, 1588, 1592, 2298};
            // The number is part of the key itself: opt1412=1 stores the pair (1412, 1). Only the
            // listed numbers are accepted, and a repeated option is appended again instead of
            // replacing the earlier pair.
            bool ok = parse_num(k.substr(3), &off);
            bool is_known = false;
            for (uint32_t o : known) is_known = is_known || o == off;
            if (!ok || !is_known) return fail("unknown option field " + std::string(k));
            rf.options.emplace_back(off, num);
        } else {
            return fail("unknown header field " + std::string(k));
        }
    }
    std::vector<Line> lines;
    std::string err;
    std::vector<Node> roots;
    // If the header is the last line and has no newline, pos is one past the end and substr would
    // throw, so the body is then taken as empty and the root count check below reports the error.
    std::string_view body = pos < text.size() ? text.substr(pos) : std::string_view{};
    if (!read_lines(body, no + 1, &lines, &err) || !nest(lines, &roots, &err)) {
        // These messages already carry their own line number, so they bypass fail, which would put
        // the header's number in front.
        if (error) *error = err;
        return std::nullopt;
    }
    if (roots.size() != 1) {
        if (error) *error = "the request tree must have exactly one root node";
        return std::nullopt;
    }
    rf.tree = build_tree(*m, roots);
    return rf;
}

} // namespace yfwsim

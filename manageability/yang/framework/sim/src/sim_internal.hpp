// Internals shared by the stand-in's sources.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yfw_sim.hpp"

namespace yfwsim {

// ---------------------------------------------------------------------------
// Schema: per model a trie of the nodes on the way to each list.
struct SchemaNode {
    std::string name;
    std::string path; // keyless schema path
    Model model;
    const ListInfo *list = nullptr; // set for list nodes
    SchemaNode *parent = nullptr;
    std::vector<const SchemaNode *> partners; // lists of other models whose entries key this list's entries
    std::map<std::string, std::unique_ptr<SchemaNode>, std::less<>> kids;

    std::vector<std::pair<std::string_view, const SchemaNode *>> kidv; // the same children, for lookups

    const SchemaNode *child(std::string_view n) const {
        for (const auto &[name, kid] : kidv)
            if (name.size() == n.size() && std::memcmp(name.data(), n.data(), n.size()) == 0) return kid;
        return nullptr;
    }
    bool is_key(std::string_view leaf) const;
};
// The virtual root above the model's root container.
const SchemaNode *schema_root(Model m);
// Schema node of a keyless path, or null.
const SchemaNode *schema_at(Model m, std::string_view path);
const SchemaNode *schema_of_list_path(std::string_view list_path); // any model
std::optional<Model> model_of_node_ns(const char *ns);

// ---------------------------------------------------------------------------
// Keyless paths, split and resolved once per text (a per-thread cache, found by
// the text's address with its content checked, else by content; bounded).
struct PathComp {
    std::string_view name;    // into the cached text: valid during the service call only
    const char *tag;          // a stable interned copy of the name, or null when the intern table is full
    const SchemaNode *schema; // absolute paths: the component's schema node (null off the lists' paths)
    bool entry_key;           // absolute paths: a key leaf of the list entry named by the component before
};
struct ResolvedPath {
    std::string text;
    bool keyless = true; // no empty component, no '[' or ']'
    std::vector<PathComp> comps;
};
// `relative`: the path has no leading '/' and its schema nodes depend on its parent (left null).
const ResolvedPath &resolve_path(const char *path, std::optional<Model> model, bool relative);
// The list a list path names in each model, and in the first model that has it (cached like paths).
struct ListsOfPath {
    const SchemaNode *any = nullptr;
    const SchemaNode *in[4] = {};
};
const ListsOfPath &lists_of_path(const char *list_path);
// A stable copy of a tag for the whole process, or null when the (bounded) table is full.
const char *intern_tag(std::string_view tag);

// ---------------------------------------------------------------------------
// Keyed xpath parsing: components with optional [k='v'] predicates.
inline constexpr size_t k_max_keys = 4; // every list of the four models has at most two keys
// Views into the parsed text.
struct XKey {
    std::string_view name;
    std::string_view value;
};
struct XComp {
    std::string_view name;
    struct KeyList {
        XKey k[k_max_keys];
        uint32_t n = 0;
        const XKey *begin() const { return k; }
        const XKey *end() const { return k + n; }
        size_t size() const { return n; }
        bool empty() const { return n == 0; }
    } keys;
    int position = 0; // [n]
};
// Parses "/a/b[k='v']/c/"; a trailing '/' is allowed. Relative paths (no leading '/') too.
bool parse_xpath(std::string_view xpath, std::vector<XComp> *out, std::string *error);
// Quotes a key value as an instance-identifier literal.
std::string quote_literal(std::string_view v);

// ---------------------------------------------------------------------------
// Output nodes: plain objects in the request's arena (released at once with
// it), linked to their parent and children. The yfw_datatree record that a
// caller holds (created-node address, xpath result) is made when a node is
// first handed out; its framework slots point back at the node and request.
struct OutNode {
    const char *tag = nullptr; // stable: a schema name, an interned tag or a copy in the arena
    const char *value = nullptr;
    const char *ns = nullptr;
    const SchemaNode *schema = nullptr; // set for nodes on the way to a list and for list entries
    OutNode *parent = nullptr;
    OutNode *first = nullptr, *next = nullptr;       // children, newest first; a dead node's `first` is its survivor
    OutNode *named = nullptr, *next_named = nullptr; // children that are not list entries
    yfw_datatree *handle = nullptr;
    uint32_t operation = 0;
    uint32_t keyhash = 0; // while indexed
    uint32_t taglen = 0;
    uint8_t flags = 0; // YFW_NODE_HAS_VALUE, YFW_NODE_HAS_OP
    uint8_t is_key = 0;
    bool dead = false;
    bool indexed = false; // in the request's index of entries by key values

    bool has_tag(std::string_view t) const {
        return tag && taglen == t.size() && std::memcmp(tag, t.data(), t.size()) == 0;
    }

    bool is_entry() const { return schema && schema->list; }
    bool deleting() const {
        return (flags & YFW_NODE_HAS_OP) && (operation == YFW_OP_DELETE || operation == YFW_OP_REMOVE);
    }
};

// Bump allocation in blocks that are released at once. Blocks grow to a bounded
// size, so little of the last one is left unused; full-size blocks are kept by
// the thread for the next request. A text larger than a block gets its own.
class Arena {
public:
    Arena() = default;
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    void *allocate(size_t n, size_t align) {
        uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
        if (!cur_ || p + n > reinterpret_cast<uintptr_t>(end_)) return refill(n, align);
        cur_ = reinterpret_cast<char *>(p + n);
        return reinterpret_cast<void *>(p);
    }

private:
    void *refill(size_t n, size_t align);
    struct Block {
        Block *prev;
        size_t size;
    };
    Block *head_ = nullptr;
    char *cur_ = nullptr;
    char *end_ = nullptr;
    size_t next_ = 4096;
};

// Key values of one entry.
struct Keys {
    // Raw storage: arrays of Keys cost nothing until used.
    const char *p[k_max_keys];
    size_t len[k_max_keys];
    uint32_t n = 0;
    void clear() { n = 0; }
    bool push(std::string_view s) {
        if (n == k_max_keys) return false;
        p[n] = s.data();
        len[n++] = s.size();
        return true;
    }
    std::string_view v(uint32_t i) const { return {p[i], len[i]}; }
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
};

// List entries of the output tree by (parent, tag, key values): open addressing,
// each slot with the entry's hash so that a probe reads no entry but its match.
// The slots are kept per thread for the next request, sized as the last one ended.
class KeyIndex {
public:
    KeyIndex();
    ~KeyIndex();
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;
    static uint32_t hash(const OutNode *parent, const char *tag, const Keys &vals);
    // `keys_of` gives the current key values of an indexed entry.
    OutNode *find(const OutNode *parent, const char *tag, const Keys &vals, uint32_t h,
                  bool (*keys_of)(const OutNode *, Keys *)) const;
    void insert(OutNode *e, uint32_t h);
    void erase(OutNode *e);

    struct Slot {
        OutNode *e;
        uint32_t h;
    };

private:
    void grow();
    void place(OutNode *e, uint32_t h);
    std::vector<Slot> slots_; // [0, size_) in use
    size_t size_ = 0;
    size_t used_ = 0;
    size_t peak_ = 0;
};

struct Binding {
    uint32_t depth; // of its walk position: 0 for the base position, else index in the hierarchy + 1
    const SchemaNode *list;
    OutNode *entry;
};

struct Position {
    const yfw_datatree *node;
    int kind;
    uint64_t seq;
    const SchemaNode *current_list = nullptr; // set by yfw_map_update_current_list_node
    const SchemaNode *entry_list = nullptr;   // list of the entered entry (its tag named by the current list)
};

struct ItreeItem {
    yfw_itree_entry e;
    uint64_t seq;
};

struct OutCtxItem {
    const yfw_datatree *in;
};

struct Script {
    std::string service;
    std::string match;
    std::string leaf;
    unsigned nth = 0;
    unsigned seen = 0;
    ymap_status status = 0;
    bool answers = true; // false: an action only (interim-tree push)
    yfw_datatree *itree = nullptr;
    uint32_t itree_count = 0;
    yfw_itree_cb itree_cb = nullptr;
};

// Sink handles: the log handles of the context point at these.
struct SinkHandle {
    uint32_t magic;
    Sink sink;
    Request::Impl *req;
};

inline constexpr uint32_t k_impl_magic = 0x52455153;

// The records of one request at the framework's layout (the mapping state alone
// is 54 KB). Kept per thread for the next request and cleared when taken.
struct Records {
    yfw_map_ctx_s ctx;
    yfw_map_state st;
    yfw_request rq;
};
Records *take_records();              // zeroed
void give_back_records(Records *recs); // kept for reuse (a few per thread) or released

// Memory kept per thread for the next request, so that a request does not take
// (and fault in) fresh pages from the kernel each time: the arena's full-size
// blocks and the layout's record array. Bounded; released when the thread ends.
// Sanitized builds keep nothing, so that a use after the request is still caught.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_keep_memory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool k_keep_memory = false;
#else
inline constexpr bool k_keep_memory = true;
#endif
#else
inline constexpr bool k_keep_memory = true;
#endif
inline constexpr size_t k_arena_block = 64 << 10;
void *take_arena_block();                  // k_arena_block bytes, not cleared
void give_back_arena_block(void *block);
yfw_datatree *take_record_array(size_t n, size_t *cap); // room for at least n records, not cleared
void give_back_record_array(yfw_datatree *arr, size_t cap);

struct Request::Impl {
    uint32_t magic = 0; // k_impl_magic while the request lives
    // The records at the framework's layout.
    Records *recs = take_records();
    yfw_map_ctx_s &ctx = recs->ctx;
    yfw_map_state &st = recs->st;
    yfw_request &rq = recs->rq;
    SinkHandle err_h{}, trc_h{}, ls_h{};
    int debug = -1;
    bool journal_on = true;

    // Everything the stand-in allocates for the output of this request.
    Arena pool;
    OutNode *doc = nullptr;
    size_t live = 0; // output nodes below the document that are not merged away
    KeyIndex index;
    bool dirty = true;
    Tree laid_out;
    std::string scratch; // joined paths of the services that build one
    // Scratch of the placement, kept for the next call.
    std::vector<XComp> xcomps;
    std::vector<const SchemaNode *> xsch;
    std::vector<Keys> xkeys;
    std::vector<PathComp> pcomps;
    // The last xpath operation that resolved (the library looks the same parent entry
    // up once per nested entry). Valid while no entry is re-keyed or merged.
    uint64_t epoch = 0;
    struct XpathMemo {
        const OutNode *root = nullptr;
        const char *ns = nullptr;
        std::string text;
        OutNode *result = nullptr;
        uint64_t epoch = ~0ull;
    } xmemo;
    std::vector<const char *> other_ns; // copies of namespaces of no model
    struct ValueCopy {
        const char *src = nullptr;
        const char *copy = nullptr;
        size_t len = 0;
    };
    ValueCopy value_copies[64]; // by source address: the key, config and state leaves share one text

    // Walk position.
    Position base{};
    std::vector<Position> hier;
    std::vector<Binding> bindings; // of every walk position, innermost last
    uint64_t seq = 0;
    std::vector<ItreeItem> itree;
    std::vector<OutCtxItem> outctx;

    // Input.
    Tree *input = nullptr;

    // Results.
    std::optional<ymap_status> status;
    std::vector<std::string> error_positions;
    std::vector<Record> records;
    std::vector<Call> journal;
    std::vector<Add> adds;
    std::vector<Fault> faults;
    std::string driver_error;
    std::vector<Script> scripts;

    Impl();
    ~Impl();

    // Output nodes. `tag` must be stable (see OutNode::tag) or is copied when `copy_tag`.
    OutNode *new_node(OutNode *parent, const char *tag, const char *ns, const SchemaNode *schema);
    const char *keep(std::string_view s);
    const char *keep_value(const char *v); // a copy; the copy of the previous equal text is reused
    const char *intern_ns(const char *ns); // a stable namespace text, shared per request
    std::optional<Model> model_of(const char *ns); // model_by_ns, remembering the last text
    const char *ns_of(const char *ns, std::optional<Model> *m); // intern_ns and its model
    const char *last_ns = nullptr;
    std::optional<Model> last_model;
    yfw_datatree *handle_of(OutNode *n);   // the record a caller gets, current
    void sync(OutNode *n) const;           // brings the node's record (if made) up to date
    OutNode *node_of(const yfw_datatree *h) const {
        if (!h || h->fw_priv[1] != this) return nullptr;
        auto *n = static_cast<OutNode *>(h->fw_priv[0]);
        return n && n->handle == h ? n : nullptr;
    }

    // Walk position helpers.
    Position &top() { return hier.empty() ? base : hier.back(); }
    Position *innermost_entry();
    bool is_read() const { return rq.type == YFW_REQ_READ_CONFIG || rq.type == YFW_REQ_READ_ALL; }
    OutNode *bound(const SchemaNode *list) const;
    void bind(const Position &p, const SchemaNode *list, OutNode *entry);
    void rebind(OutNode *from, OutNode *to);
    void pop_position(); // leaves the innermost position with its bindings

    // Journal and scripts.
    void call(const char *service, std::string args, ymap_status st, std::string note = {});
    Script *script(const char *service, std::string_view match, std::string_view leaf = {}, bool answers = true);
    void fault(const char *service, std::string text);

    // Output placement (sim_place.cpp).
    ymap_status add_path(yfw_datatree *parent, const char *path, const char *ns, const char *value,
                         const yfw_datatree *op_node, yfw_datatree **created, uint32_t list_flag, uint32_t marker,
                         const char *service);
    ymap_status add_input_child(yfw_datatree *parent, const char *path, const char *ns, const char *value,
                                const yfw_datatree *op_node, yfw_datatree **created, uint32_t list_flag,
                                std::string *note, std::optional<uint32_t> *copied_op);
    ymap_status check_xpath(const SchemaNode *s, std::string_view x, const char *kns, std::string *note);
    ymap_status xpath_resolve(yfw_xpath_op *op, bool stitch, std::string *note);
    ymap_status auto_stitch(const yfw_datatree *in, const char *ns, const std::string &path, std::string *note);
    std::string location(const OutNode *n) const;
    void layout();

    // Key values of an entry (from children, or the interim-tree stack when detached).
    const yfw_datatree *entry_child(const Position &p, std::string_view tag) const;
    std::string error_path() const;
};

// Context and sink handles to their request (null for anything that is not a live request's).
Request::Impl *impl_of_ctx(const void *ctx);
Request::Impl *impl_of_handle(const void *handle);
void register_impl(Request::Impl *impl);
void unregister_impl(Request::Impl *impl);
// The request that most recently received a service call on this thread.
Request::Impl *active_impl();
void set_active(Request::Impl *impl);

// Small text helpers.
std::string qstr(const char *s); // "text" or null
std::string hex(uint32_t v);
std::string node_label(const yfw_datatree *n);
std::string vformat(const char *fmt, va_list ap);

// Tree writer used by the layout and the text reader.
class TreeWriter {
public:
    static Tree::Store &store(Tree &t);
    static void set_top(Tree &t, yfw_datatree *arr, uint32_t n, std::optional<Model> m);
    static yfw_datatree *alloc(Tree &t, uint32_t n, bool zeroed = true); // not zeroed: the caller fills every record
    // Not cleared, from the thread's kept record array (given back when the tree dies).
    static yfw_datatree *alloc_kept(Tree &t, uint32_t n);
    // n bytes owned by the tree for the caller to fill (texts written in place, not copied in).
    static char *text_buffer(Tree &t, size_t n);
};

} // namespace yfwsim

// Internals shared by the stand-in's sources.
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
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

    const SchemaNode *child(std::string_view n) const {
        auto it = kids.find(n);
        return it == kids.end() ? nullptr : it->second.get();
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
// Keyed xpath parsing: components with optional [k='v'] predicates.
struct XKey {
    std::string name;
    std::string value;
};
struct XComp {
    std::string name;
    std::vector<XKey> keys;
    int position = 0; // [n]
};
// Parses "/a/b[k='v']/c/"; a trailing '/' is allowed. Relative paths (no leading '/') too.
bool parse_xpath(std::string_view xpath, std::vector<XComp> *out, std::string *error);
// Quotes a key value as an instance-identifier literal.
std::string quote_literal(std::string_view v);

// ---------------------------------------------------------------------------
// Output nodes: stable pooled objects, each owning a stable yfw_datatree handle.
struct OutNode {
    yfw_datatree h{}; // the record handed to callers (tag, value, ns, operation, flags, is_key)
    OutNode *parent = nullptr;
    const SchemaNode *schema = nullptr;
    std::pmr::vector<OutNode *> kids;
    std::pmr::unordered_map<std::string_view, OutNode *> named; // first non-entry child by tag
    std::pmr::unordered_map<std::pmr::string, OutNode *> keyed; // list entries by tag and key values
    std::pmr::unordered_map<std::string_view, uint32_t> ordinals; // entries created per list tag
    std::pmr::string keyid; // index key while indexed in parent->keyed
    uint32_t ordinal = 0;   // 1-based creation order among entries of its list under the parent
    OutNode *merged_into = nullptr;
    bool dead = false;

    explicit OutNode(std::pmr::memory_resource *r) : kids(r), named(r), keyed(r), ordinals(r), keyid(r) {}
    bool is_entry() const { return schema && schema->list; }
    bool deleting() const {
        return (h.flags & YFW_NODE_HAS_OP) && (h.operation == YFW_OP_DELETE || h.operation == YFW_OP_REMOVE);
    }
};

struct Binding {
    const SchemaNode *list;
    OutNode *entry;
};

struct Position {
    const yfw_datatree *node;
    int kind;
    uint64_t seq;
    const SchemaNode *current_list = nullptr; // set by yfw_map_update_current_list_node
    const SchemaNode *entry_list = nullptr;   // list of the entered entry (its tag named by the current list)
    std::vector<Binding> bindings;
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

struct Request::Impl {
    uint32_t magic = 0; // k_impl_magic while the request lives
    // The records at the framework's layout.
    yfw_map_ctx_s ctx{};
    yfw_map_state st{};
    yfw_request rq{};
    SinkHandle err_h{}, trc_h{}, ls_h{};
    int debug = -1;
    bool journal_on = true;

    // Pool of everything the stand-in allocates for this request.
    std::pmr::monotonic_buffer_resource pool;
    OutNode *doc = nullptr;
    std::pmr::unordered_map<const yfw_datatree *, OutNode *> by_handle{&pool};
    std::pmr::unordered_map<std::string_view, const char *> ns_texts{&pool};
    bool dirty = true;
    Tree laid_out;

    // Walk position.
    Position base{};
    std::vector<Position> hier;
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

    // Output pool.
    OutNode *new_node(OutNode *parent, std::string_view tag, const char *ns, const SchemaNode *schema);
    const char *keep(std::string_view s);
    const char *intern_ns(const char *ns); // stable copy of a namespace text, shared per request
    OutNode *node_of(const yfw_datatree *h) const {
        auto it = by_handle.find(h);
        return it == by_handle.end() ? nullptr : it->second;
    }

    // Walk position helpers.
    Position &top() { return hier.empty() ? base : hier.back(); }
    Position *innermost_entry();
    bool is_read() const { return rq.type == YFW_REQ_READ_CONFIG || rq.type == YFW_REQ_READ_ALL; }
    OutNode *bound(const SchemaNode *list);
    void bind(Position &p, const SchemaNode *list, OutNode *entry);
    void rebind(OutNode *from, OutNode *to);

    // Journal and scripts.
    void call(const char *service, std::string args, ymap_status st, std::string note = {});
    Script *script(const char *service, std::string_view match, std::string_view leaf = {}, bool answers = true);
    void fault(const char *service, std::string text);

    // Output placement (sim_place.cpp).
    ymap_status add_path(yfw_datatree *parent, const char *path, const char *ns, const char *value,
                         const yfw_datatree *op_node, yfw_datatree **created, uint32_t list_flag, uint32_t marker,
                         const char *service);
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
    static yfw_datatree *alloc(Tree &t, uint32_t n);
};

} // namespace yfwsim

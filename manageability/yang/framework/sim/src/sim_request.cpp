// Requests: the per-request records, the registry that maps a context back to
// its request, the journal, scripted answers and the request driver.
#include <dlfcn.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "sim_internal.hpp"

#ifndef YFW_SIM_LIBYMAP_DEFAULT
#define YFW_SIM_LIBYMAP_DEFAULT "libymap_octelemetry.so.1"
#endif

namespace yfwsim {

// Stored in the three sink handles by the Impl constructor and tested by impl_of_handle before it
// follows a handle's req pointer.
constexpr uint32_t k_sink_magic = 0x53494e4b;

// ---------------------------------------------------------------------------
// Finding the request: the context's framework slot and the sink handles point
// at it, so a service call needs neither a lock nor a lookup. A magic number
// in the request tells a live request from anything else.
namespace {
// The request last resolved or set on this thread. The initial-exec model makes each access a
// fixed offset from the thread pointer, with no call into the loader's TLS lookup.
thread_local Request::Impl *t_active __attribute__((tls_model("initial-exec"))) = nullptr;
} // namespace

// Until this has run, impl_of_ctx and impl_of_handle return null for the request, because both
// compare the magic.
void register_impl(Request::Impl *impl) { impl->magic = k_impl_magic; }
// Wiping the magic makes later lookups through this request's context or handles fail. Only the
// calling thread's t_active is cleared.
void unregister_impl(Request::Impl *impl) {
    impl->magic = 0;
    if (t_active == impl) t_active = nullptr;
}
// Accepts only the context embedded in the request itself: a copied context carries the same
// fw_priv, but its address differs from &im->ctx and gives null. A successful lookup also makes
// the request the thread's active one; a failed one leaves t_active as it was.
Request::Impl *impl_of_ctx(const void *ctx) {
    if (!ctx) return nullptr;
    auto *im = static_cast<Request::Impl *>(static_cast<const yfw_map_ctx_s *>(ctx)->fw_priv);
    if (!im || im->magic != k_impl_magic || static_cast<const void *>(&im->ctx) != ctx) return nullptr;
    t_active = im;
    return im;
}
Request::Impl *impl_of_handle(const void *handle) {
    if (!handle) return nullptr;
    const SinkHandle *h = static_cast<const SinkHandle *>(handle);
    if (h->magic != k_sink_magic || !h->req || h->req->magic != k_impl_magic) return nullptr;
    // The address must be one of the request's own three handles, so a copy of a handle is refused
    // even though its magic and req match.
    if (h != &h->req->err_h && h != &h->req->trc_h && h != &h->req->ls_h) return nullptr;
    t_active = h->req;
    return h->req;
}
Request::Impl *active_impl() { return t_active; }
void set_active(Request::Impl *impl) { t_active = impl; }

// ---------------------------------------------------------------------------
// Text helpers.
std::string qstr(const char *s) {
    if (!s) return "null";
    std::string o = "\"";
    o += s;
    o += '"';
    return o;
}
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}
std::string node_label(const yfw_datatree *n) {
    if (!n) return "null";
    std::string o = n->tag ? n->tag : "<null>";
    if (n->flags & YFW_NODE_HAS_OP) o += "(op " + std::to_string(n->operation) + ")";
    return o;
}
// Formats in two passes: the first only measures, on a copy of the list because vsnprintf uses up
// the one it is given. For a result of "abc", n is 3, the buffer gets 4 bytes to hold the
// terminator, and the final resize drops it again. The caller's ap is spent afterwards. A
// formatting error gives an empty string.
std::string vformat(const char *fmt, va_list ap) {
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (n < 0) return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// ---------------------------------------------------------------------------
// Impl.
Request::Impl::Impl() {
    // From here on the record, state, context and sink handles point at each other inside this
    // object, so an Impl has to stay at one address for its whole life.
    st.request_type = &rq;
    ctx.state = &st;
    err_h = {k_sink_magic, Sink::Error, this};
    trc_h = {k_sink_magic, Sink::Trace, this};
    ls_h = {k_sink_magic, Sink::Lstrace, this};
    ctx.err_log = &err_h;
    ctx.trc_log = &trc_h;
    ctx.lstrace_buf = &ls_h;
    ctx.fw_priv = this;
    doc = new_node(nullptr, nullptr, nullptr, nullptr);
    // The root's handle is made up front because Request::out() returns doc->handle directly,
    // without creating one.
    handle_of(doc);
    base.kind = 0;
    // Room for 32 levels before the vector reallocates. Pointers to positions, such as the one
    // innermost_entry returns, do not survive a reallocation.
    hier.reserve(32);
}

Request::Impl::~Impl() { give_back_records(recs); }

namespace {
// A few record blocks per thread, released when the thread ends.
struct RecordsPool {
    Records *kept[4] = {};
    unsigned n = 0;
    ~RecordsPool() {
        while (n) std::free(kept[--n]);
    }
};
thread_local RecordsPool t_records __attribute__((tls_model("initial-exec")));
} // namespace

// Hands out an all-zero block. The memset is needed on both paths, since a pooled block still
// holds the previous request's data. No constructor runs, so zero bytes must be a valid starting
// state for Records.
Records *take_records() {
    RecordsPool &p = t_records;
    void *r = p.n ? p.kept[--p.n] : std::malloc(sizeof(Records));
    if (!r) throw std::bad_alloc();
    std::memset(r, 0, sizeof(Records));
    return static_cast<Records *>(r);
}

void give_back_records(Records *recs) {
    RecordsPool &p = t_records;
    // The pool is a stack of four: a fifth block given back while four are kept goes straight to
    // free.
    if (p.n < std::size(p.kept)) p.kept[p.n++] = recs;
    else std::free(recs);
}

namespace {
// At most this much of each kind is kept per thread.
constexpr size_t k_kept_arena_max = size_t(256) << 20;
// A limit in bytes, 256 * 1048576 = 268435456, compared with cap * sizeof(yfw_datatree) and not
// with a record count.
constexpr size_t k_kept_records_max = size_t(256) << 20;

// One thread's spare memory: a chain of arena blocks, each k_arena_block bytes long, and at most
// one record array. block_bytes has to move with the chain and records_cap with records, because
// the give-back functions decide from these numbers what to keep.
struct KeptMemory {
    void *blocks = nullptr; // a free list through the blocks' first word
    size_t block_bytes = 0;
    yfw_datatree *records = nullptr;
    size_t records_cap = 0;
    bool gone = false; // the thread is ending: nothing more is kept
    uint64_t reused = 0;
    ~KeptMemory() {
        // Set before the lists are emptied, so that give-back calls that see it free their memory
        // instead of adding to the lists.
        gone = true;
        while (blocks) {
            // The link lies inside the block itself, so it must be read before the block is freed.
            void *next = *static_cast<void **>(blocks);
            std::free(blocks);
            blocks = next;
        }
        std::free(records);
        records = nullptr;
    }
};
thread_local KeptMemory t_kept __attribute__((tls_model("initial-exec")));
} // namespace

// A running total for the calling thread: both take functions add to it when they hand out kept
// memory, and release_kept_memory does not reset it.
uint64_t reused_bytes() { return t_kept.reused; }

void release_kept_slots(); // sim_place.cpp

// Empties the calling thread's stores only. Since gone stays false, memory given back afterwards
// is kept again, and zeroing block_bytes lets the limit count from the start.
void release_kept_memory() {
    KeptMemory &k = t_kept;
    while (k.blocks) {
        void *next = *static_cast<void **>(k.blocks);
        std::free(k.blocks);
        k.blocks = next;
    }
    k.block_bytes = 0;
    std::free(k.records);
    k.records = nullptr;
    k.records_cap = 0;
    RecordsPool &p = t_records;
    while (p.n) std::free(p.kept[--p.n]);
    release_kept_slots();
}

// The block's content is undefined, whether it is new or reused; a reused one still has the old
// free-list link in its first word. Users must initialise what they place in it.
void *take_arena_block() {
    KeptMemory &k = t_kept;
    if (k.blocks) {
        void *b = k.blocks;
        k.blocks = *static_cast<void **>(b);
        k.block_bytes -= k_arena_block;
        k.reused += k_arena_block;
        return b;
    }
    void *b = std::malloc(k_arena_block);
    if (!b) throw std::bad_alloc();
    return b;
}

// The block must be exactly k_arena_block bytes, because take_arena_block hands it out again as
// that size; Arena's destructor checks this before calling. The limit test counts the incoming
// block too.
void give_back_arena_block(void *block) {
    KeptMemory &k = t_kept;
    if (!k_keep_memory || k.gone || k.block_bytes + k_arena_block > k_kept_arena_max) {
        std::free(block);
        return;
    }
    *static_cast<void **>(block) = k.blocks;
    k.blocks = block;
    k.block_bytes += k_arena_block;
}

// Returns uninitialised room for at least n records and puts the real capacity in *cap, which the
// caller needs for give_back_record_array. With 1000 records kept, a request for 500 reuses the
// array, since 1000 / 2 > 500 is false. A request for 499 or for 1001 frees it and allocates
// exactly the number asked for.
yfw_datatree *take_record_array(size_t n, size_t *cap) {
    KeptMemory &k = t_kept;
    if (n == 0) n = 1;
    // The kept array serves a request of about its size; a much smaller request lets it go.
    if (k.records && (k.records_cap < n || k.records_cap / 2 > n)) {
        std::free(k.records);
        k.records = nullptr;
        k.records_cap = 0;
    }
    if (k.records) {
        yfw_datatree *r = k.records;
        *cap = k.records_cap;
        // The array now belongs to the caller, so it is taken out of the store; otherwise a second
        // request could receive the same memory.
        k.records = nullptr;
        k.records_cap = 0;
        k.reused += *cap * sizeof(yfw_datatree);
        return r;
    }
    void *r = std::malloc(n * sizeof(yfw_datatree));
    if (!r) throw std::bad_alloc();
    *cap = n;
    return static_cast<yfw_datatree *>(r);
}

// Takes ownership of arr in every case. Only one array is kept: if the kept one is as large or
// larger, the incoming one is freed.
void give_back_record_array(yfw_datatree *arr, size_t cap) {
    KeptMemory &k = t_kept;
    if (!k_keep_memory || k.gone || cap * sizeof(yfw_datatree) > k_kept_records_max ||
        (k.records && k.records_cap >= cap)) {
        std::free(arr);
        return;
    }
    std::free(k.records); // the larger array is kept
    k.records = arr;
    k.records_cap = cap;
}

// Returns the memory only; no destructor runs for objects placed in the arena. Blocks of exactly
// the full size go to the thread's store, the rest to free, matching the test in refill.
Arena::~Arena() {
    while (head_) {
        Block *b = head_;
        head_ = b->prev;
        if (b->size == k_arena_block) give_back_arena_block(b);
        else std::free(b);
    }
}

// Starts a new block and retries the allocation there. Whatever was left in the previous block
// stays unused until the arena is destroyed. The header size is rounded up to the largest standard
// alignment: with an alignment of 16, a 24-byte header takes (24 + 15) & ~15 = 32 bytes.
void *Arena::refill(size_t n, size_t align) {
    const size_t header = (sizeof(Block) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    // Blocks grow to the full size (so a small request leaves little unused); full-size
    // blocks come from, and go back to, the thread's kept ones.
    size_t size = next_;
    if (next_ < k_arena_block) next_ *= 2;
    Block *b;
    // Adding align leaves room for the worst padding, so the allocate call at the end fits into
    // this block.
    if (header + n + align > size) size = header + n + align; // a large text gets a block of its own
    if (size == k_arena_block) {
        b = static_cast<Block *>(take_arena_block());
    } else {
        b = static_cast<Block *>(std::malloc(size));
        if (!b) throw std::bad_alloc();
    }
    b->prev = head_;
    b->size = size;
    head_ = b;
    cur_ = reinterpret_cast<char *>(b) + header;
    end_ = reinterpret_cast<char *>(b) + size;
    return allocate(n, align);
}

// Creates a node in the arena and pushes it to the front of the parent's child list, so the chain
// runs from newest to oldest. Tag and namespace are stored as given, with no copy, so their text
// must live as long as the node. A node without a parent, such as the document root, is not
// counted in live.
OutNode *Request::Impl::new_node(OutNode *parent, const char *tag, const char *ns, const SchemaNode *schema) {
    void *mem = pool.allocate(sizeof(OutNode), alignof(OutNode));
    OutNode *n = new (mem) OutNode;
    n->parent = parent;
    n->schema = schema;
    n->tag = tag;
    n->taglen = tag ? static_cast<uint32_t>(std::strlen(tag)) : 0;
    n->ns = ns;
    // A key is a direct child of a list entry whose tag the entry's schema lists as a key. This
    // relies on an entry having a schema, which is not tested here.
    if (parent && parent->is_entry() && tag && parent->schema->is_key(tag)) n->is_key = 1;
    if (parent) {
        ++live;
        n->next = parent->first;
        parent->first = n;
        // List entries stay out of the second chain, so a walk along named meets only the other
        // children.
        if (!n->is_entry()) {
            n->next_named = parent->named;
            parent->named = n;
        }
    }
    dirty = true;
    return n;
}

// Makes the node's public record on first use and returns the same one afterwards, refreshed by
// sync each time. The two fw_priv slots lead from the record back to the node and its request.
yfw_datatree *Request::Impl::handle_of(OutNode *n) {
    if (!n->handle) {
        void *mem = pool.allocate(sizeof(yfw_datatree), alignof(yfw_datatree));
        // Arena memory can hold old data, so the record starts as a copy of a zero one.
        static const yfw_datatree zero{};
        std::memcpy(mem, &zero, sizeof zero);
        n->handle = static_cast<yfw_datatree *>(mem);
        n->handle->fw_priv[0] = n;
        n->handle->fw_priv[1] = this;
    }
    sync(n);
    return n->handle;
}

// Copies one way, from node to record. After a change to a node that already has a handle, the
// record shows the old values until this or handle_of runs. Child links are not copied.
void Request::Impl::sync(OutNode *n) const {
    yfw_datatree *h = n->handle;
    if (!h) return;
    h->tag = n->tag;
    h->value = n->value;
    h->ns = n->ns;
    h->operation = n->operation;
    h->flags = n->flags;
    h->is_key = n->is_key;
}

// Remembers the last namespace pointer and its model. The text is compared as well because the
// caller may have reused the same buffer for another namespace. A namespace without a model is
// looked up afresh each time.
std::optional<Model> Request::Impl::model_of(const char *ns) {
    if (!ns) return std::nullopt;
    // The same text arrives again and again; its content is compared all the same.
    if (ns == last_ns && last_model && std::strcmp(ns, model_ns(*last_model)) == 0) return last_model;
    last_ns = ns;
    last_model = model_by_ns(ns);
    return last_model;
}

// Sets *m and returns a lasting copy of the namespace text: the model's own, or the one interned
// for this request. A null ns gives no model and a null result.
const char *Request::Impl::ns_of(const char *ns, std::optional<Model> *m) {
    *m = model_of(ns);
    return *m ? model_ns(**m) : intern_ns(ns);
}

// Equal texts give the same pointer within a request: the model's text if a model matches, else
// the first copy kept in other_ns.
const char *Request::Impl::intern_ns(const char *ns) {
    if (!ns) return nullptr;
    if (auto m = model_of(ns)) return model_ns(*m);
    for (const char *k : other_ns)
        if (std::strcmp(k, ns) == 0) return k;
    other_ns.push_back(keep(ns));
    return other_ns.back();
}

// Copies into the arena, so the result lasts as long as the request's pool. The terminator is
// added here because a string_view need not have one.
const char *Request::Impl::keep(std::string_view s) {
    char *p = static_cast<char *>(pool.allocate(s.size() + 1, 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Avoids copying a value again when it comes from the same address. The cache has 64 slots picked
// by address: 0x1008 and 0x1208 both shift to a number that gives slot 1, so the later one
// replaces the earlier. Length and bytes are compared because the source buffer may have changed.
// Losing a slot only costs another copy; text already handed out stays valid in the pool. v must
// not be null.
const char *Request::Impl::keep_value(const char *v) {
    const size_t len = std::strlen(v);
    ValueCopy &c = value_copies[(reinterpret_cast<uintptr_t>(v) >> 3) & 63];
    if (c.src == v && c.len == len && std::memcmp(c.copy, v, len) == 0) return c.copy;
    c.src = v;
    c.len = len;
    c.copy = keep(std::string_view(v, len));
    return c.copy;
}

// Searches from the deepest position up and leaves out base. The pointer holds only while hier is
// not changed.
Position *Request::Impl::innermost_entry() {
    for (auto it = hier.rbegin(); it != hier.rend(); ++it)
        if (it->kind == 2) return &*it;
    return nullptr;
}

// The deepest binding for the list wins, so an inner entry hides an outer one of the same list.
// Null means no entry is bound.
OutNode *Request::Impl::bound(const SchemaNode *list) const {
    const Binding *best = nullptr;
    for (const Binding &b : bindings)
        if (b.list == list && (!best || b.depth >= best->depth)) best = &b;
    return best ? best->entry : nullptr;
}

void Request::Impl::bind(const Position &p, const SchemaNode *list, OutNode *entry) {
    // Base has depth 0 and hier[i] has depth i + 1, so hier[2] gives 3. The subtraction requires p
    // to be base itself or an element of hier, not a copy.
    const uint32_t depth = &p == &base ? 0 : static_cast<uint32_t>(&p - hier.data()) + 1;
    for (Binding &b : bindings)
        if (b.depth == depth && b.list == list) {
            b.entry = entry;
            return;
        }
    bindings.push_back({depth, list, entry});
}

// Redirects every binding of one entry to another while keeping depth and list, so later bound()
// calls return the replacement.
void Request::Impl::rebind(OutNode *from, OutNode *to) {
    for (Binding &b : bindings)
        if (b.entry == from) b.entry = to;
}

void Request::Impl::pop_position() {
    // Taken before the pop, the size equals the depth bind() gave the top position. With three
    // positions, bindings at depth 3 go and those at depths 0 to 2 stay. The hierarchy must not be
    // empty.
    const uint32_t depth = static_cast<uint32_t>(hier.size());
    hier.pop_back();
    std::erase_if(bindings, [depth](const Binding &b) { return b.depth >= depth; });
}

void Request::Impl::call(const char *service, std::string args, ymap_status s, std::string note) {
    if (!journal_on) return;
    journal.push_back({service, std::move(args), s, std::move(note)});
}

// Finds the scripted reaction to a service call. An empty match or leaf in a script fits anything,
// and nth 0 fires on each matching call. The answers flag separates scripts that supply a status
// from those that push interim-tree entries.
Script *Request::Impl::script(const char *service, std::string_view match, std::string_view leaf, bool answers) {
    Script *hit = nullptr;
    for (Script &s : scripts) {
        if (s.answers != answers || s.service != service) continue;
        if (!s.match.empty() && s.match != match) continue;
        if (!s.leaf.empty() && s.leaf != leaf) continue;
        // Counted for every fitting script, even after a hit, so the loop must not stop early.
        // With nth 1 and nth 2 set for the same path, the first call raises both counts to 1 and
        // picks the first script; the second raises both to 2 and picks the second. If several are
        // due at once, the one added first wins.
        ++s.seen;
        if (!hit && (s.nth == 0 || s.seen == s.nth)) hit = &s;
    }
    return hit;
}

// The fault is stored even when the journal is off; only the journal line depends on journal_on.
void Request::Impl::fault(const char *service, std::string text) {
    faults.push_back({service, text});
    call("walk-fault", {}, 0, std::string(service) + ": " + text);
}

// Finds a child of the entry at p. If the node carries subtrees, only those are searched;
// otherwise the interim-tree stack is searched from the newest entry down.
const yfw_datatree *Request::Impl::entry_child(const Position &p, std::string_view tag) const {
    const yfw_datatree *n = p.node;
    if (!n) return nullptr;
    if (n->flags & YFW_NODE_HAS_SUBTREES) return child(n, tag);
    for (auto it = itree.rbegin(); it != itree.rend(); ++it) {
        // Entries numbered below the position were pushed before it and do not belong to it.
        // Stopping here relies on seq rising towards the top of the stack.
        if (it->seq < p.seq) break;
        for (uint32_t i = 0; it->e.subtrees && i < it->e.count; ++i)
            if (it->e.subtrees[i].tag && tag == it->e.subtrees[i].tag) return &it->e.subtrees[i];
    }
    return nullptr;
}

// The node-hierarchy path with the keys of each entered list entry.
std::string Request::Impl::error_path() const {
    std::string o;
    const SchemaNode *sch = nullptr;
    for (size_t i = 0; i < hier.size(); ++i) {
        const Position &p = hier[i];
        const char *tag = p.node && p.node->tag ? p.node->tag : "<null>";
        auto m = p.node ? model_of_node_ns(p.node->ns) : std::nullopt;
        // Only the first node's namespace selects a schema. Once a tag is not found there, sch
        // stays null for all deeper levels, and keys are then taken from the records' own is_key
        // marks.
        if (i == 0 || !sch) sch = (m && i == 0) ? schema_root(*m)->child(tag) : nullptr;
        else sch = sch->child(tag);
        o += "/";
        o += tag;
        if (p.kind != 2) continue;
        if (sch && sch->list) {
            for (const std::string &k : sch->list->keys) {
                // entry_child also looks on the interim-tree stack, so keys that arrived there
                // instead of under the node still show up. A key without a value is left out of
                // the path.
                const yfw_datatree *kl = entry_child(p, k);
                if (kl && (kl->flags & YFW_NODE_HAS_VALUE) && kl->value)
                    o += "[" + k + "=" + quote_literal(kl->value) + "]";
            }
        } else if (p.node && (p.node->flags & YFW_NODE_HAS_SUBTREES) && p.node->subtrees) {
            for (uint32_t j = 0; j < p.node->subtree_count; ++j) {
                const yfw_datatree &c = p.node->subtrees[j];
                if (c.is_key && c.tag && (c.flags & YFW_NODE_HAS_VALUE) && c.value)
                    o += std::string("[") + c.tag + "=" + quote_literal(c.value) + "]";
            }
        }
    }
    return o.empty() ? "/" : o;
}

// ---------------------------------------------------------------------------
// Request.
Request::Request(uint32_t type) : impl_(std::make_unique<Impl>()) {
    impl_->rq.type = type;
    // Comes last, so the context and handles resolve only once the request type is set.
    register_impl(impl_.get());
}

Request::~Request() {
    yfw_map_state &st = impl_->st;
    // The framework releases the error texts at the end of the request.
    if (st.error_tag) pemo_named_free(st.error_tag);
    if (st.error_message) pemo_named_free(st.error_message);
    st.error_tag = nullptr;
    st.error_message = nullptr;
    // Must happen while impl_ still exists; the unique_ptr destroys it after this body ends.
    unregister_impl(impl_.get());
}

Request &Request::lstrace(bool on) {
    impl_->ctx.lstrace_on = on ? 1 : 0;
    return *this;
}
Request &Request::debug_level(int level) {
    impl_->debug = level;
    return *this;
}
Request &Request::scope(uint32_t s) {
    impl_->rq.request_scope = s;
    return *this;
}
Request &Request::journal(bool on) {
    impl_->journal_on = on;
    return *this;
}
yfw_request &Request::record() { return impl_->rq; }
yfw_map_state &Request::state() { return impl_->st; }
yfw_map_ctx Request::ctx() { return &impl_->ctx; }
yfw_datatree *Request::out() { return impl_->doc->handle; }
// Keeps a pointer only, so the tree must outlive its use by the request.
void Request::attach_input(Tree &input) { impl_->input = &input; }

// $YFW_SIM_LIBYMAP, else the library's SONAME, which dlopen looks up through
// this library's RUNPATH and the loader's usual search.
std::string library_path() {
    // Read on each call, so find_root notices a changed variable between runs. An empty value
    // counts as unset.
    const char *e = std::getenv("YFW_SIM_LIBYMAP");
    return (e && *e) ? e : YFW_SIM_LIBYMAP_DEFAULT;
}

namespace {
// Opens a library named without a folder in the folders the loader searches
// for this library's own dependencies (its RUNPATH included). A plain dlopen
// searches them too, except where a preloaded runtime interposes dlopen (the
// sanitizers): the loader then searches on that runtime's behalf.
void *open_in_own_search_path(const std::string &name) {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void *>(&open_in_own_search_path), &self) || !self.dli_fname) return nullptr;
    // RTLD_NOLOAD yields a handle to the library already in memory without loading anything. It
    // still adds a reference, which the dlclose below gives back.
    void *own = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!own) return nullptr;
    void *found = nullptr;
    Dl_serinfo size{};
    Dl_serinfo *info = nullptr;
    // dlinfo needs three steps: ask for the size, initialise the allocated buffer with the same
    // size query, then fill it with the folders. Omitting the second step would leave the buffer's
    // size and count fields unset for the last call.
    if (dlinfo(own, RTLD_DI_SERINFOSIZE, &size) == 0 &&
        (info = static_cast<Dl_serinfo *>(std::malloc(size.dls_size))) != nullptr &&
        dlinfo(own, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(own, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt && !found; ++i) {
            const std::string file = std::string(info->dls_serpath[i].dls_name) + "/" + name;
            // A file that exists but fails to load leaves found null, so the search goes on with
            // the next folder.
            if (access(file.c_str(), F_OK) == 0) found = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
        }
    }
    std::free(info);
    dlclose(own);
    return found;
}
} // namespace

// Loads the library once per process and returns the named function, or null with a text in *error
// if error is given. The mutex guards the shared handle and name cache. A changed path loads the
// new library without closing the old one, so function pointers handed out earlier stay usable.
RootFn find_root(const char *name, std::string *error) {
    static std::mutex mu;
    static void *handle = nullptr;
    static std::string loaded;
    std::lock_guard<std::mutex> g(mu);
    std::string path = library_path();
    bool loaded_now = false;
    if (!handle || loaded != path) {
        loaded_now = true;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            // Saved before the fallback, whose own loader calls would replace the message. The
            // fallback is tried only for a name without a slash, as a path already says where to
            // look.
            const std::string why = dlerror();
            if (path.find('/') == std::string::npos) handle = open_in_own_search_path(path);
            if (!handle) {
                if (error) *error = std::string("cannot load ") + path + ": " + why;
                return nullptr;
            }
        }
        loaded = path;
    }
    // Each name is looked up once per loaded library.
    static std::map<std::string, void *, std::less<>> found;
    // Cached addresses belong to the library loaded before, so they must go when another one is
    // opened.
    if (loaded_now) found.clear();
    auto it = found.find(std::string_view(name));
    if (it != found.end()) return reinterpret_cast<RootFn>(it->second);
    dlerror();
    void *sym = dlsym(handle, name);
    if (!sym) {
        if (error) *error = std::string("the library ") + path + " does not export " + name;
        return nullptr;
    }
    found.emplace(name, sym);
    return reinterpret_cast<RootFn>(sym);
}

// Runs one root function over the input. If the library or function cannot be found, it returns
// ERR_LOAD with the reason in driver_error, and the end-of-request checks are skipped.
ymap_status Request::run(const char *root_function, Tree &input) {
    Impl &im = *impl_;
    attach_input(input);
    std::string err;
    RootFn fn = find_root(root_function, &err);
    if (!fn) {
        im.driver_error = err;
        im.call("driver", qstr(root_function), ERR_LOAD, err);
        im.status = ERR_LOAD;
        return ERR_LOAD;
    }
    im.call("driver", qstr(root_function), 0, "start");
    // Lets active_impl() find this request before the first service call has resolved a context or
    // handle.
    set_active(&im);
    ymap_status st = fn(&im.ctx, input.root(), out());
    im.status = st;
    im.call("driver", qstr(root_function), st, "end");
    // Runs after the status is stored and journaled; faults found here do not change the returned
    // status.
    finish();
    return st;
}

// Picks the root function from the input's model. Without a model nothing runs and, unlike a load
// failure, no journal line is written.
ymap_status Request::run(Tree &input) {
    auto m = input.model();
    if (!m) {
        impl_->driver_error = "the input tree has no model";
        impl_->status = ERR_LOAD;
        return ERR_LOAD;
    }
    return run(model_root_function(*m), input);
}

// Checks that everything the mapping pushed or switched on was undone. Each leftover becomes a
// fault of its own, and nothing is reset, so the state can still be inspected.
void Request::finish() {
    Impl &im = *impl_;
    if (!im.hier.empty())
        im.fault("end of request", std::to_string(im.hier.size()) + " position(s) left on the node hierarchy");
    if (!im.itree.empty())
        im.fault("end of request", std::to_string(im.itree.size()) + " entr(ies) left on the interim-tree stack");
    if (!im.outctx.empty() || im.st.output_depth)
        im.fault("end of request", "output list context left at depth " + std::to_string(im.st.output_depth));
    if (im.st.subtree_walk) im.fault("end of request", "subtree_walk left at " + std::to_string(im.st.subtree_walk));
    if (im.st.delete_walk) im.fault("end of request", "delete_walk left at " + std::to_string(im.st.delete_walk));
    if (im.st.replace_pending)
        im.fault("end of request", "replace_pending left at " + std::to_string(im.st.replace_pending));
    // Only these two bits count as left over, though the message prints the whole flag word.
    if (im.st.walk_flags & (YFW_WALK_REPLACE_REMOVE | YFW_WALK_REPLACE_MERGE))
        im.fault("end of request", "walk_flags left at " + hex(im.st.walk_flags));
}

std::optional<ymap_status> Request::status() const { return impl_->status; }
// Calls layout() before returning, so the tree reflects the nodes at this moment. The reference
// points into the request and ends with it.
const Tree &Request::output() {
    impl_->layout();
    return impl_->laid_out;
}
std::string Request::output_text(const PrintOptions &opt) { return output().print(opt); }
std::optional<std::string> Request::error_tag() const {
    const char *t = impl_->st.error_tag;
    return t ? std::optional<std::string>(t) : std::nullopt;
}
std::optional<std::string> Request::error_message() const {
    const char *t = impl_->st.error_message;
    return t ? std::optional<std::string>(t) : std::nullopt;
}
const std::vector<std::string> &Request::error_positions() const { return impl_->error_positions; }
const std::vector<Record> &Request::records() const { return impl_->records; }
std::vector<std::string> Request::lstrace_texts() const {
    std::vector<std::string> v;
    for (const Record &r : impl_->records)
        if (r.sink == Sink::Lstrace) v.push_back(r.text);
    return v;
}
std::vector<std::string> Request::filter_formats() const {
    std::vector<std::string> v;
    for (const Record &r : impl_->records)
        if (r.sink != Sink::Lstrace) v.push_back(r.format);
    return v;
}
const std::vector<Call> &Request::journal() const { return impl_->journal; }
// The pointers lead into the journal vector, so a call journaled later can invalidate them.
std::vector<const Call *> Request::calls(std::string_view service) const {
    std::vector<const Call *> v;
    for (const Call &c : impl_->journal)
        if (c.service == service) v.push_back(&c);
    return v;
}
std::string Request::journal_text() const {
    std::string o;
    for (const Call &c : impl_->journal) {
        o += c.service + "(" + c.args + ") -> " + hex(c.status);
        if (!c.note.empty()) o += "  # " + c.note;
        o += '\n';
    }
    return o;
}
const std::vector<Add> &Request::adds() const { return impl_->adds; }
const std::vector<Fault> &Request::faults() const { return impl_->faults; }
std::string Request::error_text() const { return impl_->driver_error; }

uint32_t Request::hierarchy_depth() const { return static_cast<uint32_t>(impl_->hier.size()); }
std::string Request::current_list() const {
    const SchemaNode *s = impl_->hier.empty() ? impl_->base.current_list : impl_->hier.back().current_list;
    return s ? s->path : std::string();
}
uint32_t Request::output_ctx_depth() const { return static_cast<uint32_t>(impl_->outctx.size()); }

Request &Request::answer_add(std::string path, ymap_status st, unsigned nth) {
    return answer("yfw_map_datatree_add_path_flagged", std::move(path), st, nth);
}
Request &Request::fail_lookup(std::string list_path, std::string leaf, ymap_status st, unsigned nth) {
    Script s;
    s.service = "yfw_map_get_node_info";
    s.match = std::move(list_path);
    s.leaf = std::move(leaf);
    s.status = st;
    s.nth = nth;
    impl_->scripts.push_back(std::move(s));
    return *this;
}
Request &Request::fail_leafref(ymap_status st, unsigned nth) {
    return answer("yfw_map_check_oc_leafref", "", st, nth);
}
Request &Request::answer(std::string service, std::string match, ymap_status st, unsigned nth) {
    Script s;
    s.service = std::move(service);
    s.match = std::move(match);
    s.status = st;
    s.nth = nth;
    impl_->scripts.push_back(std::move(s));
    return *this;
}
// Adds a script that pushes interim-tree entries when the path is added. The entries are not
// copied here, so the array must stay alive until the script has fired.
Request &Request::push_itree_on_add(std::string path, yfw_datatree *entries, uint32_t count, yfw_itree_cb cb,
                                    unsigned nth) {
    Script s;
    s.service = "yfw_map_datatree_add_path_flagged";
    s.match = std::move(path);
    s.nth = nth;
    // Puts the script in the group that script() finds only when asked with answers false, so it
    // never supplies the status of the add.
    s.answers = false;
    s.itree = entries;
    s.itree_count = count;
    s.itree_cb = cb;
    impl_->scripts.push_back(std::move(s));
    return *this;
}

} // namespace yfwsim

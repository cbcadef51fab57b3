// The framework and platform services of yfw_services.h, answered per request.
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "sim_internal.hpp"

using namespace yfwsim;

namespace {

// Shared by all requests and threads of the process, hence atomic. It starts at 0, so the first
// increment returns 1.
std::atomic<uint32_t> g_trace_index{0};
// Off by default, so host names other than localhost are not looked up until system_resolver(true)
// is called.
std::atomic<bool> g_system_resolver{false};

// The registry of strings handed out by yfw_strdup and not yet given back. `mu` guards both the
// set and the counters, and they change together under one lock, so `stats.live` follows the size
// of `live`.
struct Strings {
    std::mutex mu;
    std::unordered_set<void *> live;
    StringStats stats;
};
Strings &strings() {
    static Strings s;
    return s;
}

using Impl = Request::Impl;

// A journal entry; its arguments are only formatted when the request keeps a journal.
#define JOURNAL(im, ...)                                                                                               \
    do {                                                                                                               \
        if ((im)->journal_on) (im)->call(__VA_ARGS__);                                                                 \
    } while (0)

// Gives null for a context that no request owns. The services test this first and answer through
// foreign().
Impl *impl(yfw_map_ctx ctx) { return impl_of_ctx(ctx); }

// A service called with a context that no request owns.
ymap_status foreign(const char *service) {
    // The bad call has no request of its own to be noted in, so it goes into the journal of the
    // active request, if there is one. The caller gets ERR_ARG either way.
    if (Impl *a = active_impl()) JOURNAL(a, service, "ctx=<unknown>", ERR_ARG, "context of no request");
    return ERR_ARG;
}

// Half the range of size_t. A length that came from a negative number, such as (size_t)-1, lies
// above it and is refused instead of being taken as a huge buffer.
constexpr size_t k_rsize_max = SIZE_MAX >> 1;

// A bounded text for the journal: at most `max` characters, so an array without terminator is not overread.
std::string qstr_n(const char *s, size_t max) {
    if (!s) return "null";
    // The bounded text is copied into a std::string first, because qstr takes a C string and the
    // source may have no terminator within `max`.
    return qstr(std::string(s, strnlen(s, max)).c_str());
}
// Limit for the node hierarchy, so that a walk that pushes without popping ends in an error rather
// than in endless growth.
constexpr uint32_t k_max_depth = 4096;

} // namespace

namespace yfwsim {
// Returns a copy made under the lock, so the counters belong to one moment.
StringStats string_stats() {
    Strings &s = strings();
    std::lock_guard<std::mutex> g(s.mu);
    return s.stats;
}
uint32_t trace_index() { return g_trace_index.load(); }
void system_resolver(bool on) { g_system_resolver = on; }
bool system_resolver() { return g_system_resolver.load(); }
} // namespace yfwsim

extern "C" {

// ---------------------------------------------------------------------------
// Debug trace and lightweight trace.
int yfw_debug_should_log(const void *dbg, int level) {
    if (!dbg) return 0;
    // The library passes only the address of the `dbg` member, so the context is found by stepping
    // back by the member's offset. This holds only if `dbg` really lies inside a yfw_map_ctx_s; a
    // context that belongs to no request then yields 0.
    const void *ctx = static_cast<const char *>(dbg) - offsetof(struct yfw_map_ctx_s, dbg);
    Impl *im = impl_of_ctx(ctx);
    if (!im) return 0;
    // Higher levels are more detailed: with `debug` at 2, levels 1 and 2 are logged and 3 is not.
    int yes = level <= im->debug ? 1 : 0;
    JOURNAL(im, "yfw_debug_should_log", "level=" + std::to_string(level), static_cast<ymap_status>(yes));
    return yes;
}

void _pemo_dt_log_filter_adv(void *log_handle, int, int, int, int, int, uint32_t *site_slot, const char *fmt, ...) {
    Impl *im = impl_of_handle(log_handle);
    if (!im || !fmt) return;
    // The cast relies on impl_of_handle having recognised the handle just before. The handle tells
    // whether the record belongs to the error sink or the trace sink.
    const SinkHandle *h = static_cast<const SinkHandle *>(log_handle);
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    // Keeps the raw format beside the finished text, so a message can be matched without regard to
    // its arguments. The last field is the mask, which only _lstrace fills. The journal line below
    // shows the format, not the text.
    im->records.push_back({h->sink, fmt, text, site_slot, 0});
    JOURNAL(im, "_pemo_dt_log_filter_adv", std::string(h->sink == Sink::Error ? "err" : "trc") + " " + qstr(fmt), 0);
}

uint32_t ret_nc_yfw_trace_index_incr(void) {
    // Returns the value after the increment in one atomic step, so two threads never get the same
    // index short of wraparound.
    uint32_t v = ++g_trace_index;
    if (Impl *a = active_impl()) JOURNAL(a, "ret_nc_yfw_trace_index_incr", {}, v);
    return v;
}

void _lstrace(void *lstrace_buf, uint64_t mask, const char *text) {
    Impl *im = impl_of_handle(lstrace_buf);
    if (!im) return;
    // Shares the record list with the log filter, so the order between the two kinds of output is
    // kept. There is no format and no site slot here, and null text is stored as an empty string.
    im->records.push_back({Sink::Lstrace, {}, text ? text : "", nullptr, mask});
    JOURNAL(im, "_lstrace", qstr(text), 0);
}

// ---------------------------------------------------------------------------
// Errors and owned strings.
void yfw_oc_error_path(yfw_map_ctx ctx) {
    // The function returns nothing, so with an unknown context the journal is the only trace of
    // the call.
    Impl *im = impl(ctx);
    if (!im) {
        foreign("yfw_oc_error_path");
        return;
    }
    // The position is taken at the time of the call, from where the walk stands now, and appended;
    // repeated calls keep their order in `error_positions`.
    std::string p = im->error_path();
    im->error_positions.push_back(p);
    JOURNAL(im, "yfw_oc_error_path", {}, 0, p);
}

// Copies `text` and registers the copy, which must be given back through pemo_named_free. `owner`
// is only used for the journal. Null text gives null and is not counted, and neither is a failed
// allocation.
char *yfw_strdup(const char *text, const char *owner) {
    if (!text) {
        if (Impl *a = active_impl()) JOURNAL(a, "yfw_strdup", "null " + qstr(owner), 0, "null text");
        return nullptr;
    }
    size_t n = std::strlen(text);
    // Must be malloc, because pemo_named_free releases the copy with std::free. The extra byte
    // takes the terminator, which the memcpy of n + 1 bytes brings along.
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (!p) return nullptr;
    std::memcpy(p, text, n + 1);
    {
        // The inner block ends the lock before the journal entry is written.
        Strings &s = strings();
        std::lock_guard<std::mutex> g(s.mu);
        s.live.insert(p);
        ++s.stats.duplicated;
        ++s.stats.live;
    }
    if (Impl *a = active_impl()) JOURNAL(a, "yfw_strdup", qstr(text) + " " + qstr(owner), 0);
    return p;
}

void pemo_named_free(void *p) {
    // Freeing null is allowed and leaves no count and no journal entry.
    if (!p) return;
    bool ok;
    {
        Strings &s = strings();
        std::lock_guard<std::mutex> g(s.mu);
        // The address leaves the set before the memory is released. The other way round, another
        // thread could get the same address from malloc and register it, and this erase would then
        // remove that thread's entry.
        ok = s.live.erase(p) == 1;
        if (ok) {
            ++s.stats.freed;
            --s.stats.live;
        } else {
            // Covers a second free of the same copy as well as a pointer that yfw_strdup never
            // returned.
            ++s.stats.bad_frees;
        }
    }
    // A pointer that is not a live copy is never handed to free: it is counted instead.
    if (ok) std::free(p);
    if (Impl *a = active_impl())
        JOURNAL(a, "pemo_named_free", {}, ok ? 0 : ERR_ARG, ok ? std::string() : "not a live owned string");
}

// ---------------------------------------------------------------------------
// Bounded string functions (C11 Annex K behaviour).
int yfw_strncpy_s(const char *caller, char *dst, size_t dst_size, const char *src, size_t count) {
    int rc = 0;
    // Here `dst` is not written, since there is no usable buffer; in the other error cases it is
    // emptied so that the caller does not read stale text.
    if (!dst || dst_size == 0 || dst_size > k_rsize_max) {
        rc = EINVAL;
    } else if (!src || count > k_rsize_max) {
        dst[0] = '\0';
        rc = EINVAL;
    } else {
        size_t n = strnlen(src, count);
        // Compares the whole destination buffer with the source characters plus one more byte, not
        // just the bytes that would be copied. memcpy needs separate areas.
        bool overlap = (src < dst + dst_size) && (dst < src + n + 1);
        if (n >= dst_size) {
            dst[0] = '\0';
            rc = ERANGE;
        } else if (overlap) {
            dst[0] = '\0';
            rc = EINVAL;
        } else {
            std::memcpy(dst, src, n);
            dst[n] = '\0';
        }
    }
    if (Impl *a = active_impl())
        JOURNAL(a, "yfw_strncpy_s", qstr(caller) + " size=" + std::to_string(dst_size) + " " + qstr_n(src, count), rc);
    return rc;
}

// `s1` is read for at most `s1_max` characters, while `s2` must be terminated. The sign of
// `*result` gives the order.
int yfw_strcmp_s(const char *caller, const char *s1, size_t s1_max, const char *s2, int *result) {
    int rc = 0;
    if (!s1 || !s2 || !result || s1_max == 0 || s1_max > k_rsize_max) {
        // Zero also means equal, so the return code has to be checked before the result is used.
        if (result) *result = 0;
        rc = EINVAL;
    } else {
        // s1 is its first s1_max characters at most.
        size_t i = 0;
        while (i < s1_max && s1[i] && s1[i] == s2[i]) ++i;
        // Reaching the limit counts as the end of `s1`: with `s1_max` 2, "abc" equals "ab", and
        // against "abc" the result is 0 minus 'c', which is negative. The unsigned casts make
        // bytes above 127 sort after ASCII. Reading s2[i] stays within `s2`, because all
        // characters before it matched non-zero ones.
        unsigned char a = i < s1_max ? static_cast<unsigned char>(s1[i]) : 0;
        unsigned char b = static_cast<unsigned char>(s2[i]);
        *result = a - b;
    }
    if (Impl *a = active_impl()) JOURNAL(a, "yfw_strcmp_s", qstr(caller) + " " + qstr_n(s1, s1_max) + " " + qstr(s2), rc);
    return rc;
}

int memset_s(void *s, size_t s_max, int c, size_t n) {
    if (!s || s_max > k_rsize_max) return EINVAL;
    // A count above the buffer size still clears the whole buffer and is reported as ERANGE at the
    // end.
    size_t fill = n > s_max ? s_max : n;
    // The C library's memset turns to `rep stosb` above 2 KiB, which is slow for the
    // library's 2,576-byte records: clear in 1 KiB pieces.
    unsigned char *p = static_cast<unsigned char *>(s);
    // A 2,576-byte record is cleared as 1024, 1024 and a last piece of 528. Exactly 1024 bytes
    // skip the loop and go to the final memset.
    for (; fill > 1024; fill -= 1024, p += 1024) std::memset(p, c, 1024);
    std::memset(p, c, fill);
    // The fill must happen even when the caller never reads the bytes again.
    __asm__ __volatile__("" : : "r"(s) : "memory");
    int rc = n > s_max ? ERANGE : 0;
    if (Impl *a = active_impl())
        JOURNAL(a, "memset_s", "size=" + std::to_string(s_max) + " n=" + std::to_string(n), static_cast<ymap_status>(rc));
    return rc;
}

// ---------------------------------------------------------------------------
// Request classification and walk position.
int yfw_map_do_these_match(const char *a, const char *b) {
    // Null matches nothing, not even another null.
    int r = (a && b && std::strcmp(a, b) == 0) ? 1 : 0;
    if (Impl *im = active_impl(); im && im->journal_on)
        JOURNAL(im, "yfw_map_do_these_match", qstr(a) + " " + qstr(b), static_cast<ymap_status>(r));
    return r;
}

int yfw_map_is_request_delete(const yfw_datatree *node) {
    // The operation field counts only when YFW_NODE_HAS_OP is set; without the flag its content is
    // ignored. Delete and remove are treated alike.
    int r = (node && (node->flags & YFW_NODE_HAS_OP) &&
             (node->operation == YFW_OP_DELETE || node->operation == YFW_OP_REMOVE))
                ? 1
                : 0;
    if (Impl *im = active_impl(); im && im->journal_on)
        JOURNAL(im, "yfw_map_is_request_delete", node_label(node), static_cast<ymap_status>(r));
    return r;
}

int yfw_map_is_request_add(yfw_map_ctx ctx, const yfw_datatree *in, const yfw_datatree *out) {
    (void)out;
    Impl *im = impl(ctx);
    // The caller expects yes or no, not a status, so the error from foreign() is turned into no.
    if (!im) return static_cast<int>(foreign("yfw_map_is_request_add") == 0);
    uint32_t t = im->rq.type;
    bool read = t == YFW_REQ_READ_CONFIG || t == YFW_REQ_READ_ALL;
    bool del = in && (in->flags & YFW_NODE_HAS_OP) && (in->operation == YFW_OP_DELETE || in->operation == YFW_OP_REMOVE);
    // Whatever is neither a read nor a delete or remove counts as an add, including a node without
    // an operation and a null `in` in a request that is not a read.
    int r = (!read && !del) ? 1 : 0;
    JOURNAL(im, "yfw_map_is_request_add", node_label(in), static_cast<ymap_status>(r));
    return r;
}

// Pushes one position of the walk. Each successful push needs its own
// yfw_map_remove_from_node_hierarchy with the same node, innermost first. Later services use the
// top position to see where the walk stands.
ymap_status yfw_map_add_to_node_hierarchy(yfw_map_ctx ctx, const yfw_datatree *node, int kind) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_add_to_node_hierarchy");
    // A lambda, so that the label is built only when JOURNAL really writes an entry. The other
    // services do the same.
    auto args = [&] { return std::string(node_label(node) + " kind=" + std::to_string(kind)); };
    if (!node) {
        JOURNAL(im, "yfw_map_add_to_node_hierarchy", args(), ERR_ARG, "null node");
        return ERR_ARG;
    }
    // 4096 positions fit; the next push is refused, and the stack stays as it was.
    if (im->hier.size() >= k_max_depth) {
        im->fault("yfw_map_add_to_node_hierarchy", "node hierarchy deeper than " + std::to_string(k_max_depth));
        JOURNAL(im, "yfw_map_add_to_node_hierarchy", args(), ERR_WALK);
        return ERR_WALK;
    }
    // `seq` is also advanced by the interim-tree stack, so entries of the two stacks can be put in
    // the order in which they were pushed. The node is kept by address.
    im->hier.push_back({node, kind, ++im->seq, {}, {}});
    JOURNAL(im, "yfw_map_add_to_node_hierarchy", args(), 0, "depth " + std::to_string(im->hier.size()));
    return 0;
}

ymap_status yfw_map_remove_from_node_hierarchy(yfw_map_ctx ctx, const yfw_datatree *node) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_remove_from_node_hierarchy");
    auto args = [&] { return std::string(node_label(node)); };
    if (im->hier.empty()) {
        im->fault("yfw_map_remove_from_node_hierarchy", "pop of " + node_label(node) + " from an empty node hierarchy");
        JOURNAL(im, "yfw_map_remove_from_node_hierarchy", args(), ERR_WALK, "empty node hierarchy");
        return ERR_WALK;
    }
    // Compares addresses, not tags. After pushing A and then B, a pop of A is refused with
    // ERR_WALK and B stays on top, so a refused pop never shifts the stack.
    if (im->hier.back().node != node) {
        std::string t = "pop of " + node_label(node) + " while the innermost position is " +
                        node_label(im->hier.back().node) + " (depth " + std::to_string(im->hier.size()) + ")";
        im->fault("yfw_map_remove_from_node_hierarchy", t);
        JOURNAL(im, "yfw_map_remove_from_node_hierarchy", args(), ERR_WALK, t);
        return ERR_WALK;
    }
    im->pop_position();
    JOURNAL(im, "yfw_map_remove_from_node_hierarchy", args(), 0, "depth " + std::to_string(im->hier.size()));
    return 0;
}

ymap_status yfw_map_update_current_list_node(yfw_map_ctx ctx, const char *list_path) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_update_current_list_node");
    const char *svc = "yfw_map_update_current_list_node";
    if (!list_path) {
        JOURNAL(im, svc, "null", ERR_ARG, "null list path");
        return ERR_ARG;
    }
    // A scripted answer replaces the service completely: even with status 0 the position is left
    // unchanged.
    if (Script *s = im->script(svc, list_path)) {
        JOURNAL(im, svc, qstr(list_path), s->status, "scripted answer");
        return s->status;
    }
    const ListsOfPath &lists = lists_of_path(list_path);
    const SchemaNode *list = lists.any;
    if (!list) {
        JOURNAL(im, svc, qstr(list_path), ERR_PATH, "not a list of any model");
        return ERR_PATH;
    }
    if (im->hier.empty()) {
        im->fault(svc, "current list set while the node hierarchy is empty");
        JOURNAL(im, svc, qstr(list_path), ERR_WALK, "empty node hierarchy");
        return ERR_WALK;
    }
    Position &pos = im->hier.back();
    // Stores the `any` node of the path, whatever model the entry belongs to.
    // yfw_map_get_node_info looks up the same `any` node and compares the pointers, so the two
    // must keep using the same one.
    pos.current_list = list;
    // The list the entered entry belongs to: the walk names it right after entering the entry.
    // Native configuration and operational data share list paths: the entry's namespace decides.
    if (pos.kind == 2 && pos.node && pos.node->tag && list->name == pos.node->tag) {
        const SchemaNode *own = nullptr;
        // For "/telemetry-model-driven/subscriptions/subscription" an entry in the operational
        // namespace gets the operational list here, even if `any` is the configuration one. With
        // an unknown namespace, or a model without that list, `any` is used.
        if (auto m = im->model_of(pos.node->ns)) own = lists.in[static_cast<int>(*m)];
        pos.entry_list = own ? own : list;
    }
    JOURNAL(im, svc, qstr(list_path), 0, "at " + node_label(im->hier.back().node));
    return 0;
}

// Checks that the key of a list entry agrees with the leaf of the same name in the entry's
// `container`. With key g1 and g1 in the container the answer is 0, with g2 it is ERR_LEAFREF.
ymap_status yfw_map_check_oc_leafref(yfw_map_ctx ctx, const char *list_path, const char *container,
                                     const char *key_name, const yfw_datatree *entry) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_check_oc_leafref");
    const char *svc = "yfw_map_check_oc_leafref";
    auto args = [&] { return std::string(qstr(list_path) + " " + qstr(container) + " " + qstr(key_name) + " " + node_label(entry)); };
    if (!list_path || !container || !key_name || !entry) {
        JOURNAL(im, svc, args(), ERR_ARG, "null argument");
        return ERR_ARG;
    }
    if (Script *s = im->script(svc, list_path)) {
        JOURNAL(im, svc, args(), s->status, "scripted answer");
        return s->status;
    }
    const yfw_datatree *key = child(entry, key_name);
    const yfw_datatree *target = child(child(entry, container), key_name);
    // Without a value in the container there is nothing to compare, so the entry passes.
    if (!target || !(target->flags & YFW_NODE_HAS_VALUE) || !target->value) {
        JOURNAL(im, svc, args(), 0, "no valued " + std::string(container) + "/" + key_name);
        return 0;
    }
    // A missing or valueless key becomes null and then fails the comparison, because the target is
    // known to have a value at this point.
    const char *kv = (key && (key->flags & YFW_NODE_HAS_VALUE)) ? key->value : nullptr;
    if (kv && std::strcmp(kv, target->value) == 0) {
        JOURNAL(im, svc, args(), 0, "key equals its leafref target");
        return 0;
    }
    JOURNAL(im, svc, args(), ERR_LEAFREF, "key " + qstr(kv) + " differs from " + container + "/" + key_name + " " +
                                         qstr(target->value));
    return ERR_LEAFREF;
}

// ---------------------------------------------------------------------------
// Interim-tree stack.
ymap_status yfw_map_util_itree_stack_push(yfw_map_ctx ctx, yfw_datatree *subtrees, uint32_t count, yfw_itree_cb cb) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_util_itree_stack_push");
    auto args = [&] { return std::string("count=" + std::to_string(count) + (cb ? " callback" : "")); };
    // Null is accepted together with a count of 0, which pushes an empty entry.
    if (!subtrees && count) {
        JOURNAL(im, "yfw_map_util_itree_stack_push", args(), ERR_ARG, "null array with a non-zero count");
        return ERR_ARG;
    }
    // The entry refers to the caller's array by address, so the array has to outlive its time on
    // the stack.
    im->itree.push_back({{subtrees, count, cb}, ++im->seq});
    JOURNAL(im, "yfw_map_util_itree_stack_push", args(), 0, "size " + std::to_string(im->itree.size()));
    return 0;
}

ymap_status yfw_map_util_itree_stack_pop(yfw_map_ctx ctx) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_util_itree_stack_pop");
    // Popping takes no argument to compare, so only an empty stack can be detected as a mismatch;
    // pairing each pop with its push is up to the caller.
    if (im->itree.empty()) {
        im->fault("yfw_map_util_itree_stack_pop", "pop of an empty interim-tree stack");
        JOURNAL(im, "yfw_map_util_itree_stack_pop", {}, ERR_WALK, "empty stack");
        return ERR_WALK;
    }
    im->itree.pop_back();
    JOURNAL(im, "yfw_map_util_itree_stack_pop", {}, 0, "size " + std::to_string(im->itree.size()));
    return 0;
}

uint32_t yfw_map_util_itree_stack_size(yfw_map_ctx ctx) {
    Impl *im = impl(ctx);
    if (!im) {
        foreign("yfw_map_util_itree_stack_size");
        // An unknown context looks like an empty stack to the caller; the journal entry from
        // foreign() tells them apart.
        return 0;
    }
    uint32_t n = static_cast<uint32_t>(im->itree.size());
    JOURNAL(im, "yfw_map_util_itree_stack_size", {}, n);
    return n;
}

// Copies the top entry and leaves it on the stack.
ymap_status yfw_map_util_itree_stack_peak(yfw_map_ctx ctx, yfw_itree_entry *top) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_util_itree_stack_peak");
    if (!top) {
        JOURNAL(im, "yfw_map_util_itree_stack_peak", "null", ERR_ARG, "null entry address");
        return ERR_ARG;
    }
    // Looking at an empty stack is an ordinary answer, not a fault as popping it is. The caller's
    // record is zeroed so it holds nothing old.
    if (im->itree.empty()) {
        *top = yfw_itree_entry{};
        JOURNAL(im, "yfw_map_util_itree_stack_peak", {}, ERR_NO_ENTRY, "empty stack");
        return ERR_NO_ENTRY;
    }
    *top = im->itree.back().e;
    JOURNAL(im, "yfw_map_util_itree_stack_peak", {}, 0, "count " + std::to_string(top->count));
    return 0;
}

// ---------------------------------------------------------------------------
// Output placement.
ymap_status yfw_map_datatree_add_path_flagged(yfw_map_ctx ctx, yfw_datatree *parent, const char *path, const char *ns,
                                              const char *value, const yfw_datatree *op_node, yfw_datatree **created,
                                              uint32_t list_flag, uint32_t marker) {
    Impl *im = impl(ctx);
    if (!im) {
        // Cleared here because the early return never reaches add_path, and the caller may look at
        // the pointer without testing the status.
        if (created) *created = nullptr;
        return foreign("yfw_map_datatree_add_path_flagged");
    }
    return im->add_path(parent, path, ns, value, op_node, created, list_flag, marker,
                        "yfw_map_datatree_add_path_flagged");
}

ymap_status yfw_map_add_leaf_from_xpath(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out,
                                        const char *root_path, const char *ns, const char *const *components,
                                        uint32_t count) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_add_leaf_from_xpath");
    const char *svc = "yfw_map_add_leaf_from_xpath";
    if (!in || !out || !components || !count) {
        JOURNAL(im, svc, "root=" + qstr(root_path), ERR_ARG, "null input, output or components");
        return ERR_ARG;
    }
    // The same buffer serves yfw_map_auto_stitch_list_to_list, so its content lasts only until the
    // next of these calls.
    std::string &path = im->scratch; // kept for the next call: no allocation once it is large enough
    path.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (!components[i]) {
            JOURNAL(im, svc, "root=" + qstr(root_path), ERR_ARG, "null component " + std::to_string(i));
            return ERR_ARG;
        }
        // Adds a slash only where the component brings none: "a" and "/b" give "/a/b".
        if (components[i][0] != '/') path += '/';
        path += components[i];
    }
    if (root_path && *root_path) {
        std::string_view r(root_path);
        // The character after the root must be a slash or the end. With the root
        // "/telemetry-system", a path starting "/telemetry-system-x" does not count as rooted and
        // gets the root put in front, while "/telemetry-system/a" is left alone.
        bool rooted = path.compare(0, r.size(), r) == 0 && (path.size() == r.size() || path[r.size()] == '/');
        if (!rooted) path.insert(0, r);
    }
    // `value` is used only when the flag says it is set; otherwise null is passed on and the node
    // is added without a value.
    const char *value = (in->flags & YFW_NODE_HAS_VALUE) ? in->value : nullptr;
    return im->add_path(out, path.c_str(), ns, value, nullptr, nullptr, 0, 0, svc);
}

ymap_status yfw_map_get_node_info(yfw_map_ctx ctx, const char *list_path, const char *leaf_name, const char **value) {
    Impl *im = impl(ctx);
    // Cleared before all other checks, so every failure leaves null there. A scripted answer does
    // so too, even with status 0.
    if (value) *value = nullptr;
    if (!im) return foreign("yfw_map_get_node_info");
    const char *svc = "yfw_map_get_node_info";
    auto args = [&] { return std::string(qstr(list_path) + " " + qstr(leaf_name)); };
    if (!list_path || !leaf_name || !value) {
        JOURNAL(im, svc, args(), ERR_ARG, "null argument");
        return ERR_ARG;
    }
    if (Script *s = im->script(svc, list_path, leaf_name)) {
        JOURNAL(im, svc, args(), s->status, "scripted answer");
        return s->status;
    }
    const SchemaNode *list = lists_of_path(list_path).any;
    if (!list) {
        JOURNAL(im, svc, args(), ERR_NO_ENTRY, "not a list of any model");
        return ERR_NO_ENTRY;
    }
    // Searches from the innermost position outwards, so in nested walks the nearest entry of the
    // list answers. An entry is found only if yfw_map_update_current_list_node was called for it
    // after it was pushed.
    for (auto it = im->hier.rbegin(); it != im->hier.rend(); ++it) {
        if (it->kind != 2 || it->current_list != list || !it->node || !it->node->tag || list->name != it->node->tag)
            continue;
        const yfw_datatree *l = im->entry_child(*it, leaf_name);
        // The nearest matching entry decides: if it lacks the leaf, the search stops with
        // ERR_NO_ENTRY and does not try outer entries.
        if (!l || !(l->flags & YFW_NODE_HAS_VALUE) || !l->value) {
            JOURNAL(im, svc, args(), ERR_NO_ENTRY, "the entered entry has no valued " + std::string(leaf_name));
            return ERR_NO_ENTRY;
        }
        *value = l->value;
        JOURNAL(im, svc, args(), 0, qstr(l->value));
        return 0;
    }
    JOURNAL(im, svc, args(), ERR_NO_ENTRY, "no entered entry of that list");
    return ERR_NO_ENTRY;
}

// Differs from yfw_map_stitch_list_to_list only in the flag given to xpath_resolve, which does the
// work for both.
ymap_status yfw_map_tree_xpath_operations(yfw_map_ctx ctx, yfw_xpath_op *op) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_tree_xpath_operations");
    const char *svc = "yfw_map_tree_xpath_operations";
    if (!op) {
        JOURNAL(im, svc, "null", ERR_ARG, "null record");
        return ERR_ARG;
    }
    auto args = [&] { return std::string("xpath=" + qstr(std::string(op->xpath, strnlen(op->xpath, sizeof op->xpath)).c_str())); };
    // `xpath` is a fixed array in the record and may fill it without a terminator, so its length
    // is always limited by sizeof.
    if (Script *s = im->script(svc, std::string_view(op->xpath, strnlen(op->xpath, sizeof op->xpath)))) {
        JOURNAL(im, svc, args(), s->status, "scripted answer");
        return s->status;
    }
    std::string note;
    ymap_status st = im->xpath_resolve(op, false, &note);
    JOURNAL(im, svc, args(), st, note);
    return st;
}

ymap_status yfw_map_stitch_list_to_list(yfw_map_ctx ctx, yfw_xpath_op *op) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_stitch_list_to_list");
    const char *svc = "yfw_map_stitch_list_to_list";
    if (!op) {
        JOURNAL(im, svc, "null", ERR_ARG, "null record");
        return ERR_ARG;
    }
    const std::string_view xp(op->xpath, strnlen(op->xpath, sizeof op->xpath));
    auto args = [&] { return std::string("xpath=" + qstr(std::string(xp).c_str()) +
                       " list_path=" + qstr(std::string(op->list_path, strnlen(op->list_path, sizeof op->list_path)).c_str())); };
    if (Script *s = im->script(svc, xp)) {
        JOURNAL(im, svc, args(), s->status, "scripted answer");
        return s->status;
    }
    // xpath_resolve receives `note` to explain its outcome, and the text ends up in the journal
    // entry.
    std::string note;
    ymap_status st = im->xpath_resolve(op, true, &note);
    JOURNAL(im, svc, args(), st, note);
    return st;
}

ymap_status yfw_map_auto_stitch_list_to_list(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const char *ns,
                                             const char *const *segments, uint32_t count) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_map_auto_stitch_list_to_list");
    const char *svc = "yfw_map_auto_stitch_list_to_list";
    // `out` must resolve to the root document of the output; a node further down is refused as an
    // argument error.
    if (!in || !out || !ns || !segments || !count || im->node_of(out) != im->doc) {
        JOURNAL(im, svc, node_label(in), ERR_ARG, "null argument, or out is not the output tree");
        return ERR_ARG;
    }
    std::string &path = im->scratch;
    path.clear();
    // The joining comes before the script lookup because scripts are matched on the whole path.
    // Slashes are added as in yfw_map_add_leaf_from_xpath, but no root is put in front.
    for (uint32_t i = 0; i < count; ++i) {
        if (!segments[i]) {
            JOURNAL(im, svc, node_label(in), ERR_ARG, "null segment " + std::to_string(i));
            return ERR_ARG;
        }
        if (segments[i][0] != '/') path += '/';
        path += segments[i];
    }
    auto args = [&] { return std::string(node_label(in) + " path=" + qstr(path.c_str())); };
    if (Script *s = im->script(svc, path)) {
        JOURNAL(im, svc, args(), s->status, "scripted answer");
        return s->status;
    }
    std::string note;
    ymap_status st = im->auto_stitch(in, ns, path, &note);
    JOURNAL(im, svc, args(), st, note);
    return st;
}

ymap_status yfw_add_to_output_list_ctx(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_add_to_output_list_ctx");
    const char *svc = "yfw_add_to_output_list_ctx";
    (void)out;
    if (!in) {
        JOURNAL(im, svc, "null", ERR_ARG, "null entry");
        return ERR_ARG;
    }
    // A scripted answer pushes nothing, so a later yfw_remove_from_output_list_ctx for this entry
    // finds no match and reports a walk error.
    if (Script *s = im->script(svc, in->tag ? in->tag : "")) {
        JOURNAL(im, svc, node_label(in), s->status, "scripted answer: not pushed");
        return s->status;
    }
    // Tested before anything changes, so `outctx` and `output_depth` stay in step: 255 entries fit
    // and the next one is refused.
    if (im->st.output_depth == 255) {
        im->fault(svc, "output list context deeper than 255");
        JOURNAL(im, svc, node_label(in), ERR_WALK, "depth overflow: not pushed");
        return ERR_WALK;
    }
    im->outctx.push_back({in});
    ++im->st.output_depth;
    JOURNAL(im, svc, node_label(in), 0, "depth " + std::to_string(im->st.output_depth));
    return 0;
}

ymap_status yfw_remove_from_output_list_ctx(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    Impl *im = impl(ctx);
    if (!im) return foreign("yfw_remove_from_output_list_ctx");
    const char *svc = "yfw_remove_from_output_list_ctx";
    (void)out;
    if (im->outctx.empty() || im->st.output_depth == 0) {
        im->fault(svc, "pop of " + node_label(in) + " from an empty output list context");
        JOURNAL(im, svc, node_label(in), ERR_WALK, "empty");
        return ERR_WALK;
    }
    // Removal is strictly innermost first and compares addresses. A null `in` always fails here,
    // because null entries are never pushed.
    if (im->outctx.back().in != in) {
        std::string t = "pop of " + node_label(in) + " while the innermost output list context is " +
                        node_label(im->outctx.back().in);
        im->fault(svc, t);
        JOURNAL(im, svc, node_label(in), ERR_WALK, t);
        return ERR_WALK;
    }
    im->outctx.pop_back();
    --im->st.output_depth;
    JOURNAL(im, svc, node_label(in), 0, "depth " + std::to_string(im->st.output_depth));
    return 0;
}

// ---------------------------------------------------------------------------
// Platform name resolution.
int getaddrinfo_nabek(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    // Follows the contract of getaddrinfo: 0 means success, and the list in `*res` must then be
    // released with freeaddrinfo_nabek. Other values are EAI codes.
    int rc;
    std::string note;
    if (!res) {
        rc = EAI_FAIL;
        // A null `node`, used when only a service is given, and localhost go to the system even
        // while the resolver switch is off.
        note = "null result address";
    } else if (g_system_resolver || !node || std::strcmp(node, "localhost") == 0) {
        rc = getaddrinfo(node, service, hints, res);
    } else {
        // Offline: only address literals; a host name is not looked up.
        struct addrinfo numeric {};
        // Works on a copy because `hints` is const and a flag must be added. Without hints the
        // zeroed record leaves the address family open.
        if (hints) numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        rc = getaddrinfo(node, service, &numeric, res);
        if (rc) {
            *res = nullptr;
            rc = EAI_NONAME;
            note = "host name not resolved: the system resolver is off";
        }
    }
    if (Impl *a = active_impl()) JOURNAL(a, "getaddrinfo_nabek", qstr(node), static_cast<ymap_status>(rc), note);
    return rc;
}

void freeaddrinfo_nabek(struct addrinfo *res) {
    // Null is skipped because POSIX does not define freeaddrinfo for it.
    if (res) freeaddrinfo(res);
    if (Impl *a = active_impl()) JOURNAL(a, "freeaddrinfo_nabek", {}, 0);
}

} // extern "C"

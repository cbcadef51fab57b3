// The null framework: minimal answers to every framework and platform service.
#include "yfw_null.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace yfwnull {
namespace {

// Valid only for a context that sits inside a Request, where both share one address.
Request *req(yfw_map_ctx ctx) { return reinterpret_cast<Request *>(ctx); }

// Looks at direct children only and returns the first match that has a value. The text still
// belongs to the tree.
const char *leaf_value(const yfw_datatree *n, const char *leaf) {
    if (!n || !(n->flags & YFW_NODE_HAS_SUBTREES) || !n->subtrees) return nullptr;
    for (uint32_t i = 0; i < n->subtree_count; ++i) {
        const yfw_datatree &k = n->subtrees[i];
        if (k.tag && k.value && strcmp(k.tag, leaf) == 0) return k.value;
    }
    return nullptr;
}

} // namespace

// The members start zeroed, so the frees in reset get null pointers here. The type is set once and
// reset leaves it alone.
Request::Request(uint32_t type) {
    record.type = type;
    reset();
}

Request::~Request() {
    free(state.error_tag);
    free(state.error_message);
}

// Clears chosen fields instead of the whole large state, which keeps the reset cheap inside a
// timed loop. Whatever is not listed survives into the next run, including the trace switch in
// ctx, so a field that must start fresh has to be added here. The two stacks need only their
// depths zeroed.
void Request::reset() {
    free(state.error_tag);
    free(state.error_message);
    state.error_tag = nullptr;
    state.error_message = nullptr;
    state.request_type = &record;
    state.walk_flags = 0;
    state.output_depth = 0;
    state.delete_walk = 0;
    state.subtree_walk = 0;
    state.select_flags = 0;
    state.replace_pending = 0;
    ctx.state = &state;
    ctx.list_operation = 0;
    out = yfw_datatree{};
    scratch = yfw_datatree{};
    hierarchy_depth = 0;
    itree_depth = 0;
}

RootFn find_root(const char *name) {
    const char *path = getenv("YFW_NULL_LIBYMAP");
    // RTLD_NOW resolves the library's function references at load, so a service with no definition
    // shows up here and not in the middle of a walk. The handle is never closed, which keeps the
    // returned function pointer usable.
    void *lib = dlopen(path && *path ? path : YFW_NULL_LIBYMAP_DEFAULT, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "null framework: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<RootFn>(dlsym(lib, name));
}

} // namespace yfwnull

using yfwnull::leaf_value;
using yfwnull::req;

extern "C" {

int yfw_debug_should_log(const void *, int) { return 0; }
void _pemo_dt_log_filter_adv(void *, int, int, int, int, int, uint32_t *, const char *, ...) {}
uint32_t ret_nc_yfw_trace_index_incr(void) {
    static uint32_t index;
    // Numbers start at 1, because the increment comes first.
    return ++index;
}
void _lstrace(void *, uint64_t, const char *) {}

void yfw_oc_error_path(yfw_map_ctx) {}
// The copy comes from the C heap, which matches the plain free in pemo_named_free and in Request.
char *yfw_strdup(const char *text, const char *) { return text ? strdup(text) : nullptr; }
void pemo_named_free(void *p) { free(p); }

int yfw_strncpy_s(const char *, char *dst, size_t dst_size, const char *src, size_t count) {
    if (!dst || !src || dst_size == 0) return EINVAL;
    // The limit applies to the source: "abcdef" with count 3 copies "abc" and needs a destination
    // of 4. With a size of 3 nothing is copied, the destination becomes empty and the result is
    // ERANGE.
    const size_t n = strnlen(src, count);
    if (n >= dst_size) {
        dst[0] = '\0';
        return ERANGE;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}
int yfw_strcmp_s(const char *, const char *s1, size_t s1_max, const char *s2, int *result) {
    if (!s1 || !s2 || !result || s1_max == 0) return EINVAL;
    // s1 is its first s1_max characters at most.
    size_t i = 0;
    while (i < s1_max && s1[i] && s1[i] == s2[i]) ++i;
    // Reaching the limit counts as the end of s1: "abcd" limited to 3 equals "abc". Bytes compare
    // as unsigned, so those above 127 sort after ASCII.
    const unsigned char a = i < s1_max ? static_cast<unsigned char>(s1[i]) : 0;
    *result = a - static_cast<unsigned char>(s2[i]);
    return 0;
}
int memset_s(void *s, size_t s_max, int c, size_t n) {
    if (!s) return EINVAL;
    // An oversized request still fills the s_max bytes that fit before ERANGE is returned.
    memset(s, c, n < s_max ? n : s_max);
    return n > s_max ? ERANGE : 0;
}

int yfw_map_do_these_match(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }
int yfw_map_is_request_delete(const yfw_datatree *n) {
    // The operation is read only when its flag says it is present; a null node is no delete.
    return n && (n->flags & YFW_NODE_HAS_OP) && (n->operation == YFW_OP_DELETE || n->operation == YFW_OP_REMOVE);
}
int yfw_map_is_request_add(yfw_map_ctx ctx, const yfw_datatree *in, const yfw_datatree *) {
    const uint32_t t = req(ctx)->record.type;
    // Everything that is neither one of the two read types nor a delete counts as an add, a null
    // input node included.
    return t != YFW_REQ_READ_CONFIG && t != YFW_REQ_READ_ALL && !yfw_map_is_request_delete(in);
}
ymap_status yfw_map_add_to_node_hierarchy(yfw_map_ctx ctx, const yfw_datatree *node, int) {
    yfwnull::Request *r = req(ctx);
    if (r->hierarchy_depth < yfwnull::kMaxDepth) r->hierarchy[r->hierarchy_depth++] = node;
    return 0;
}
ymap_status yfw_map_remove_from_node_hierarchy(yfw_map_ctx ctx, const yfw_datatree *) {
    yfwnull::Request *r = req(ctx);
    // Drops the top entry whatever node is passed, so calls must pair with the adds in reverse
    // order. At depth 0 nothing happens, which keeps the unsigned count from wrapping.
    if (r->hierarchy_depth) --r->hierarchy_depth;
    return 0;
}
ymap_status yfw_map_update_current_list_node(yfw_map_ctx, const char *) { return 0; }
ymap_status yfw_map_check_oc_leafref(yfw_map_ctx, const char *, const char *, const char *, const yfw_datatree *) {
    return 0;
}

ymap_status yfw_map_util_itree_stack_push(yfw_map_ctx ctx, yfw_datatree *subtrees, uint32_t count, yfw_itree_cb cb) {
    yfwnull::Request *r = req(ctx);
    if (r->itree_depth < yfwnull::kMaxDepth) r->itree[r->itree_depth++] = {subtrees, count, cb};
    return 0;
}
ymap_status yfw_map_util_itree_stack_pop(yfw_map_ctx ctx) {
    yfwnull::Request *r = req(ctx);
    if (r->itree_depth) --r->itree_depth;
    return 0;
}
uint32_t yfw_map_util_itree_stack_size(yfw_map_ctx ctx) { return req(ctx)->itree_depth; }
ymap_status yfw_map_util_itree_stack_peak(yfw_map_ctx ctx, yfw_itree_entry *top) {
    const yfwnull::Request *r = req(ctx);
    *top = r->itree_depth ? r->itree[r->itree_depth - 1] : yfw_itree_entry{};
    return 0;
}

ymap_status yfw_map_datatree_add_path_flagged(yfw_map_ctx ctx, yfw_datatree *, const char *, const char *,
                                              const char *, const yfw_datatree *, yfw_datatree **created, uint32_t,
                                              uint32_t) {
    // Hands out a real record for the caller to write to without allocating. Successive creations
    // share it, so its contents mean nothing afterwards.
    if (created) *created = &req(ctx)->scratch;
    return 0;
}
ymap_status yfw_map_add_leaf_from_xpath(yfw_map_ctx, const yfw_datatree *, yfw_datatree *, const char *, const char *,
                                        const char *const *, uint32_t) {
    return 0;
}
// The named leaf of the innermost entered node that has it.
ymap_status yfw_map_get_node_info(yfw_map_ctx ctx, const char *, const char *leaf_name, const char **value) {
    const yfwnull::Request *r = req(ctx);
    *value = "key";
    // Testing before decrementing lets an unsigned index run down to 0: depth 2 visits 1, then 0.
    // If no node has the leaf, the fixed text set above stands and the status is still 0.
    for (uint32_t i = r->hierarchy_depth; i-- > 0;)
        if (const char *v = leaf_value(r->hierarchy[i], leaf_name)) {
            *value = v;
            break;
        }
    return 0;
}
ymap_status yfw_map_tree_xpath_operations(yfw_map_ctx ctx, yfw_xpath_op *op) {
    op->result = &req(ctx)->scratch;
    return 0;
}
ymap_status yfw_map_stitch_list_to_list(yfw_map_ctx ctx, yfw_xpath_op *op) {
    op->result = &req(ctx)->scratch;
    return 0;
}
ymap_status yfw_map_auto_stitch_list_to_list(yfw_map_ctx, const yfw_datatree *, yfw_datatree *, const char *,
                                             const char *const *, uint32_t) {
    return 0;
}
ymap_status yfw_add_to_output_list_ctx(yfw_map_ctx ctx, const yfw_datatree *, yfw_datatree *) {
    // Only the depth is tracked; the nodes are not kept. It holds at 255 here and at 0 in the
    // matching removal.
    if (ctx->state->output_depth < 255) ++ctx->state->output_depth;
    return 0;
}
ymap_status yfw_remove_from_output_list_ctx(yfw_map_ctx ctx, const yfw_datatree *, yfw_datatree *) {
    if (ctx->state->output_depth) --ctx->state->output_depth;
    return 0;
}

int getaddrinfo_nabek(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    // Goes to the system resolver, whose list the caller releases through freeaddrinfo_nabek. With
    // nowhere to put a result it fails without resolving.
    return res ? getaddrinfo(node, service, hints, res) : EAI_FAIL;
}
void freeaddrinfo_nabek(struct addrinfo *res) {
    if (res) freeaddrinfo(res);
}

} // extern "C"

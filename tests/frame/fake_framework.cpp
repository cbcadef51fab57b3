/*
 * Stands in for the framework services that the converters call: each call records its arguments
 * or counts itself in the global w, and gives a canned or simple answer. A test calls reset(),
 * sets debug_on or add_status, runs a converter, then checks w. Strings handed out by yfw_strdup
 * come back through pemo_named_free, so live_strings tells how many are still held.
 */
#include "fake_framework.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace fake {
World w;
void reset() { w = World{}; }
Request::~Request() {
    // The null checks matter: pemo_named_free lowers live_strings even for a null pointer, which
    // would spoil the count.
    if (state.error_tag) pemo_named_free(state.error_tag);
    if (state.error_message) pemo_named_free(state.error_message);
}
yfw_datatree leaf(const char *tag, const char *value, int op) {
    yfw_datatree n{};
    n.tag = tag;
    n.value = value;
    n.ns = YMAP_NS_OPENCONFIG;
    if (value) n.flags |= YFW_NODE_HAS_VALUE;
    // Operation 0 is a real operation and sets the flag; only a negative op, the default, leaves
    // the node without one.
    if (op >= 0) {
        n.operation = (uint32_t)op;
        n.flags |= YFW_NODE_HAS_OP;
    }
    return n;
}
} // namespace fake

using fake::w;

extern "C" {
int yfw_debug_should_log(const void *dbg, int level) {
    w.dbgs.push_back(dbg);
    w.levels.push_back(level);
    return w.debug_on;
}
void _pemo_dt_log_filter_adv(void *handle, int, int, int, int, int, uint32_t *slot, const char *fmt, ...) {
    w.filter.emplace_back(fmt);
    w.slots.push_back(slot);
    w.handles.push_back(handle);
    va_list ap;
    va_start(ap, fmt);
    // Reads the first variadic argument as a pointer, so every format must be followed by one.
    w.contexts.push_back(va_arg(ap, void *));
    va_end(ap);
}
uint32_t ret_nc_yfw_trace_index_incr(void) { return ++w.index_calls; }
void _lstrace(void *buf, uint64_t mask, const char *text) {
    w.lstrace.emplace_back(text);
    w.lstrace_bufs.push_back(buf);
    w.masks.push_back(mask);
}
void yfw_oc_error_path(yfw_map_ctx) { ++w.error_paths; }
char *yfw_strdup(const char *text, const char *) {
    ++w.live_strings;
    return strdup(text);
}
void pemo_named_free(void *p) {
    --w.live_strings;
    free(p);
}
int yfw_strcmp_s(const char *, const char *s1, size_t s1_max, const char *s2, int *result) {
    if (!s1 || !s2 || !result) return -1;
    // With s1 "ab" and s2 "abc", n is 2, the prefixes match and s2[2] is 'c', so the result is 1.
    // Checking s2[n] is what tells a prefix from an equal string.
    size_t n = strnlen(s1, s1_max);
    *result = (strncmp(s1, s2, n) != 0 || s2[n] != '\0') ? 1 : 0;
    return 0;
}
int yfw_map_do_these_match(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }
int yfw_map_is_request_delete(const yfw_datatree *n) {
    return n && (n->flags & YFW_NODE_HAS_OP) && (n->operation == YFW_OP_DELETE || n->operation == YFW_OP_REMOVE);
}
ymap_status yfw_map_datatree_add_path_flagged(yfw_map_ctx, yfw_datatree *, const char *path, const char *ns,
                                              const char *value, const yfw_datatree *op_node, yfw_datatree **,
                                              uint32_t list_flag, uint32_t) {
    w.adds.push_back({path, ns, value != nullptr, value ? value : "", op_node, list_flag});
    return w.add_status;
}
}

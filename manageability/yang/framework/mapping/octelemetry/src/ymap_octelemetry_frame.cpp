// Conventions shared by every entry point: assertion, error-tag report, value getter, children.
#include "ymap_octelemetry_frame.h"

#include <stdio.h>
#include <errno.h>
#include <stdlib.h>

namespace ymap {

// The flush comes before abort, which need not write out buffered output itself.
void assert_fail(const char *expr, const char *file, int line, const char *func) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    fflush(stderr);
    abort();
}

// Without a context or state this does nothing. The old tag is freed before the copy is made, so
// tag must not point into the stored one.
void store_error_tag(yfw_map_ctx ctx, const char *tag) {
    yfw_map_state *st = ctx ? ctx->state : nullptr;
    if (!st) return;
    if (st->error_tag) {
        pemo_named_free(st->error_tag);
        st->error_tag = nullptr;
    }
    st->error_tag = yfw_strdup(tag, YMAP_OWNER);
}

void report_error_tag(yfw_map_ctx ctx, const char *tag) {
    store_error_tag(ctx, tag);
    yfw_oc_error_path(ctx);
}

// The text must not be null. "30s" gives 30 and text without digits gives 0, both accepted; "-5"
// fails and leaves *n untouched.
bool parse_interval(const char *text, int64_t *n) {
    // strtol does not clear errno on success, so a stale ERANGE would reject a good number.
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v < 0) return false;
    *n = v;
    return true;
}

const char *node_value(const yfw_datatree *node) { return node ? node->value : nullptr; }

bool take_subtrees(yfw_map_ctx ctx, uint32_t *slot, const char *fn, const yfw_datatree *node, yfw_datatree **kids,
                   uint32_t *count) {
    *kids = nullptr;
    *count = 0;
    if (!(node->flags & YFW_NODE_HAS_SUBTREES)) return true;
    // A null array with a count of zero passes as no children.
    if (!node->subtrees && node->subtree_count) {
        YMAP_ERROR_AT(ctx, slot, fn, "Failed to get subtrees!");
        return false;
    }
    *kids = node->subtrees;
    *count = node->subtree_count;
    return true;
}

} // namespace ymap

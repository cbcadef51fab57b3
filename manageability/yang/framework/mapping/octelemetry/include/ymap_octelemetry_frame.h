/* Conventions shared by every entry point of the library: the context
 * assertion, the two-sink trace and error records, the entry contract,
 * the error-tag report and small request and request-tree helpers. Internal
 * to the library. */
#ifndef YMAP_OCTELEMETRY_FRAME_H
#define YMAP_OCTELEMETRY_FRAME_H

#include <stdio.h>

#include "ymap_octelemetry.h"

#define YMAP_LSTRACE_MASK 0x10101000000ULL
#define YMAP_LSTRACE_BUF 250
#define YMAP_SLOT_INIT 0xFFFFFFFFu
#define YMAP_OWNER "YFW MAP"

/* The text of a macro's expansion, e.g. the exported name a name macro stamps. */
#define YMAP_STR_(x) #x
#define YMAP_STR(x) YMAP_STR_(x)

namespace ymap {

/* Reports a broken caller contract the way assert does, in every build type. */
[[noreturn]] void assert_fail(const char *expr, const char *file, int line, const char *func);

/* Filter slots for the emitting sites of one generated entry point. */
template <unsigned N>
struct SiteSlots {
    uint32_t v[N];
    constexpr SiteSlots() : v{} {
        for (auto &s : v) s = YMAP_SLOT_INIT;
    }
    uint32_t *operator[](unsigned i) { return &v[i]; }
};

/* Release the stored error tag and keep a copy of tag instead (no error path call). */
void store_error_tag(yfw_map_ctx ctx, const char *tag);
/* The error-tag report: store the tag, then record the error position. */
void report_error_tag(yfw_map_ctx ctx, const char *tag);
/* Heartbeat number as strtol reads it; false when negative or out of range. */
bool parse_interval(const char *text, int64_t *n);
/* The value getter of the family-routed tables. */
const char *node_value(const yfw_datatree *node);
/* The children a node announces, in *kids and *count (none without the subtree
 * flag); false, after the "Failed to get subtrees!" error at slot, when it
 * announces children that are not there. */
bool take_subtrees(yfw_map_ctx ctx, uint32_t *slot, const char *fn, const yfw_datatree *node, yfw_datatree **kids,
                   uint32_t *count);

inline uint32_t request_type(yfw_map_ctx ctx) {
    const yfw_map_state *st = ctx->state;
    return (st && st->request_type) ? st->request_type->type : 0xFFFFFFFFu;
}
inline bool is_read_request(yfw_map_ctx ctx) {
    uint32_t t = request_type(ctx);
    return t == YFW_REQ_READ_CONFIG || t == YFW_REQ_READ_ALL;
}
inline bool is_read_all(yfw_map_ctx ctx) { return request_type(ctx) == YFW_REQ_READ_ALL; }
/* Edit requests in which every list entry must name its keys, with values. */
inline bool is_strict_edit(yfw_map_ctx ctx) {
    uint32_t t = request_type(ctx);
    return t == 1 || t == 8 || t == 15;
}
inline const char *or_null_text(const char *s, const char *alt) { return s ? s : alt; }
/* Marks a request leaf as a key of its list entry, for the framework. */
inline void mark_key(yfw_datatree *leaf) {
    leaf->is_key = 1;
    leaf->flags |= YFW_NODE_KEY_USED;
}

} // namespace ymap

#define YMAP_ASSERT_CTX(ctx) \
    ((ctx) ? (void)0 : ::ymap::assert_fail("((void *)0) != ctx", __FILE__, __LINE__, __func__))

/* One record to both sinks. The filter sink gets format and arguments unformatted;
 * the lightweight trace is formatted on this stack only when it is switched on. */
#define YMAP_RECORD_(ctx, slot, fn, level, pfx, handle, fmt, ...)                                                   \
    do {                                                                                                            \
        yfw_map_ctx ymap_rc_ = (ctx);                                                                               \
        if (yfw_debug_should_log(&ymap_rc_->dbg, (level)))                                                          \
            _pemo_dt_log_filter_adv(ymap_rc_->handle, 0, 0, 0, 0, 0, (slot), pfx ": YFW: ctx=%p," fmt,              \
                                    (void *)ymap_rc_ __VA_OPT__(, ) __VA_ARGS__);                                   \
        if (ymap_rc_->lstrace_on) {                                                                                 \
            char ymap_rb_[YMAP_LSTRACE_BUF];                                                                        \
            snprintf(ymap_rb_, sizeof ymap_rb_, "#%u: " pfx ": %s:%d ctx=%p," fmt, ret_nc_yfw_trace_index_incr(),   \
                     (fn), __LINE__, (void *)ymap_rc_ __VA_OPT__(, ) __VA_ARGS__);                                  \
            _lstrace(ymap_rc_->lstrace_buf, YMAP_LSTRACE_MASK, ymap_rb_);                                           \
        }                                                                                                           \
    } while (0)

/* Records of a generated entry point: the caller names the slot and the exported name. */
#define YMAP_TRACE_AT(ctx, slot, fn, fmt, ...) YMAP_RECORD_(ctx, slot, fn, 3, "TRC", trc_log, fmt __VA_OPT__(, ) __VA_ARGS__)
#define YMAP_ERROR_AT(ctx, slot, fn, fmt, ...) YMAP_RECORD_(ctx, slot, fn, 0, "ERR", err_log, fmt __VA_OPT__(, ) __VA_ARGS__)

/* Records of a hand-written entry point: each use is its own site with its own slot. */
#define YMAP_TRACE(ctx, fmt, ...)                                                                  \
    do {                                                                                           \
        static uint32_t ymap_slot_ = YMAP_SLOT_INIT;                                               \
        YMAP_TRACE_AT(ctx, &ymap_slot_, __func__, fmt __VA_OPT__(, ) __VA_ARGS__);                 \
    } while (0)
#define YMAP_ERROR(ctx, fmt, ...)                                                                  \
    do {                                                                                           \
        static uint32_t ymap_slot_ = YMAP_SLOT_INIT;                                               \
        YMAP_ERROR_AT(ctx, &ymap_slot_, __func__, fmt __VA_OPT__(, ) __VA_ARGS__);                 \
    } while (0)

/* The null-argument step of the entry contract (after the assertion and "Start"). */
#define YMAP_CHECK_ARGS_AT(ctx, slot, fn, in, out)                                                 \
    do {                                                                                           \
        if (!(in) || !(out)) {                                                                     \
            YMAP_ERROR_AT(ctx, slot, fn, "Invalid arguments passed!");                             \
            yfw_oc_error_path(ctx);                                                                \
            return YMAP_ERR_INVALID;                                                               \
        }                                                                                          \
    } while (0)
#define YMAP_CHECK_ARGS(ctx, in, out)                                                              \
    do {                                                                                           \
        static uint32_t ymap_slot_ = YMAP_SLOT_INIT;                                               \
        YMAP_CHECK_ARGS_AT(ctx, &ymap_slot_, __func__, in, out);                                   \
    } while (0)

/* The whole entry contract of a generated entry point: its Start and
 * null-argument sites and its exported name. */
#define YMAP_ENTRY_AT(ctx, start_slot, invalid_slot, fn, in, out)                                  \
    YMAP_ASSERT_CTX(ctx);                                                                          \
    YMAP_TRACE_AT(ctx, start_slot, fn, "Start");                                                   \
    YMAP_CHECK_ARGS_AT(ctx, invalid_slot, fn, in, out)

/* The whole entry contract of a hand-written entry point. */
#define YMAP_ENTRY(ctx, in, out)                                                                   \
    YMAP_ASSERT_CTX(ctx);                                                                          \
    YMAP_TRACE(ctx, "Start");                                                                      \
    YMAP_CHECK_ARGS(ctx, in, out)

/* A converter that hands the leaf's own value text across unchanged (the caller
 * guarantees in). Used inside an extern "C" block. */
#define YMAP_COPYING_CONVERTER(fn)                                                                 \
    YMAP_EXPORT const char *fn(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *) {          \
        YMAP_ASSERT_CTX(ctx);                                                                      \
        YMAP_TRACE(ctx, "Start");                                                                  \
        YMAP_TRACE(ctx, "End");                                                                    \
        return in->value;                                                                          \
    }

#endif /* YMAP_OCTELEMETRY_FRAME_H */

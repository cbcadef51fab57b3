// Parsers of the native operational model: the parser engine shared with the
// dynamic-subscription walk, the operational tables, and the stamped parsers
// and augment handlers.
#include "ymap_octelemetry_oper_walk.h"

namespace ymap::opwalk {
namespace {

struct Walk {
    const Model &m;
    uint8_t id;
    const char *name;
    ParserSlots &slots;
    yfw_map_ctx ctx;
};

#define TRC(w, site, fmt, ...) YMAP_TRACE_AT((w).ctx, (w).slots[site], (w).name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ERR(w, site, fmt, ...) YMAP_ERROR_AT((w).ctx, (w).slots[site], (w).name, fmt __VA_OPT__(, ) __VA_ARGS__)

ymap_status finish(const Walk &w, ymap_status st) {
    TRC(w, P_END, "End");
    return st;
}

const Dispatch &dispatch_row(const Model &m, uint8_t id) {
    for (const Dispatch &d : m.dispatch)
        if (d.parser == id) return d;
    __builtin_unreachable(); // tables_complete holds for every model
}

const ListPath &list_row(const Model &m, uint8_t id) {
    for (const ListPath &l : m.lists)
        if (l.entry == id) return l;
    __builtin_unreachable(); // tables_complete holds for every model
}

// The children of a node; false when it announces children that are not there.
bool children(const Walk &w, const yfw_datatree *in, yfw_datatree **kids, uint32_t *count) {
    return take_subtrees(w.ctx, w.slots[P_NO_SUBTREES], w.name, in, kids, count);
}

void report_unsupported(const Walk &w, Unsupported style, const char *tag) {
    switch (style) {
    case Unsupported::Plain: TRC(w, P_UNSUP_PLAIN, "Unsupported tag. Ignoring."); break;
    case Unsupported::Angle: TRC(w, P_UNSUP_ANGLE, "Unsupported tag <%s>. Ignoring.", tag); break;
    case Unsupported::Backquote: TRC(w, P_UNSUP_BACKQUOTE, "Unsupported tag `%s`. Ignoring.", tag); break;
    }
}

// Children in input order, each to the first supported name it matches (only
// in a read of all data), to the unsupported-tag record when it is of the
// model's own namespace, else to this node's augment handler.
ymap_status dispatch(const Walk &w, yfw_datatree *kids, uint32_t count, yfw_datatree *out) {
    const Dispatch &d = dispatch_row(w.m, w.id);
    const bool read_all = is_read_all(w.ctx);
    ymap_status st = 0;
    for (uint32_t i = 0; i < count && st == 0; ++i) {
        yfw_datatree *child = &kids[i];
        if (!child->tag) {
            ERR(w, P_NO_TAG, "Tag name is not available!");
            return YMAP_ERR_NO_SUBTREE;
        }
        uint8_t match = k_none;
        for (uint8_t c : d.children) {
            if (!read_all) break;     // no child is supported outside a read of all data
            if (c == 0) break;        // the root is nobody's child: 0 ends the row
            if (yfw_map_do_these_match(child->tag, w.m.nodes[c].tag)) {
                match = c;
                break;
            }
        }
        if (match != k_none) {
            const Node &n = w.m.nodes[match];
            if (n.kind == Kind::KEY_LEAF) mark_key(child);
            st = n.parser(w.ctx, child, out);
            // A skipped list entry drops only itself.
            if (st == YMAP_STATUS_SKIP && n.kind == Kind::LIST && match != w.m.skip_passes) st = 0;
        } else if (child->ns && yfw_map_do_these_match(child->ns, w.m.ns)) {
            report_unsupported(w, d.unsupported, child->tag);
            st = 0;
        } else {
            st = w.m.nodes[w.id].augment(w.ctx, child, out);
        }
    }
    return st;
}

ymap_status parse_container(const Walk &w, const yfw_datatree *in, yfw_datatree *out) {
    yfw_datatree *kids;
    uint32_t count;
    if (!children(w, in, &kids, &count)) return finish(w, YMAP_ERR_NO_SUBTREE);
    (void)yfw_map_add_to_node_hierarchy(w.ctx, in, 1);
    ymap_status st = w.m.nodes[w.id].cont_handler(w.ctx, in, count, out);
    if (count && st == 0) st = dispatch(w, kids, count, out);
    (void)yfw_map_remove_from_node_hierarchy(w.ctx, in);
    return finish(w, st);
}

ymap_status parse_entry(const Walk &w, const yfw_datatree *in, yfw_datatree *out) {
    const ListPath &lp = list_row(w.m, w.id);
    yfw_datatree *kids;
    uint32_t count;
    if (!children(w, in, &kids, &count)) return finish(w, YMAP_ERR_NO_SUBTREE);
    if (!count) ERR(w, P_NO_KEYS, "No keys specified with a list node.");
    (void)yfw_map_add_to_node_hierarchy(w.ctx, in, 2);
    ymap_status st = yfw_map_update_current_list_node(w.ctx, lp.path);
    if (st == 0 && count && lp.key)
        for (uint32_t i = 0; i < count; ++i)
            if (kids[i].tag && yfw_map_do_these_match(kids[i].tag, lp.key)) mark_key(&kids[i]);
    if (st == 0) {
        st = w.m.nodes[w.id].handler(w.ctx, in, out);
        if (st == YMAP_STATUS_SKIP) {
            (void)yfw_map_remove_from_node_hierarchy(w.ctx, in);
            return finish(w, st);
        }
    }
    const yfw_map_state *ms = w.ctx->state;
    const uint8_t before = ms ? ms->output_depth : 0;
    (void)yfw_add_to_output_list_ctx(w.ctx, in, out);
    const uint8_t after = ms ? ms->output_depth : 0;
    if (count && st == 0) st = dispatch(w, kids, count, out);
    (void)yfw_map_remove_from_node_hierarchy(w.ctx, in);
    if (before < after) (void)yfw_remove_from_output_list_ctx(w.ctx, in, out);
    return finish(w, st);
}

ymap_status parse_leaf(const Walk &w, const yfw_datatree *in, yfw_datatree *out) {
    if ((in->flags & YFW_NODE_ERROR) && in->node_status == YFW_NODE_STATUS_XPATH_ERROR) {
        TRC(w, P_ERROR_NODE, "got xpath error node ");
        if (w.ctx->state) w.ctx->state->walk_flags |= YFW_WALK_ERROR_NODE;
    }
    return finish(w, w.m.nodes[w.id].handler(w.ctx, in, out));
}

} // namespace

ymap_status parse(const Model &m, uint8_t id, const char *name, ParserSlots &slots, yfw_map_ctx ctx,
                  const yfw_datatree *in, yfw_datatree *out) {
    const Walk w{m, id, name, slots, ctx};
    TRC(w, P_START, "Start");
    YMAP_CHECK_ARGS_AT(ctx, slots[P_INVALID], name, in, out);
    switch (m.nodes[id].kind) {
    case Kind::CONTAINER: return parse_container(w, in, out);
    case Kind::LIST: return parse_entry(w, in, out);
    case Kind::LEAF:
    case Kind::KEY_LEAF: break;
    }
    return parse_leaf(w, in, out);
}

#undef TRC
#undef ERR

} // namespace ymap::opwalk

// ---------------------------------------------------------------------------
// The operational tables.

using namespace ymap::opwalk;
using namespace ymap::opwalk::oper;

// The internal parsers, declared here because nothing outside this file names them.
#define OPER_DECL_PARSER_EXPORT(s)
#define OPER_DECL_PARSER_HIDDEN(s) ymap_status YMAP_OPER_PARSER(s)(yfw_map_ctx, const yfw_datatree *, yfw_datatree *);
#define OPER_DECL_INTERNAL(kind, id, tag, s, parser, handler) OPER_DECL_PARSER_##parser(s)
extern "C" {
YMAP_OPER_NODES(OPER_DECL_INTERNAL)
}

namespace {

// The native tree: one row per node of the node list.
#define OPER_NODE_ROW(kind, id, tag, s, parser, handler)                                                    \
    {Kind::kind, tag, YMAP_OPER_PARSER(s), YMAP_OPWALK_CONT_FN_##kind(YMAP_OPER_HANDLER_##kind(s)),        \
     YMAP_OPWALK_NODE_FN_##kind(YMAP_OPER_HANDLER_##kind(s)), YMAP_OPWALK_AUG_FN_##kind(YMAP_OPER_AUGMENT(s))},
constexpr Node k_oper_nodes[] = {YMAP_OPER_NODES(OPER_NODE_ROW)};
static_assert(std::size(k_oper_nodes) == oper::Count);

// Supported children per dispatching parser, in test order.
constexpr Dispatch k_oper_dispatch[] = {
    {Root, Unsupported::Plain, {Subscriptions}},
    {Subscriptions, Unsupported::Plain, {SubscriptionEntry}},
    // The key leaf subscription-id is not dispatched and falls to the unsupported-tag record.
    {SubscriptionEntry, Unsupported::Angle, {Subscription}},
    {Subscription, Unsupported::Plain, {SourceQosMarking, SensorProfile, DestinationGrp}},
    {SensorProfile, Unsupported::Plain, {SensorGroup, SampleInterval, HeartbeatInterval}},
    {SensorGroup, Unsupported::Plain, {SensorPath}},
    {SensorPath, Unsupported::Plain, {Path}},
    {DestinationGrp, Unsupported::Plain, {Destination}},
    {Destination, Unsupported::Plain, {DestIpAddress, Encoding, Transport}},
    {DestIpAddress, Unsupported::Plain, {Ipv4Address, Ipv6Address}},
};

// Current-list paths of the list entries and the one key mark.
constexpr ListPath k_oper_lists[] = {
    {SubscriptionEntry, "/telemetry-model-driven/subscriptions/subscription", "subscription-id"},
    {SensorProfile, "/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile", nullptr},
    {SensorPath, "/telemetry-model-driven/subscriptions/subscription/subscription/sensor-profile/sensor-group/sensor-path",
     nullptr},
    {DestinationGrp, "/telemetry-model-driven/subscriptions/subscription/subscription/destination-grp", nullptr},
    {Destination, "/telemetry-model-driven/subscriptions/subscription/subscription/destination-grp/destination", nullptr},
};

// A skipped destination ends the walk of its destination group, whose own
// parent then absorbs the skip.
constexpr Model k_oper{YMAP_NS_NATIVE_OPER, k_oper_nodes, k_oper_dispatch, k_oper_lists, Destination};
static_assert(tables_complete(k_oper));

// Augment handlers accept a foreign node and map nothing.
constexpr Handler k_oper_augment{0, Tpl::NoopContainer, End::Yes};

} // namespace

#define OPER_PARSER_DEF(kind, id, tag, s, parser, handler)                                                   \
    extern "C" YMAP_OPWALK_LINK_##parser ymap_status YMAP_OPER_PARSER(s)(yfw_map_ctx ctx, const yfw_datatree *in, \
                                                                           yfw_datatree *out) {               \
        YMAP_ASSERT_CTX(ctx);                                                                                \
        static ParserSlots slots;                                                                            \
        return parse(k_oper, id, __func__, slots, ctx, in, out);                                            \
    }
YMAP_OPER_NODES(OPER_PARSER_DEF)

#define OPER_AUGMENT_DEF_CONTAINER(s)                                                                        \
    extern "C" YMAP_EXPORT_WEAK ymap_status YMAP_OPER_AUGMENT(s)(yfw_map_ctx ctx, const yfw_datatree *in,    \
                                                                 yfw_datatree *out) {                        \
        YMAP_ASSERT_CTX(ctx);                                                                                \
        static HandlerSlots slots;                                                                           \
        return handle(k_oper_augment, __func__, slots, ctx, in, 0, out);                                     \
    }
#define OPER_AUGMENT_DEF_LIST(s) OPER_AUGMENT_DEF_CONTAINER(s)
#define OPER_AUGMENT_DEF_LEAF(s)
#define OPER_AUGMENT_DEF(kind, id, tag, s, parser, handler) OPER_AUGMENT_DEF_##kind(s)
YMAP_OPER_NODES(OPER_AUGMENT_DEF)

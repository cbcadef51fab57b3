/* The walk of the two operational models towards OpenConfig state: one parser
 * engine and one handler engine, driven by per-model tables. The operational
 * and the dynamic-subscription walk differ only in their tables and in the
 * few policy points carried by Model. Internal to the library. */
#ifndef YMAP_OCTELEMETRY_OPER_WALK_H
#define YMAP_OCTELEMETRY_OPER_WALK_H

#include <span>

#include "ymap_octelemetry_frame.h"
#include "ymap_octelemetry_kelpa_nabek_private_oc_telemetry_oper.h"
#include "ymap_octelemetry_kelpa_nabek_telemetry_model_driven_oper.h"

namespace ymap::opwalk {

/* Node ids of the two trees, in the order of their node lists. */
#define YMAP_OPWALK_ID(kind, id, ...) id,
namespace oper { enum Id : uint8_t { YMAP_OPER_NODES(YMAP_OPWALK_ID) Count }; }
namespace priv { enum Id : uint8_t { YMAP_PRIV_NODES(YMAP_OPWALK_ID) Count }; }
#undef YMAP_OPWALK_ID
constexpr uint8_t k_none = 0xFF;

enum class Kind : uint8_t { CONTAINER, LIST, LEAF, KEY_LEAF };

/* Record for a child in the model's own namespace that has no parser here. */
enum class Unsupported : uint8_t {
    Plain,     /* "Unsupported tag. Ignoring." */
    Angle,     /* "Unsupported tag <%s>. Ignoring." */
    Backquote, /* "Unsupported tag `%s`. Ignoring." */
};

struct Node {
    Kind kind;
    const char *tag;
    ymap_node_fn parser;
    ymap_cont_fn cont_handler; /* containers */
    ymap_node_fn handler;      /* list entries and leaves */
    ymap_node_fn augment;      /* containers and list entries */
};

/* The children a parser dispatches, in test order (id 0, the root, ends the row). */
struct Dispatch {
    uint8_t parser;
    Unsupported unsupported;
    uint8_t children[8];
};

/* The current-list path of a list entry and the key leaf it marks. */
struct ListPath {
    uint8_t entry;
    const char *path;
    const char *key; /* nullptr: keyless list */
};

struct Model {
    const char *ns; /* the model's own namespace */
    std::span<const Node> nodes;
    std::span<const Dispatch> dispatch;
    std::span<const ListPath> lists;
    /* A list entry whose skip its parent entry does not absorb but passes on
     * (k_none: every parent absorbs the skip of its list entries). */
    uint8_t skip_passes;
};

/* Emitting sites of a parser; every parser has its own slot block. */
enum ParserSite : unsigned {
    P_START,
    P_INVALID,
    P_NO_SUBTREES,
    P_NO_KEYS,
    P_NO_TAG,
    P_UNSUP_PLAIN,
    P_UNSUP_ANGLE,
    P_UNSUP_BACKQUOTE,
    P_ERROR_NODE,
    P_END,
    P_SITES
};
using ParserSlots = SiteSlots<P_SITES>;

/* The parser of node id (container, list entry or leaf), after the context assertion. */
ymap_status parse(const Model &m, uint8_t id, const char *name, ParserSlots &slots, yfw_map_ctx ctx,
                  const yfw_datatree *in, yfw_datatree *out);

/* Handler templates. */
enum class Tpl : uint8_t {
    NoopContainer,   /* "Start", argument check, 0 */
    NoopList,        /* no "Start", no argument check, 0 */
    MappedContainer, /* empty output container when the node has no children */
    ListEntry,       /* output list entry; the input is the operation node when it is being deleted */
    FilteredEntry,   /* the configured-subscription filter decides */
    StitchedEntry,   /* the framework stitches the entry named by the segments */
    LeafCopy,        /* the leaf's value (into a second path as well when one is given) */
    LeafConvert,     /* the converter's result */
    Heartbeat,       /* the heartbeat converter's own leaves, then the leaf in seconds */
};
enum class End : bool { No, Yes };

struct Handler {
    uint8_t node;
    Tpl tpl;
    End end; /* trace "End" before returning */
    const char *path = nullptr;
    const char *path2 = nullptr;
    ymap_text_fn convert = nullptr;
    std::span<const char *const> segments = {};
};

enum HandlerSite : unsigned { H_START, H_INVALID, H_NO_SUBTREES, H_NO_MAPPING, H_END, H_SITES };
using HandlerSlots = SiteSlots<H_SITES>;

/* A node handler (or an operational augment handler), after the context assertion;
 * count is the container handlers' subtree count, 0 for the others. */
ymap_status handle(const Handler &h, const char *name, HandlerSlots &slots, yfw_map_ctx ctx, const yfw_datatree *in,
                   unsigned int count, yfw_datatree *out);

/* Every container and list entry has its dispatch row, every list entry its list path. */
constexpr bool tables_complete(const Model &m) {
    for (size_t id = 0; id < m.nodes.size(); ++id) {
        const Kind k = m.nodes[id].kind;
        bool dispatch = false, list = false;
        for (const Dispatch &d : m.dispatch) dispatch = dispatch || d.parser == id;
        for (const ListPath &l : m.lists) list = list || l.entry == id;
        if ((k == Kind::CONTAINER || k == Kind::LIST) != dispatch || (k == Kind::LIST) != list) return false;
    }
    return true;
}

/* Rows of a table indexed by node id must stand in node order. */
template <class Row, size_t N>
constexpr bool rows_in_node_order(const Row (&rows)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (rows[i].node != i) return false;
    return true;
}

} // namespace ymap::opwalk

/* Table columns of a node row by kind: the container handler, the list or leaf
 * handler, and the augment handler (containers and list entries only). */
#define YMAP_OPWALK_CONT_FN_CONTAINER(f) f
#define YMAP_OPWALK_CONT_FN_LIST(f) nullptr
#define YMAP_OPWALK_CONT_FN_LEAF(f) nullptr
#define YMAP_OPWALK_CONT_FN_KEY_LEAF(f) nullptr
#define YMAP_OPWALK_NODE_FN_CONTAINER(f) nullptr
#define YMAP_OPWALK_NODE_FN_LIST(f) f
#define YMAP_OPWALK_NODE_FN_LEAF(f) f
#define YMAP_OPWALK_NODE_FN_KEY_LEAF(f) f
#define YMAP_OPWALK_AUG_FN_CONTAINER(f) f
#define YMAP_OPWALK_AUG_FN_LIST(f) f
#define YMAP_OPWALK_AUG_FN_LEAF(f) nullptr
#define YMAP_OPWALK_AUG_FN_KEY_LEAF(f) nullptr

/* Visibility of a stamped definition. */
#define YMAP_OPWALK_LINK_EXPORT YMAP_EXPORT
#define YMAP_OPWALK_LINK_WEAK YMAP_EXPORT_WEAK
#define YMAP_OPWALK_LINK_HIDDEN

#endif /* YMAP_OCTELEMETRY_OPER_WALK_H */

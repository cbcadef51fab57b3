// Parsers of the native configuration tree (to OpenConfig): the tree the walk
// knows, the list entries with their keys, and one engine per parser kind. The
// exported names are stamped from the node list of the model header.
#include <iterator>

#include "ymap_octelemetry_frame.h"
#include "ymap_octelemetry_kelpa_nabek_telemetry_model_driven_cfg.h"

namespace {

// Kind matters at compile time to keys_agree and at run time to dispatch. Root and Container rows
// share parse_container, yet only under a Container row does dispatch turn a child's skip status
// into 0; under a Root or List row that skip ends the loop and is returned.
enum class Kind { Root, Container, List };

// One supported child: its tag, its parser, and whether it is a key leaf of the entry.
struct Child {
    // Compared in array order by dispatch, where the first match wins.
    const char *tag;
    ymap_node_fn parser;
    // When true, dispatch calls mark_key on the child before its parser runs. keys_agree holds
    // this flag equal to the key names of the list row.
    bool key;
};

// A list entry: the path given to the framework and its key leaf names.
struct ListRow {
    const char *path;
    // An entry with one key leaves the second pointer null, so loops must stop at key_count. A
    // third key name would not compile until this array is made larger.
    const char *keys[2];
    unsigned key_count;
};

// A parser that dispatches children: the root, a container or a list entry.
struct NodeRow {
    // Made from the parser's own name by YMAP_STR, so the trace text follows the exported symbol
    // when a suffix changes.
    const char *name;   // exported parser name, also the trace name
    const char *node;   // native node
    Kind kind;
    const Child *children;
    unsigned child_count;
    // Null in list rows. parse_container calls it without a test, so it must not be given a list
    // row.
    ymap_cont_fn cont_handler; // root and containers
    // Null in root and container rows. parse_list_entry calls it without a test, just as it
    // dereferences list.
    ymap_node_fn list_handler; // list entries
    // Receives the children whose tag is not in the row and whose namespace is not the native one.
    ymap_node_fn augment;
    // Null for root and containers, so kind has to be checked before this is followed, as
    // keys_agree does.
    const ListRow *list;       // list entries
};

// A leaf parser: its exported name and its leaf handler.
struct LeafRow {
    const char *name;
    ymap_node_fn handler;
};

// -- List entries: path given to yfw_map_update_current_list_node, key leaf names.
#define CFG_LIST_ROWS(X)                                                                                           \
    X(_sensorgroups_sensorgroup, "/telemetry-model-driven/sensor-groups/sensor-group", "sensor-group-identifier")  \
    X(_sensorpaths_sensorpath, "/telemetry-model-driven/sensor-groups/sensor-group/sensor-paths/sensor-path",       \
      "telemetry-sensor-path")                                                                                     \
    X(_subscriptions_subscription, "/telemetry-model-driven/subscriptions/subscription", "subscription-identifier") \
    X(_sensorprofiles_sensorprofile,                                                                               \
      "/telemetry-model-driven/subscriptions/subscription/sensor-profiles/sensor-profile", "sensorgroupid")        \
    X(_destinationprofiles_destinationprofile,                                                                     \
      "/telemetry-model-driven/subscriptions/subscription/destination-profiles/destination-profile",               \
      "destination-id")                                                                                            \
    X(_destinationgroups_destinationgroup, "/telemetry-model-driven/destination-groups/destination-group",          \
      "destination-id")                                                                                            \
    X(_ipv6destinations_ipv6destination,                                                                           \
      "/telemetry-model-driven/destination-groups/destination-group/ipv6-destinations/ipv6-destination",           \
      "ipv6-address", "destination-port")                                                                          \
    X(_ipv4destinations_ipv4destination,                                                                           \
      "/telemetry-model-driven/destination-groups/destination-group/ipv4-destinations/ipv4-destination",           \
      "ipv4-address", "destination-port")

// The k_keys array exists so that std::size can count the names; the ListRow gets the same names
// again as its own array. The ipv4 destination entry passes two names and gets key_count 2, while
// the sensor group entry passes one and gets key_count 1 with keys[1] null.
#define CFG_LIST_ROW(s, path, ...)                                                                                 \
    constexpr const char *k_keys##s[] = {__VA_ARGS__};                                                              \
    constexpr ListRow k_list##s{path, {__VA_ARGS__}, static_cast<unsigned>(std::size(k_keys##s))};
// Must be expanded before CFG_TREE, because each LIST row there takes the address of the k_list
// constant with its suffix. A LIST row without a partner here does not compile.
CFG_LIST_ROWS(CFG_LIST_ROW)

// -- The native tree: parser suffix, native node, kind, supported children in test
// order (CH: child, KEY: key leaf of the entry), each with the suffix of its parser.
#define CH(tag, s) Child{tag, YMAP_CFG_PARSER(s), false}
#define KEY(tag, s) Child{tag, YMAP_CFG_PARSER(s), true}
#define CFG_TREE(X)                                                                                                \
    X(ROOT, , "telemetry-model-driven", CH("sensor-groups", _sensorgroups), CH("subscriptions", _subscriptions),  \
      CH("destination-groups", _destinationgroups))                                                                \
    X(CONTAINER, _sensorgroups, "sensor-groups", CH("sensor-group", _sensorgroups_sensorgroup))                   \
    X(LIST, _sensorgroups_sensorgroup, "sensor-group", CH("sensor-paths", _sensorgroup_sensorpaths),              \
      KEY("sensor-group-identifier", _sensorgroup_sensorgroupidentifier))                                         \
    X(CONTAINER, _sensorgroup_sensorpaths, "sensor-paths", CH("sensor-path", _sensorpaths_sensorpath))            \
    X(LIST, _sensorpaths_sensorpath, "sensor-path", KEY("telemetry-sensor-path", _sensorpath_telemetrysensorpath)) \
    X(CONTAINER, _subscriptions, "subscriptions", CH("subscription", _subscriptions_subscription))                \
    X(LIST, _subscriptions_subscription, "subscription", CH("sensor-profiles", _subscription_sensorprofiles),     \
      CH("destination-profiles", _subscription_destinationprofiles),                                              \
      CH("source-qos-marking", _subscription_sourceqosmarking),                                                   \
      CH("source-interface", _subscription_sourceinterface),                                                      \
      KEY("subscription-identifier", _subscription_subscriptionidentifier))                                       \
    X(CONTAINER, _subscription_sensorprofiles, "sensor-profiles",                                                  \
      CH("sensor-profile", _sensorprofiles_sensorprofile))                                                        \
    X(LIST, _sensorprofiles_sensorprofile, "sensor-profile", CH("sample-interval", _sensorprofile_sampleinterval), \
      CH("heartbeat-interval", _sensorprofile_heartbeatinterval), KEY("sensorgroupid", _sensorprofile_sensorgroupid)) \
    X(CONTAINER, _subscription_destinationprofiles, "destination-profiles",                                        \
      CH("destination-profile", _destinationprofiles_destinationprofile))                                         \
    X(LIST, _destinationprofiles_destinationprofile, "destination-profile",                                        \
      KEY("destination-id", _destinationprofile_destinationid))                                                   \
    X(CONTAINER, _destinationgroups, "destination-groups",                                                         \
      CH("destination-group", _destinationgroups_destinationgroup))                                               \
    X(LIST, _destinationgroups_destinationgroup, "destination-group",                                              \
      CH("ipv6-destinations", _destinationgroup_ipv6destinations),                                                \
      CH("ipv4-destinations", _destinationgroup_ipv4destinations),                                                \
      KEY("destination-id", _destinationgroup_destinationid))                                                     \
    X(CONTAINER, _destinationgroup_ipv6destinations, "ipv6-destinations",                                          \
      CH("ipv6-destination", _ipv6destinations_ipv6destination))                                                  \
    X(LIST, _ipv6destinations_ipv6destination, "ipv6-destination", KEY("ipv6-address", _ipv6destination_ipv6address), \
      KEY("destination-port", _ipv6destination_destinationport))                                                 \
    X(CONTAINER, _destinationgroup_ipv4destinations, "ipv4-destinations",                                          \
      CH("ipv4-destination", _ipv4destinations_ipv4destination))                                                  \
    X(LIST, _ipv4destinations_ipv4destination, "ipv4-destination", KEY("ipv4-address", _ipv4destination_ipv4address), \
      KEY("destination-port", _ipv4destination_destinationport))

#define CFG_KIND_ROOT Kind::Root
#define CFG_KIND_CONTAINER Kind::Container
#define CFG_KIND_LIST Kind::List
#define CFG_HANDLERS_ROOT(s) YMAP_CFG_CONT(s), nullptr
#define CFG_HANDLERS_CONTAINER(s) YMAP_CFG_CONT(s), nullptr
#define CFG_HANDLERS_LIST(s) nullptr, YMAP_CFG_LIST(s)
#define CFG_LISTROW_ROOT(s) nullptr
#define CFG_LISTROW_CONTAINER(s) nullptr
#define CFG_LISTROW_LIST(s) &k_list##s

#define CFG_TREE_ROW(kind, s, node, ...)                                                                            \
    constexpr Child k_children##s[] = {__VA_ARGS__};                                                                \
    constexpr NodeRow k_node##s{YMAP_STR(YMAP_CFG_PARSER(s)), node, CFG_KIND_##kind, k_children##s,                 \
                                static_cast<unsigned>(std::size(k_children##s)), CFG_HANDLERS_##kind(s),            \
                                YMAP_CFG_AUGMENT(s), CFG_LISTROW_##kind(s)};
CFG_TREE(CFG_TREE_ROW)

// The key marks of the tree and the key names of the list rows say the same.
constexpr bool same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a, so equality holds only if both
    // strings ended together. For "sensor-group" and "sensor-groups" it stops at the terminator
    // against 's' and gives false.
    return *a == *b;
}
// Checks one row at compile time. Outside lists no child may be marked as key; in a list a child
// must be marked exactly when its tag is among the key names, and the number of marks must equal
// the number of names.
constexpr bool keys_agree(const NodeRow &n) {
    if (n.kind != Kind::List) {
        for (unsigned i = 0; i < n.child_count; ++i)
            if (n.children[i].key) return false;
        return true;
    }
    unsigned marked = 0;
    for (unsigned i = 0; i < n.child_count; ++i) {
        bool named = false;
        // Only the first key_count names are compared, which keeps the null second pointer of a
        // single-key entry out of same_text.
        for (unsigned k = 0; k < n.list->key_count; ++k) named = named || same_text(n.children[i].tag, n.list->keys[k]);
        // Catches both directions: a key name whose child is written with CH, and a KEY child
        // whose tag the list row does not name.
        if (named != n.children[i].key) return false;
        marked += n.children[i].key;
    }
    // The test per child cannot see a key name that has no child at all. If the ipv6 destination
    // entry lost its destination-port child, marked would be 1 against a key_count of 2 and the
    // build would stop.
    return marked == n.list->key_count;
}
// Uses only the suffix of each tree row and swallows the rest, so the tree can be expanded a
// second time without defining anything twice.
#define CFG_KEYS_AGREE(kind, s, ...) static_assert(keys_agree(k_node##s), "key marks of " #s);
CFG_TREE(CFG_KEYS_AGREE)

// Emitting sites of the dispatching parsers and of the leaf parsers.
enum Site : unsigned { kStart, kInvalid, kNoSubtrees, kNoSubtreesEnd, kNoKeys, kNoTag, kUnsupported, kSkipEnd, kEnd, kSites };
// Same scheme as Site, with kLeafSites as the size, so it has to stay last.
enum LeafSite : unsigned { kLeafStart, kLeafInvalid, kLeafErrorNode, kLeafEnd, kLeafSites };
using Slots = ymap::SiteSlots<kSites>;
using LeafSlots = ymap::SiteSlots<kLeafSites>;

// A node without a namespace counts as foreign, so dispatch sends it to the augment handler and
// does not trace it as unsupported.
bool is_native(const yfw_datatree *node) { return node->ns && yfw_map_do_these_match(node->ns, YMAP_NS_NATIVE_CFG); }

// The children of a dispatching parser's node; false, after its records, when
// the node announces children that are not there.
bool children(yfw_map_ctx ctx, const yfw_datatree *in, const NodeRow &row, Slots &slots, yfw_datatree **kids,
              unsigned *count) {
    // True does not mean that there are children: the count can still be 0 and the callers test
    // it. They pass both kids and count uninitialised, so neither may be read after a false
    // result.
    if (ymap::take_subtrees(ctx, slots[kNoSubtrees], row.name, in, kids, count)) return true;
    // The callers return at once on false and never reach their own End trace, so it is written
    // here to close the record of the call.
    YMAP_TRACE_AT(ctx, slots[kNoSubtreesEnd], row.name, "End");
    return false;
}

// Child dispatch: each child in order to the parser of its tag, an unsupported
// native child traced and ignored, a foreign child to the augment handler.
ymap_status dispatch(yfw_map_ctx ctx, const NodeRow &row, Slots &slots, yfw_datatree *kids, unsigned count,
                     yfw_datatree *out) {
    ymap_status st = 0;
    // The first status other than 0 ends the loop, the siblings after it are not visited, and that
    // status goes to the caller.
    for (unsigned i = 0; i < count && st == 0; ++i) {
        yfw_datatree *child = &kids[i];
        // Matching needs the tag, so a child without one ends the walk of this node with an error,
        // unlike an unknown tag, which is passed over.
        if (!child->tag) {
            YMAP_ERROR_AT(ctx, slots[kNoTag], row.name, "Tag name is not available!");
            st = YMAP_ERR_NO_SUBTREE;
            break;
        }
        // The tag is looked up before the namespace is considered. The namespace therefore decides
        // only between ignoring and augmenting a child whose tag the row does not list.
        const Child *match = nullptr;
        for (unsigned c = 0; c < row.child_count && !match; ++c)
            if (yfw_map_do_these_match(child->tag, row.children[c].tag)) match = &row.children[c];
        if (match) {
            // Done before the parser call, so that the mark is already on the node when the leaf
            // handler sees it.
            if (match->key) ymap::mark_key(child);
            // The same out node is handed down at every level.
            st = match->parser(ctx, child, out);
            // One skipped entry does not end the walk of its siblings.
            if (row.kind == Kind::Container && st == YMAP_STATUS_SKIP) st = 0;
        } else if (is_native(child)) {
            // The status stays 0 here, so the siblings that follow are still parsed.
            YMAP_TRACE_AT(ctx, slots[kUnsupported], row.name, "Unsupported tag `%s`. Ignoring.", child->tag);
        } else {
            // This status counts like a parser's: an augment handler returning something other
            // than 0 would end the loop. The ones stamped below return 0.
            st = row.augment(ctx, child, out);
        }
    }
    return st;
}

// The root and the container parsers.
ymap_status parse_container(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const NodeRow &row,
                            Slots &slots) {
    YMAP_ENTRY_AT(ctx, slots[kStart], slots[kInvalid], row.name, in, out);
    yfw_datatree *kids;
    unsigned count;
    // Leaves before the node is added to the hierarchy, so there is nothing to undo on this path.
    if (!children(ctx, in, row, slots, &kids, &count)) return YMAP_ERR_NO_SUBTREE;
    // Added before the handler and removed after the last child, so the handler and all parsers
    // below run with this node in the hierarchy.
    yfw_map_add_to_node_hierarchy(ctx, in, 1);
    // The container handler runs ahead of the children and is told their number, which lets it
    // treat an empty container differently.
    ymap_status st = row.cont_handler(ctx, in, count, out);
    // Any status other than 0 from the handler, a skip included, leaves the children unparsed.
    if (count && st == 0) st = dispatch(ctx, row, slots, kids, count, out);
    // Reached whatever the handler or the children returned. An early return placed between the
    // add and this call would leave the node in the hierarchy.
    yfw_map_remove_from_node_hierarchy(ctx, in);
    YMAP_TRACE_AT(ctx, slots[kEnd], row.name, "End");
    return st;
}

// Without a state both readings in parse_list_entry are 0, so that function then never removes an
// output list context.
uint8_t output_depth(yfw_map_ctx ctx) { return ctx->state ? ctx->state->output_depth : 0; }

// The list-entry parsers.
ymap_status parse_list_entry(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const NodeRow &row,
                             Slots &slots) {
    YMAP_ENTRY_AT(ctx, slots[kStart], slots[kInvalid], row.name, in, out);
    yfw_datatree *kids;
    unsigned count;
    if (!children(ctx, in, row, slots, &kids, &count)) return YMAP_ERR_NO_SUBTREE;
    // Only recorded. The entry goes on to its list handler with no key marked, and dispatch is
    // left out because count is 0.
    if (!count) YMAP_ERROR_AT(ctx, slots[kNoKeys], row.name, "No keys specified with a list node.");
    yfw_map_add_to_node_hierarchy(ctx, in, 2);
    // The list path is set before the list handler runs. If this fails, the handler and the
    // children are left out, but the code below still unwinds the hierarchy.
    ymap_status st = yfw_map_update_current_list_node(ctx, row.list->path);
    if (st == 0) {
        // Keys are marked here, ahead of dispatch, because the list handler runs before any child
        // is parsed and the keys may stand anywhere among the children. With destination-port
        // first and ipv4-address last, both are marked before the handler is called.
        for (unsigned i = 0; i < count; ++i)
            for (unsigned k = 0; k < row.list->key_count; ++k)
                if (kids[i].tag && yfw_map_do_these_match(kids[i].tag, row.list->keys[k])) ymap::mark_key(&kids[i]);
        st = row.list_handler(ctx, in, out);
        // A skipped entry leaves before the output list context is touched, so only the hierarchy
        // has to be unwound. The dispatch of the enclosing container then turns the skip into 0
        // and goes on with the next entry.
        if (st == YMAP_STATUS_SKIP) {
            yfw_map_remove_from_node_hierarchy(ctx, in);
            YMAP_TRACE_AT(ctx, slots[kSkipEnd], row.name, "End");
            return YMAP_STATUS_SKIP;
        }
    }
    // The depth is read on both sides of the add to learn whether it really pushed a context.
    // Going from 2 to 3 means a removal is owed at the end; staying at 2 means none is.
    const uint8_t before = output_depth(ctx);
    yfw_add_to_output_list_ctx(ctx, in, out);
    // Has to be read before the children are parsed, so that the comparison reflects this entry's
    // add alone.
    const uint8_t after = output_depth(ctx);
    if (count && st == 0) st = dispatch(ctx, row, slots, kids, count, out);
    yfw_map_remove_from_node_hierarchy(ctx, in);
    // Also runs after a failed handler or child, since the add above does not depend on the
    // status. Removing without the depth test could take away a context that an outer entry added.
    if (before < after) yfw_remove_from_output_list_ctx(ctx, in, out);
    YMAP_TRACE_AT(ctx, slots[kEnd], row.name, "End");
    return st;
}

// The leaf parsers: an error node is noted in walk_flags and mapped all the same.
ymap_status parse_leaf(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const LeafRow &row,
                       LeafSlots &slots) {
    YMAP_ENTRY_AT(ctx, slots[kLeafStart], slots[kLeafInvalid], row.name, in, out);
    // Both the error flag and the XPath status are required; a node with another kind of error is
    // mapped without setting the walk flag.
    if ((in->flags & YFW_NODE_ERROR) && in->node_status == YFW_NODE_STATUS_XPATH_ERROR) {
        YMAP_TRACE_AT(ctx, slots[kLeafErrorNode], row.name, "got xpath error node ");
        // The bit is or-ed in, so flags noted earlier in the walk are kept. Without a state the
        // error node is traced only.
        if (ctx->state) ctx->state->walk_flags |= YFW_WALK_ERROR_NODE;
    }
    ymap_status st = row.handler(ctx, in, out);
    YMAP_TRACE_AT(ctx, slots[kLeafEnd], row.name, "End");
    return st;
}

// Children of a foreign namespace are accepted and map to nothing.
ymap_status accept_augment() { return 0; }

} // namespace

// Every kind gets this one signature, which is what lets dispatch call containers, lists and
// leaves through the same pointer type. The bodies rely on the parameter names ctx, in and out.
#define CFG_SIG(name) extern "C" YMAP_EXPORT ymap_status name(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out)

// The slots are static inside the stamped function, so each exported parser has its own set, kept
// from call to call. The suffix selects the matching k_node row.
#define CFG_BODY_ROOT(s)                                                                                            \
    {                                                                                                               \
        static Slots slots;                                                                                         \
        return parse_container(ctx, in, out, k_node##s, slots);                                                     \
    }
#define CFG_BODY_CONTAINER(s) CFG_BODY_ROOT(s)
#define CFG_BODY_LIST(s)                                                                                            \
    {                                                                                                               \
        static Slots slots;                                                                                         \
        return parse_list_entry(ctx, in, out, k_node##s, slots);                                                    \
    }
// Leaves have no row in CFG_TREE, so their row is built here from the suffix alone.
#define CFG_BODY_LEAF(s)                                                                                            \
    {                                                                                                               \
        static constexpr LeafRow row{YMAP_STR(YMAP_CFG_PARSER(s)), YMAP_CFG_LEAF(s)};                               \
        static LeafSlots slots;                                                                                     \
        return parse_leaf(ctx, in, out, row, slots);                                                                \
    }

// Gives each dispatching node an exported augment handler of its own, the one its NodeRow points
// to. The parameters are unnamed because nothing is read from them.
#define CFG_AUGMENT_ROOT(s)                                                                                         \
    extern "C" YMAP_EXPORT ymap_status YMAP_CFG_AUGMENT(s)(yfw_map_ctx, const yfw_datatree *, yfw_datatree *) {     \
        return accept_augment();                                                                                    \
    }
#define CFG_AUGMENT_CONTAINER(s) CFG_AUGMENT_ROOT(s)
#define CFG_AUGMENT_LIST(s) CFG_AUGMENT_ROOT(s)
// Empty on purpose of the table: a leaf dispatches no children, and LeafRow has no augment member.
#define CFG_AUGMENT_LEAF(s)

// The kind is pasted into the macro names and so selects the engine. It must agree with the kind
// in CFG_TREE: a node stamped LIST here but written CONTAINER there would reach parse_list_entry
// with a null list row and a null list handler.
#define CFG_STAMP(kind, s) CFG_SIG(YMAP_CFG_PARSER(s)) CFG_BODY_##kind(s) CFG_AUGMENT_##kind(s)
YMAP_CFG_NODES(CFG_STAMP)

// Parsers of the OpenConfig telemetry request walk: one container-parser engine,
// one list-entry-parser engine and one leaf-parser engine, driven by the schema
// tables below. Every exported parser is stamped from the node list of
// ymap_octelemetry_openconfig_telemetry.h and hands its own table row to its engine.
#include "ymap_octelemetry_frame.h"
#include "ymap_octelemetry_openconfig_telemetry.h"

namespace {

using ymap::SiteSlots;

// ---------------------------------------------------------------------------
// Row types
// ---------------------------------------------------------------------------

// A supported child of a container or list entry; read_only children are
// dispatched only in requests that include operational state.
struct Child {
    const char *tag;
    // Called with the request child of this name, or, in a whole-subtree walk, with the node of
    // the ancestor that started the walk. A parser tells the two apart by subtree_walk being 1.
    ymap_node_fn parser;
    bool read_only;
};

// A key leaf of a list. Keys are kept apart from Child because list_parser counts them, checks
// their values and refuses a delete on them before their parser runs.
struct Key {
    const char *name;
    ymap_node_fn parser;
};

// Emitting sites of the container-parser engine (one filter slot each, per parser).
enum ContainerSite : unsigned {
    CS_START,
    CS_INVALID,
    CS_NO_SUBTREE,
    CS_NO_SUBTREE_END,
    // The delete refusal has its own end site, as do the other early exits that trace an end, so
    // each keeps a filter slot separate from CS_END.
    CS_DELETE_WITH_SUBTREE,
    CS_DELETE_WITH_SUBTREE_END,
    CS_NULL_TAG,
    CS_UNSUPPORTED,
    CS_END,
    CS_SITES
};

// Emitting sites of the list-entry-parser engine.
enum ListSite : unsigned {
    LS_START,
    LS_INVALID,
    LS_NO_SUBTREE,
    LS_NO_SUBTREE_END,
    LS_NO_KEYS,
    // Carries the same text as LS_NO_KEYS. That one is emitted for an empty entry of any list that
    // is not read-only, even inside a walk; this one only when the request is then turned down.
    LS_NO_KEYS_REFUSED,
    LS_NO_KEYS_END,
    LS_LEAFREF,
    LS_LEAFREF_END,
    LS_KEY_ERROR,
    LS_NULL_TAG,
    LS_EMPTY_KEY,
    LS_KEY_DELETE,
    LS_UNSUPPORTED,
    LS_END,
    LS_SITES
};

// Emitting sites of the leaf-parser engine.
enum LeafSite : unsigned { FS_START, FS_INVALID, FS_END, FS_SITES };

// Everything container_parser needs to know about one schema node. The row itself is constexpr;
// the part that changes at run time, the trace filter slots, hangs off it by pointer.
struct ContainerRow {
    const char *name;  // exported name, for the lightweight trace
    bool read_only;    // template R: state containers and the dynamic sensor-paths
    const Child *children;
    uint32_t child_count;
    // Called once per pass with the number of children about to be walked. YMAP_STATUS_SKIP from
    // it means the children need no walk.
    ymap_cont_fn handler;
    // Takes the children that are in no table and outside the OpenConfig namespace, and is called
    // once more with the node itself at the end of a whole-subtree walk.
    ymap_node_fn augment;
    SiteSlots<CS_SITES> *slots;
};

// The list counterpart of ContainerRow. The order of the fields matters: KEY1 and KEY2 fill keys,
// key_count and key_error_tag with one macro argument, so these three must stay next to each
// other.
struct ListRow {
    const char *name;
    const char *list_path;  // for the current-list update and the leafref check
    // Two is the limit for the engine as well: list_parser counts the occurrences of each key in
    // an array of two. A list with three keys needs both arrays and the each-once test extended.
    Key keys[2];
    uint32_t key_count;
    const char *key_error_tag;  // the key name, or both names joined by a blank
    const Child *children;      // non-key children in table order
    uint32_t child_count;
    bool read_only;  // the dynamic-subscription lists
    // May push an interim tree on the stack; list_parser then walks the entries found there in
    // place of the request entry.
    ymap_node_fn handler;
    ymap_node_fn augment;
    SiteSlots<LS_SITES> *slots;
};

struct LeafRow {
    const char *name;
    // A key leaf leaves the selection flags alone. Naming a key in a read therefore counts neither
    // as a content match nor as a selection for the enclosing container.
    bool key;  // key leaf directly inside its list entry
    ymap_node_fn handler;
    SiteSlots<FS_SITES> *slots;
};

// ---------------------------------------------------------------------------
// Table macros
// ---------------------------------------------------------------------------

#define CH(tag, s) Child{tag, YMAP_OC_PARSER(s), false}
// Hidden from requests without operational state: find_child passes over it, so a "state" child in
// an edit ends up as an unsupported tag.
#define RO(tag, s) Child{tag, YMAP_OC_PARSER(s), true}
// Expands to three initializers, not one: the key array padded with an empty Key, the count 1, and
// the key name as error tag.
#define KEY1(n, s) {Key{n, YMAP_OC_PARSER(s)}, Key{nullptr, nullptr}}, 1, n
// The adjacent literals join at compile time, so the destination list gets the error tag
// "destination-address destination-port".
#define KEY2(n1, s1, n2, s2) {Key{n1, YMAP_OC_PARSER(s1)}, Key{n2, YMAP_OC_PARSER(s2)}}, 2, n1 " " n2
#define TEMPLATE_C false
#define TEMPLATE_R true
#define VARIANT_CONFIG false
#define VARIANT_READ_ONLY true

// Stamps the child table, the slots and the row of one container. The child count is taken from
// the array, so a further CH or RO argument is all it takes to add a child. The order of the
// arguments is the order in which a whole-subtree walk visits them.
#define OC_CONTAINER(s, tmpl, ...)                                                                    \
    constexpr Child children_##s[] = {__VA_ARGS__};                                                   \
    SiteSlots<CS_SITES> slots_##s;                                                                    \
    constexpr ContainerRow row_##s = {YMAP_STR(YMAP_OC_PARSER(s)), TEMPLATE_##tmpl, children_##s,     \
                                      sizeof children_##s / sizeof children_##s[0], YMAP_OC_CONT(s),  \
                                      YMAP_OC_AUGMENT(s), &slots_##s};

// The keys argument is a whole KEY1 or KEY2 call. Its inner commas are shielded by the parentheses
// while the arguments are split, and the three initializers appear only once it is expanded inside
// the row.
#define OC_LIST(s, path, variant, keys, ...)                                                          \
    constexpr Child children_##s[] = {__VA_ARGS__};                                                   \
    SiteSlots<LS_SITES> slots_##s;                                                                    \
    constexpr ListRow row_##s = {YMAP_STR(YMAP_OC_PARSER(s)), path, keys, children_##s,               \
                                 sizeof children_##s / sizeof children_##s[0], VARIANT_##variant,     \
                                 YMAP_OC_LIST(s), YMAP_OC_AUGMENT(s), &slots_##s};

// ---------------------------------------------------------------------------
// Container parsers: node, template (C, or R read-only), children in the order
// they are tested.
// ---------------------------------------------------------------------------

OC_CONTAINER(lvla_telemetrysystem, C,
             CH("sensor-groups", lvla_telemetrysystem_sensorgroups),
             CH("destination-groups", lvla_telemetrysystem_destinationgroups),
             CH("subscriptions", lvla_telemetrysystem_subscriptions))
OC_CONTAINER(lvla_telemetrysystem_sensorgroups, C,
             CH("sensor-group", lvla_telemetrysystem_sensorgroups_sensorgroup))
OC_CONTAINER(lvla_telemetrysystem_sensorgroup_config, C,
             CH("sensor-group-id", lvla_telemetrysystem_config_sensorgroupid))
OC_CONTAINER(lvla_telemetrysystem_sensorgroup_state, R,
             RO("sensor-group-id", lvla_telemetrysystem_state_sensorgroupid))
OC_CONTAINER(lvla_telemetrysystem_sensorgroup_sensorpaths, C,
             CH("sensor-path", lvla_telemetrysystem_sensorpaths_sensorpath))
OC_CONTAINER(lvla_telemetrysystem_sensorpath_config, C,
             CH("path", lvla_telemetrysystem_config_path))
OC_CONTAINER(lvla_telemetrysystem_sensorpath_state, R,
             RO("path", lvla_telemetrysystem_state_path))
OC_CONTAINER(lvla_telemetrysystem_destinationgroups, C,
             CH("destination-group", lvla_telemetrysystem_destinationgroups_destinationgroup))
OC_CONTAINER(lvla_telemetrysystem_destinationgroup_config, C,
             CH("group-id", lvla_telemetrysystem_config_groupid))
OC_CONTAINER(lvla_telemetrysystem_destinationgroup_state, R,
             RO("group-id", lvla_telemetrysystem_state_groupid))
OC_CONTAINER(lvla_telemetrysystem_destinationgroup_destinations, C,
             CH("destination", lvla_telemetrysystem_destinations_destination))
OC_CONTAINER(lvla_telemetrysystem_destination_config, C,
             CH("destination-address", lvla_telemetrysystem_config_destinationaddress),
             CH("destination-port", lvla_telemetrysystem_config_destinationport))
OC_CONTAINER(lvla_telemetrysystem_destination_state, R,
             RO("destination-address", lvla_telemetrysystem_state_destinationaddress),
             RO("destination-port", lvla_telemetrysystem_state_destinationport))
OC_CONTAINER(lvla_telemetrysystem_subscriptions, C,
             CH("persistent-subscriptions", lvla_telemetrysystem_subscriptions_persistentsubscriptions),
             CH("dynamic-subscriptions", lvla_telemetrysystem_subscriptions_dynamicsubscriptions))
OC_CONTAINER(lvla_telemetrysystem_subscriptions_persistentsubscriptions, C,
             CH("persistent-subscription", lvla_telemetrysystem_persistentsubscriptions_persistentsubscription))
OC_CONTAINER(lvla_telemetrysystem_persistentsubscription_config, C,
             CH("name", lvla_telemetrysystem_config_name),
             CH("local-source-address", lvla_telemetrysystem_config_localsourceaddress),
             CH("originated-qos-marking", lvla_telemetrysystem_config_originatedqosmarking),
             CH("protocol", lvla_telemetrysystem_config_protocol),
             CH("encoding", lvla_telemetrysystem_config_encoding))
OC_CONTAINER(lvla_telemetrysystem_persistentsubscription_state, R,
             RO("name", lvla_telemetrysystem_state_name),
             RO("id", lvla_telemetrysystem_state_id),
             RO("local-source-address", lvla_telemetrysystem_state_localsourceaddress),
             RO("originated-qos-marking", lvla_telemetrysystem_state_originatedqosmarking),
             RO("protocol", lvla_telemetrysystem_state_protocol),
             RO("encoding", lvla_telemetrysystem_state_encoding))
OC_CONTAINER(lvla_telemetrysystem_persistentsubscription_sensorprofiles, C,
             CH("sensor-profile", lvla_telemetrysystem_sensorprofiles_sensorprofile))
OC_CONTAINER(lvla_telemetrysystem_sensorprofile_config, C,
             CH("sensor-group", lvla_telemetrysystem_config_sensorgroup),
             CH("sample-interval", lvla_telemetrysystem_config_sampleinterval),
             CH("heartbeat-interval", lvla_telemetrysystem_config_heartbeatinterval))
OC_CONTAINER(lvla_telemetrysystem_sensorprofile_state, R,
             RO("sensor-group", lvla_telemetrysystem_state_sensorgroup),
             RO("sample-interval", lvla_telemetrysystem_state_sampleinterval),
             RO("heartbeat-interval", lvla_telemetrysystem_state_heartbeatinterval))
OC_CONTAINER(lvla_telemetrysystem_persistentsubscription_destinationgroups, C,
             CH("destination-group", lvlb_telemetrysystem_destinationgroups_destinationgroup))
OC_CONTAINER(lvlb_telemetrysystem_destinationgroup_config, C,
             CH("group-id", lvlb_telemetrysystem_config_groupid))
OC_CONTAINER(lvlb_telemetrysystem_destinationgroup_state, R,
             RO("group-id", lvlb_telemetrysystem_state_groupid))
OC_CONTAINER(lvla_telemetrysystem_subscriptions_dynamicsubscriptions, C,
             RO("dynamic-subscription", lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription))
OC_CONTAINER(lvla_telemetrysystem_dynamicsubscription_state, R,
             RO("id", lvlb_telemetrysystem_state_id),
             RO("destination-address", lvlb_telemetrysystem_state_destinationaddress),
             RO("destination-port", lvlb_telemetrysystem_state_destinationport),
             RO("sample-interval", lvlb_telemetrysystem_state_sampleinterval),
             RO("heartbeat-interval", lvlb_telemetrysystem_state_heartbeatinterval),
             RO("originated-qos-marking", lvlb_telemetrysystem_state_originatedqosmarking),
             RO("protocol", lvlb_telemetrysystem_state_protocol),
             RO("encoding", lvlb_telemetrysystem_state_encoding))
OC_CONTAINER(lvla_telemetrysystem_dynamicsubscription_sensorpaths, R,
             RO("sensor-path", lvlb_telemetrysystem_sensorpaths_sensorpath))
OC_CONTAINER(lvlb_telemetrysystem_sensorpath_state, R,
             RO("path", lvlb_telemetrysystem_state_path))

// ---------------------------------------------------------------------------
// List-entry parsers: list path, variant, keys (key-leaf parser), non-key
// children in table order.
// ---------------------------------------------------------------------------

OC_LIST(lvla_telemetrysystem_sensorgroups_sensorgroup,
        "/telemetry-system/sensor-groups/sensor-group", CONFIG,
        KEY1("sensor-group-id", lvla_telemetrysystem_sensorgroup_sensorgroupid),
        CH("config", lvla_telemetrysystem_sensorgroup_config),
        RO("state", lvla_telemetrysystem_sensorgroup_state),
        CH("sensor-paths", lvla_telemetrysystem_sensorgroup_sensorpaths))
OC_LIST(lvla_telemetrysystem_sensorpaths_sensorpath,
        "/telemetry-system/sensor-groups/sensor-group/sensor-paths/sensor-path", CONFIG,
        KEY1("path", lvla_telemetrysystem_sensorpath_path),
        CH("config", lvla_telemetrysystem_sensorpath_config),
        RO("state", lvla_telemetrysystem_sensorpath_state))
OC_LIST(lvla_telemetrysystem_destinationgroups_destinationgroup,
        "/telemetry-system/destination-groups/destination-group", CONFIG,
        KEY1("group-id", lvla_telemetrysystem_destinationgroup_groupid),
        CH("config", lvla_telemetrysystem_destinationgroup_config),
        RO("state", lvla_telemetrysystem_destinationgroup_state),
        CH("destinations", lvla_telemetrysystem_destinationgroup_destinations))
OC_LIST(lvla_telemetrysystem_destinations_destination,
        "/telemetry-system/destination-groups/destination-group/destinations/destination", CONFIG,
        KEY2("destination-address", lvla_telemetrysystem_destination_destinationaddress,
             "destination-port", lvla_telemetrysystem_destination_destinationport),
        CH("config", lvla_telemetrysystem_destination_config),
        RO("state", lvla_telemetrysystem_destination_state))
OC_LIST(lvla_telemetrysystem_persistentsubscriptions_persistentsubscription,
        "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription", CONFIG,
        KEY1("name", lvla_telemetrysystem_persistentsubscription_name),
        CH("config", lvla_telemetrysystem_persistentsubscription_config),
        RO("state", lvla_telemetrysystem_persistentsubscription_state),
        CH("sensor-profiles", lvla_telemetrysystem_persistentsubscription_sensorprofiles),
        CH("destination-groups", lvla_telemetrysystem_persistentsubscription_destinationgroups))
OC_LIST(lvla_telemetrysystem_sensorprofiles_sensorprofile,
        "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/sensor-profiles/sensor-profile",
        CONFIG,
        KEY1("sensor-group", lvla_telemetrysystem_sensorprofile_sensorgroup),
        CH("config", lvla_telemetrysystem_sensorprofile_config),
        RO("state", lvla_telemetrysystem_sensorprofile_state))
OC_LIST(lvlb_telemetrysystem_destinationgroups_destinationgroup,
        "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription/destination-groups/destination-group",
        CONFIG,
        KEY1("group-id", lvlb_telemetrysystem_destinationgroup_groupid),
        CH("config", lvlb_telemetrysystem_destinationgroup_config),
        RO("state", lvlb_telemetrysystem_destinationgroup_state))
OC_LIST(lvla_telemetrysystem_dynamicsubscriptions_dynamicsubscription,
        "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription", READ_ONLY,
        KEY1("id", lvla_telemetrysystem_dynamicsubscription_id),
        RO("state", lvla_telemetrysystem_dynamicsubscription_state),
        RO("sensor-paths", lvla_telemetrysystem_dynamicsubscription_sensorpaths))
OC_LIST(lvlb_telemetrysystem_sensorpaths_sensorpath,
        "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription/sensor-paths/sensor-path",
        READ_ONLY,
        KEY1("path", lvlb_telemetrysystem_sensorpath_path),
        RO("state", lvlb_telemetrysystem_sensorpath_state))

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

yfw_datatree *writable(const yfw_datatree *node) { return const_cast<yfw_datatree *>(node); }

// Value and flag are set together because list_parser copies the operation to the context only
// when YFW_NODE_HAS_OP is set; an operation written without the flag would count as none there.
void set_operation(yfw_datatree *node, uint32_t op) {
    node->operation = op;
    node->flags |= YFW_NODE_HAS_OP;
}

// The children a node announces and really has: a null array counts as none.
uint32_t attached_count(const yfw_datatree *node) {
    // A node flagged as having subtrees, with subtree_count 3 but a null array, gives 0, so loops
    // bounded by this count never index a null pointer.
    return ((node->flags & YFW_NODE_HAS_SUBTREES) && node->subtrees) ? node->subtree_count : 0;
}

// A null tag matches nothing. list_parser depends on this, since it looks a child up among the
// keys before it tests the tag for null.
bool tag_is(const char *name, const char *tag) { return tag && yfw_map_do_these_match(name, tag); }

// The first supported child of this name, in table order; read-only children
// only in requests that include operational state.
const Child *find_child(const Child *children, uint32_t n, const char *tag, bool read_all) {
    // A read-only entry is passed over, not refused, when the request leaves state out. The caller
    // then gets null and treats the tag like one the table does not have.
    for (uint32_t i = 0; i < n; ++i)
        if ((!children[i].read_only || read_all) && tag_is(children[i].tag, tag)) return &children[i];
    // The caller decides by namespace what a miss means: an OpenConfig child is unsupported, any
    // other one goes to the augment parser.
    return nullptr;
}

// A node without a namespace counts as foreign, so an unknown child of that kind reaches the
// augment parser and raises no unsupported-tag error.
bool in_openconfig_ns(const yfw_datatree *node) {
    return node->ns && yfw_map_do_these_match(YMAP_NS_OPENCONFIG, node->ns);
}

// Children detached from a node for the duration of a pass or walk; the node's
// own bookkeeping is put back exactly as it was found.
struct Detached {
    // Borrowed from the node, not owned. If put_back is left out, the node stays childless.
    yfw_datatree *subtrees;
    uint32_t count;
    // Holds the flag bit itself or 0, not a truth value, so that it can be ORed straight back into
    // the flags.
    uint32_t had_flag;

    // Clears pointer, count and flag together, so that a parser handed the node meanwhile sees a
    // consistent childless node.
    static Detached take(yfw_datatree *node) {
        Detached d{node->subtrees, node->subtree_count, node->flags & YFW_NODE_HAS_SUBTREES};
        node->subtrees = nullptr;
        node->subtree_count = 0;
        node->flags &= ~uint32_t(YFW_NODE_HAS_SUBTREES);
        return d;
    }
    // Must be given the node that take was called on. ORing is enough because take cleared the
    // bit: a node that had no flag gets 0 ORed in and stays without one. Calling it twice writes
    // the same values again.
    void put_back(yfw_datatree *node) const {
        node->subtrees = subtrees;
        node->subtree_count = count;
        node->flags |= had_flag;
    }
};

// A replace split of this parser's node ends with the node back at replace and
// the walk's replace marks cleared, whatever a nested replace did to them.
void finish_replace(yfw_map_state *st, yfw_datatree *node) {
    // Both marks are dropped, as a walk can end here from either pass. A remove mark left behind
    // would make later list entries of the request skip their non-key children.
    st->walk_flags &= ~uint32_t(YFW_WALK_REPLACE_REMOVE | YFW_WALK_REPLACE_MERGE);
    set_operation(node, YFW_OP_REPLACE);
    st->replace_pending = 0;
}

// YFW_SEL_MATCH_SEEN is deliberately not in the mask: leaf_parser sets it together with the match
// mark, and it outlives the container whose marks are cleared here.
void clear_selection(yfw_map_state *st) {
    st->select_flags &= ~uint32_t(YFW_SEL_WHOLE | YFW_SEL_SELECTION_LEAF | YFW_SEL_MATCH_LEAF);
}

// ---------------------------------------------------------------------------
// Container parser
// ---------------------------------------------------------------------------

ymap_status container_parser(const ContainerRow &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    // The engine is shared, but the trace filter state is not: each row brings its own slots.
    SiteSlots<CS_SITES> &slot = *r.slots;
    YMAP_ENTRY_AT(ctx, slot[CS_START], slot[CS_INVALID], r.name, in, out);
    // The request is const in the signature, yet the engine changes its operation, flags and child
    // array during the walk. The replace and delete steps below put such changes back before
    // returning.
    yfw_datatree *node = writable(in);
    yfw_map_state *st = ctx->state;
    const bool read = ymap::is_read_request(ctx);
    const bool read_all = ymap::is_read_all(ctx);

    // Children as found on entry.
    yfw_datatree *kids;
    uint32_t count;
    // kids and count stay valid as locals while a replace detaches the children from the node,
    // which is why the child loop reads kids and not the node.
    if (!ymap::take_subtrees(ctx, slot[CS_NO_SUBTREE], r.name, node, &kids, &count)) {
        YMAP_TRACE_AT(ctx, slot[CS_NO_SUBTREE_END], r.name, "End");
        return YMAP_ERR_NO_SUBTREE;
    }

    // A delete names the node alone; its children must not come along.
    if (!r.read_only && st->subtree_walk != 1 && count != 0 && st->delete_walk == 0 &&
        yfw_map_is_request_delete(node)) {
        // Neither kind of walk gets here: in a whole-subtree walk the node belongs to an ancestor,
        // and in a delete walk a list entry is already in charge. A delete on a config container
        // that still holds one leaf ends here, before the node enters the hierarchy, so there is
        // nothing to undo.
        YMAP_TRACE_AT(ctx, slot[CS_DELETE_WITH_SUBTREE], r.name, "Delete request with subtree present");
        YMAP_TRACE_AT(ctx, slot[CS_DELETE_WITH_SUBTREE_END], r.name, "End");
        return YMAP_ERR_INVALID;
    }

    // In a whole-subtree walk the node passed in is an ancestor's, and its children are not this
    // container's. When a match leaf started that walk they are still attached, so the count is
    // forced to 0; otherwise they would be looked up in the wrong table.
    uint32_t walk = ((st->select_flags & YFW_SEL_WHOLE) && st->subtree_walk == 1) ? 0 : count;

    // In a whole-subtree walk the node is not this container's own. Entering it again or giving it
    // a new kind would change the ancestor's record.
    if (st->subtree_walk != 1) {
        yfw_map_add_to_node_hierarchy(ctx, node, 1);
        node->node_kind = YFW_KIND_CONTAINER;
        node->hier_flags |= YFW_HIER_KIND_SET;
        // Drops the marks of leaves walked earlier in the request, so that the selection test
        // below sees only what is set from here on.
        if (read) clear_selection(st);
    }

    // A replace becomes a remove pass over the childless node, then a merge pass.
    const bool replace = node->operation == YFW_OP_REPLACE;
    unsigned passes = 1;
    Detached kept{};
    uint32_t kept_walk = 0;
    // For a replace of a container with 3 children, the first pass has operation remove and walk
    // 0; the second has operation merge and walk 3. The node is given back to the caller with
    // operation replace and its 3 children.
    if (replace) {
        set_operation(node, YFW_OP_REMOVE);
        // This mark changes how nested code behaves: a skip ends only the pass, and list_parser
        // leaves non-key children alone.
        st->walk_flags |= YFW_WALK_REPLACE_REMOVE;
        st->replace_pending = 1;
        kept = Detached::take(node);
        kept_walk = walk;
        walk = 0;
        passes = 2;
    }

    ymap_status status = 0;
    // status is carried from pass to pass. After a failed remove pass the merge pass calls neither
    // the handler nor the child parsers, but still runs the closing steps that restore the node.
    for (unsigned pass = 0; pass < passes; ++pass) {
        bool to_end_of_pass = false;
        if (status == 0) {
            // The handler is told walk, not the node's own count, so in the remove pass of a
            // replace it hears of 0 children.
            status = r.handler(ctx, node, walk, out);
            if (status == YMAP_STATUS_SKIP) {
                // The walk flag is tested here and not the local replace, because the remove pass
                // may belong to an ancestor's replace.
                if (!(st->walk_flags & YFW_WALK_REPLACE_REMOVE)) {
                    // The handler says nothing below this node needs a walk.
                    if (st->subtree_walk != 1) yfw_map_remove_from_node_hierarchy(ctx, node);
                    if (replace) {
                        // In the merge pass the children are back already and this changes
                        // nothing. It covers an exit where the remove mark has gone before the
                        // children were returned.
                        kept.put_back(node);
                        finish_replace(st, node);
                    }
                    // The skip is turned into success, so the caller carries on with the siblings
                    // of this node.
                    return 0;
                }
                // In a remove pass the skip covers this pass only: the selection and whole-subtree
                // steps are left out, and a replace goes on to its merge pass.
                status = 0;
                to_end_of_pass = true;
            }
            // The first child that returns a nonzero status ends the loop; later children are not
            // parsed.
            for (uint32_t i = 0; !to_end_of_pass && status == 0 && i < walk; ++i) {
                const yfw_datatree *child = &kids[i];
                if (!child->tag) {
                    YMAP_ERROR_AT(ctx, slot[CS_NULL_TAG], r.name, "Tag name is not available!");
                    status = YMAP_ERR_NO_SUBTREE;
                } else if (const Child *c = find_child(r.children, r.child_count, child->tag, read_all)) {
                    status = c->parser(ctx, child, out);
                } else if (in_openconfig_ns(child)) {
                    YMAP_ERROR_AT(ctx, slot[CS_UNSUPPORTED], r.name, "Unsupported tag `%s` is specified in the request.",
                                  child->tag);
                    // A read passes over an unknown OpenConfig tag and goes on to the next child.
                    // An edit stops and reports the tag, since accepting it would drop
                    // configuration without notice.
                    if (read) {
                        status = 0;
                    } else {
                        ymap::report_error_tag(ctx, child->tag);
                        status = YMAP_ERR_UNSUPPORTED;
                    }
                } else {
                    status = r.augment(ctx, child, out);
                }
            }
        }

        // Selection and whole-subtree walk, also after a failure.
        if (!to_end_of_pass) {
            uint32_t &sel = st->select_flags;
            // A match leaf without any selection leaf asks for the whole container. A read of a
            // destination's config with only a valued destination-address sets the match mark
            // alone, so destination-port is read too. If a bare destination-port is also named,
            // both marks are set and only the named leaves are read.
            if ((sel & (YFW_SEL_SELECTION_LEAF | YFW_SEL_MATCH_LEAF)) == YFW_SEL_MATCH_LEAF) {
                sel |= YFW_SEL_WHOLE;
                sel &= ~uint32_t(YFW_SEL_MATCH_LEAF | YFW_SEL_SELECTION_LEAF);
            }
            // No children to walk also means the whole container. That covers an empty read
            // filter, the remove pass of a replace, and a container reached through an ancestor's
            // walk.
            if (walk == 0 || (sel & YFW_SEL_WHOLE)) {
                const bool walk_it = r.read_only ? read : (read || yfw_map_is_request_delete(node));
                if (walk_it) {
                    // Only the level that starts the walk ends it. If a nested container reset the
                    // flag, its later siblings would take the ancestor's node for their own.
                    const bool set_walk = st->subtree_walk != 1;
                    if (set_walk) st->subtree_walk = 1;
                    // Children are shown remove in place of delete. In NETCONF, deleting data that
                    // does not exist is an error while removing it is not, and a container being
                    // deleted need not have every child the table lists.
                    const bool presented = !r.read_only && node->operation == YFW_OP_DELETE &&
                                           yfw_map_is_request_delete(node);
                    if (presented) set_operation(node, YFW_OP_REMOVE);
                    // The child parsers are handed this node, not a child, and find subtree_walk
                    // at 1. Their statuses are not collected: status keeps what the handler and
                    // the child loop gave.
                    for (uint32_t i = 0; i < r.child_count; ++i)
                        if (!r.children[i].read_only || read_all) r.children[i].parser(ctx, node, out);
                    if (presented) set_operation(node, YFW_OP_DELETE);
                    r.augment(ctx, node, out);
                    if (set_walk) st->subtree_walk = 0;
                    // The request to read everything has been met. A mark left set would spread to
                    // the container walked next.
                    clear_selection(st);
                }
            }
        }

        // These steps also run after the merge pass, where they repeat values already in place;
        // finish_replace then sets the final state.
        if (replace) {
            // From the remove pass to the merge pass: the children come back.
            set_operation(node, YFW_OP_MERGE);
            st->walk_flags |= YFW_WALK_REPLACE_MERGE;
            st->walk_flags &= ~uint32_t(YFW_WALK_REPLACE_REMOVE);
            kept.put_back(node);
            // Only now do the children count again: the loop of the merge pass runs over kids up
            // to this number.
            walk = kept_walk;
        }
    }
    if (replace) finish_replace(st, node);

    // Pairs with the entry into the hierarchy above. The test gives the same answer in both places
    // because a walk started here has been ended by now.
    if (st->subtree_walk != 1) yfw_map_remove_from_node_hierarchy(ctx, node);
    YMAP_TRACE_AT(ctx, slot[CS_END], r.name, "End");
    // May be YMAP_STATUS_SKIP when a leaf handler returned it. An enclosing list entry turns that
    // into 0.
    return status;
}

// ---------------------------------------------------------------------------
// List-entry parser
// ---------------------------------------------------------------------------

int key_index(const ListRow &r, const char *tag) {
    // The index found here also selects the key parser and the counter of that key; -1 stands for
    // a child that is not a key, a null tag included.
    for (uint32_t k = 0; k < r.key_count; ++k)
        if (tag_is(r.keys[k].name, tag)) return int(k);
    return -1;
}

// Runs one list entry: checks its keys, calls the handler, then parses the children of the request
// entry or of the entries the handler pushed on the interim-tree stack. An entry that names only
// its keys, or nothing, is expanded over the whole child table. A key error found on entry does
// not return at once: it is kept in status, which disarms the passes, and the closing steps still
// run.
ymap_status list_parser(const ListRow &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    SiteSlots<LS_SITES> &slot = *r.slots;
    YMAP_ENTRY_AT(ctx, slot[LS_START], slot[LS_INVALID], r.name, in, out);
    yfw_datatree *entry = writable(in);
    yfw_map_state *st = ctx->state;
    const bool read = ymap::is_read_request(ctx);
    const bool read_all = ymap::is_read_all(ctx);
    const bool strict = ymap::is_strict_edit(ctx);
    // A function and not a stored value, because set_operation changes the entry between the
    // passes of a replace and the answer must follow.
    auto deleted = [entry] { return yfw_map_is_request_delete(entry) != 0; };

    yfw_datatree *kids;
    uint32_t count;
    if (!ymap::take_subtrees(ctx, slot[LS_NO_SUBTREE], r.name, entry, &kids, &count)) {
        YMAP_TRACE_AT(ctx, slot[LS_NO_SUBTREE_END], r.name, "End");
        return YMAP_ERR_NO_SUBTREE;
    }

    // An edit entry must name its keys.
    if (count == 0) {
        // The message is emitted even inside a walk, where an entry without children is normal
        // because the node is the parent's. Only the stricter test below refuses the request.
        if (!r.read_only) YMAP_ERROR_AT(ctx, slot[LS_NO_KEYS], r.name, "No keys specified with a list node.");
        if (st->subtree_walk != 1 && st->delete_walk == 0 && strict) {
            YMAP_ERROR_AT(ctx, slot[LS_NO_KEYS_REFUSED], r.name, "No keys specified with a list node.");
            YMAP_TRACE_AT(ctx, slot[LS_NO_KEYS_END], r.name, "End");
            return YMAP_ERR_NO_SUBTREE;
        }
    }

    // Remembered so that the early exit on a leafref failure undoes exactly what was done here.
    const bool entered = st->subtree_walk != 1;
    if (entered) {
        yfw_map_add_to_node_hierarchy(ctx, entry, 2);
        entry->node_kind = YFW_KIND_LIST_ENTRY;
        entry->hier_flags |= YFW_HIER_KIND_SET;
        if (read) clear_selection(st);
    }

    // Runs before the handler and the key parsers; when it fails, the keys are not looked at
    // either.
    ymap_status status = yfw_map_update_current_list_node(ctx, r.list_path);

    // Keys and other children of the entry, as the request names them.
    uint32_t keys_met = 0, keys_valued = 0;
    uint32_t met_per_key[2] = {0, 0};
    // Together these two decide whether an entry is taken as a whole: it is only when each key
    // named has a value and nothing else is named.
    bool key_without_value = false, other_child = false;
    if (count != 0 && status == 0) {
        for (uint32_t i = 0; i < count && st->subtree_walk != 1 && st->delete_walk == 0; ++i) {
            yfw_datatree *child = &kids[i];
            const int k = key_index(r, child->tag);
            if (k < 0) {
                // A child with a null tag lands here too; the child loop reports it later.
                other_child = true;
                continue;
            }
            if (strict) {
                // In OpenConfig models a list key is a leafref to the leaf of the same name under
                // config, so an edit has to give both the same value.
                ymap_status ref = yfw_map_check_oc_leafref(ctx, r.list_path, "config", child->tag, entry);
                if (ref != 0) {
                    YMAP_ERROR_AT(ctx, slot[LS_LEAFREF], r.name, "leafref value check fail");
                    // Leave the hierarchy as it was before this entry.
                    if (entered) yfw_map_remove_from_node_hierarchy(ctx, entry);
                    YMAP_TRACE_AT(ctx, slot[LS_LEAFREF_END], r.name, "End");
                    return ref;
                }
            }
            // A bare key still counts as met. Only keys_valued tells a key with a value from one
            // used as a plain selection.
            ++keys_met;
            ++met_per_key[k];
            ymap::mark_key(child);
            if (child->flags & YFW_NODE_HAS_VALUE)
                ++keys_valued;
            else
                key_without_value = true;
        }
    }
    if (!r.read_only && count != 0 && st->subtree_walk != 1 && st->delete_walk == 0) {
        const uint32_t k = r.key_count;
        // K key leaves are only the keys when each key is among them once.
        const bool each_once = met_per_key[0] == 1 && (k < 2 || met_per_key[1] == 1);
        // With two keys, naming destination-address alone gives 1 met of 2 and fails. Naming it
        // twice gives 2 met, but counts of 2 and 0, and fails as well. Both keys bare give 2 met
        // and 0 valued, which passes in a read and fails in a strict edit. No key at all passes
        // only when the edit is not strict.
        if ((keys_met != 0 && keys_met != k) || (keys_met == k && !each_once) ||
            (keys_valued != 0 && keys_valued != k) || (strict && keys_valued != k)) {
            YMAP_ERROR_AT(ctx, slot[LS_KEY_ERROR], r.name, "List key node error.");
            ymap::report_error_tag(ctx, r.key_error_tag);
            // No return here: the nonzero status keeps the handler and the parsers from running,
            // while the end of the function still takes the entry out of the hierarchy.
            status = YMAP_ERR_LIST_KEY;
        }
    }

    // A replace becomes a keyed delete of the entry, then a merge of the request.
    const bool replace = entry->operation == YFW_OP_REPLACE;
    unsigned passes = 1;
    if (replace) {
        set_operation(entry, YFW_OP_REMOVE);
        st->walk_flags |= YFW_WALK_REPLACE_REMOVE;
        st->replace_pending = 1;
        // Both are reset so that the remove pass treats the entry as one that names only its keys
        // and deletes all of it. The merge pass sets other_child again as it meets the children.
        key_without_value = false;
        other_child = false;
        passes = 2;
    }

    bool deleted_mark = false, delete_walk_set = false;
    // At most one is added per pass, and only for a stack entry that has a child array.
    uint32_t taken_entries = 0;  // interim-tree entries taken with a child array, popped at the end
    for (unsigned pass = 0; pass < passes; ++pass) {
        bool called = false;
        yfw_itree_entry top{};
        bool taken = false;
        if (status == 0) {
            // Compared after the handler call, since the stack may already hold entries of
            // enclosing lists that must not be taken for this one's.
            const uint32_t stack_before = yfw_map_util_itree_stack_size(ctx);
            // An entry to be deleted that names just its keys. The handler sees delete_walk at 2,
            // which sets this call apart from the walk over the children, where the value is 1.
            if (deleted() && !other_child && keys_met != 0 && st->delete_walk == 0) {
                st->delete_walk = 2;
                status = r.handler(ctx, entry, out);
                st->delete_walk = 0;
                deleted_mark = true;
            } else {
                // Here the entry is reached from an ancestor's whole-subtree delete and has no
                // keys of its own. The delete walk stays on after the handler call so that the
                // child parsers run under it too.
                if (count == 0 && deleted() && st->delete_walk == 0 && st->subtree_walk == 1) {
                    st->delete_walk = 1;
                    deleted_mark = true;
                    delete_walk_set = true;
                }
                status = r.handler(ctx, entry, out);
            }
            called = true;
            // The continue below jumps over the closing steps of the pass, so the delete walk and
            // the switch from remove to merge are dealt with here. Without a replace there is no
            // further pass and the walk of the entry is over.
            if (status == YMAP_STATUS_SKIP) {
                if (delete_walk_set) {
                    st->delete_walk = 0;
                    delete_walk_set = false;
                }
                status = 0;
                if (replace) {
                    set_operation(entry, YFW_OP_MERGE);
                    st->walk_flags &= ~uint32_t(YFW_WALK_REPLACE_REMOVE);
                }
                continue;
            }
            // A grown stack means the handler pushed something. The entry is only looked at, not
            // popped, because its child array is used for the rest of the pass.
            if (yfw_map_util_itree_stack_size(ctx) > stack_before && yfw_map_util_itree_stack_peak(ctx, &top) == 0) {
                taken = true;
                if (top.subtrees) ++taken_entries;
            }
        }
        // An entry without an explicit operation passes on 0, not whatever the field happens to
        // hold. In a replace the context sees remove in the first pass and merge in the second.
        if (called && status == 0)
            ctx->list_operation = (entry->flags & YFW_NODE_HAS_OP) ? entry->operation : 0;

        // One iteration for the entry, or one per entry handed back on the interim-tree stack.
        const bool over_array = taken && top.subtrees && top.count != 0;
        // A handler that pushes an array of 3 gets 3 rounds, one per element. With nothing pushed,
        // or a null or empty array, there is one round over the request entry.
        const uint32_t iterations = over_array ? top.count : 1;
        for (uint32_t it = 0; it < iterations; ++it) {
            yfw_datatree *node = over_array ? &top.subtrees[it] : entry;
            bool node_entered = false;
            if (over_array) {
                if (status != 0) break;
                // The first element goes without this because the request entry already stands for
                // it in the hierarchy. Each later one is entered here and taken out at the end of
                // its round.
                if (it > 0) {
                    yfw_map_add_to_node_hierarchy(ctx, node, 2);
                    node_entered = true;
                    status = yfw_map_update_current_list_node(ctx, r.list_path);
                }
                // The callback runs before the element's children are counted, so children it
                // attaches are walked in the same round.
                if (status == 0 && top.callback) {
                    if (deleted()) set_operation(node, YFW_OP_REMOVE);
                    top.callback(ctx, node, out, 0);
                }
            }

            // An element from the stack brings its own children; the request entry uses those
            // taken at the start.
            const uint32_t n = over_array ? attached_count(node) : count;
            yfw_datatree *nk = over_array ? node->subtrees : kids;
            for (uint32_t i = 0; i < n && status == 0; ++i) {
                yfw_datatree *child = &nk[i];
                const int k = key_index(r, child->tag);
                const Child *c = nullptr;
                if (!child->tag) {
                    YMAP_ERROR_AT(ctx, slot[LS_NULL_TAG], r.name, "Tag name is not available!");
                    status = YMAP_ERR_NO_SUBTREE;
                } else if (k >= 0 && (!r.read_only || read_all)) {
                    // Needed although keys were checked on entry, because elements from the
                    // interim tree never went through that check.
                    if (!r.read_only && strict && !(child->flags & YFW_NODE_HAS_VALUE)) {
                        YMAP_ERROR_AT(ctx, slot[LS_EMPTY_KEY], r.name, "Empty list key specified.");
                        ymap::report_error_tag(ctx, child->tag);
                        status = YMAP_ERR_LIST_KEY;
                    } else if (!r.read_only && yfw_map_is_request_delete(child)) {
                        // A key identifies its entry and cannot go while the entry stays; the
                        // delete belongs on the entry itself.
                        YMAP_ERROR_AT(ctx, slot[LS_KEY_DELETE], r.name, "The key node should not have delete operation.");
                        yfw_oc_error_path(ctx);
                        status = YMAP_ERR_KEY_DELETE;
                    } else {
                        status = r.keys[k].parser(ctx, child, out);
                        // Lets keys that came with an interim-tree element count as well, so that
                        // an element with only its keys is expanded as a whole below.
                        if (child->flags & YFW_NODE_HAS_VALUE) keys_met = 1;
                        // Marked after the parser on purpose: outside walks leaf_parser sets
                        // node_kind to YFW_KIND_LEAF for keys too, and the key mark has to come
                        // last.
                        ymap::mark_key(child);
                    }
                } else if ((c = find_child(r.children, r.child_count, child->tag, read_all))) {
                    // In the remove pass the child is skipped and other_child stays false. That is
                    // what lets the step below delete the entry whole, after which the merge pass
                    // writes the child anew.
                    if (!(st->walk_flags & YFW_WALK_REPLACE_REMOVE)) {
                        status = c->parser(ctx, child, out);
                        other_child = true;
                    }
                } else if (st->walk_flags & YFW_WALK_REPLACE_REMOVE) {
                    // Only the keys are walked in the remove pass of a replace.
                } else if (in_openconfig_ns(child)) {
                    YMAP_ERROR_AT(ctx, slot[LS_UNSUPPORTED], r.name, "Unsupported tag `%s`is specified in the request.",
                                  child->tag);
                    // As in container_parser, a read ignores the tag and an edit is refused with
                    // the tag named.
                    if (!read) {
                        ymap::report_error_tag(ctx, child->tag);
                        status = YMAP_ERR_UNSUPPORTED;
                    }
                } else {
                    status = r.augment(ctx, child, out);
                    other_child = true;
                }
            }

            // An entry that names only its keys is read or deleted as a whole.
            if (status == 0 && !key_without_value && !other_child && keys_met != 0 && (read || deleted())) {
                const bool set_walk = st->subtree_walk != 1;
                if (set_walk) st->subtree_walk = 1;
                bool set_delete_walk = false;
                // The handler has already dealt with the delete of the entry, so the children run
                // under delete_walk 1 to let them see that they are part of it.
                if (deleted_mark) {
                    st->delete_walk = 1;
                    set_delete_walk = true;
                }
                yfw_datatree *t = node;
                if (deleted()) set_operation(t, YFW_OP_REMOVE);
                // The children stay reachable on the stack while they are detached from the node.
                // The push has to come first, because take clears the very fields it reads.
                yfw_map_util_itree_stack_push(ctx, (t->flags & YFW_NODE_HAS_SUBTREES) ? t->subtrees : nullptr,
                                              attached_count(t), nullptr);
                const Detached held = Detached::take(t);
                // The key parsers are not called here, since the child loop has run them already.
                for (uint32_t i = 0; i < r.child_count; ++i)
                    if (!r.children[i].read_only || read_all) r.children[i].parser(ctx, t, out);
                r.augment(ctx, t, out);
                if (set_walk) st->subtree_walk = 0;
                if (set_delete_walk || delete_walk_set) {
                    st->delete_walk = 0;
                    delete_walk_set = false;
                }
                // This has to precede the test that follows. With its children still detached the
                // entry would look childless and be walked a second time.
                held.put_back(t);
                yfw_map_util_itree_stack_pop(ctx);
            }

            // A childless entry (or the parent's node in a walk) is read or deleted whole.
            if (attached_count(node) == 0 && (r.read_only ? read : (read || deleted()))) {
                const bool set_walk = st->subtree_walk != 1;
                if (set_walk) st->subtree_walk = 1;
                bool presented = false;
                // Unlike the branch above, this one remembers whether the operation was delete, so
                // that the request entry gets it back once the configuration children are done.
                if (!r.read_only && deleted()) {
                    if (entry->operation == YFW_OP_DELETE) {
                        set_operation(entry, YFW_OP_REMOVE);
                        presented = true;
                    }
                    if (st->delete_walk == 0) {
                        st->delete_walk = 1;
                        delete_walk_set = true;
                    }
                }
                // Keys go before the other children, so that those are handled when the keys of
                // the entry have been through their parsers.
                if (!r.read_only || read_all)
                    for (uint32_t k = 0; k < r.key_count; ++k) r.keys[k].parser(ctx, entry, out);
                // Configuration children first, state children in a second loop after the
                // operation is restored: the state ones run only for a read that includes state.
                for (uint32_t i = 0; i < r.child_count; ++i)
                    if (!r.children[i].read_only) r.children[i].parser(ctx, entry, out);
                if (presented) set_operation(entry, YFW_OP_DELETE);
                if (read_all)
                    for (uint32_t i = 0; i < r.child_count; ++i)
                        if (r.children[i].read_only) r.children[i].parser(ctx, entry, out);
                r.augment(ctx, entry, out);
                if (set_walk) st->subtree_walk = 0;
                // Only a delete walk set for this entry is ended here. One that an enclosing entry
                // started leaves delete_walk_set false and stays on.
                if (delete_walk_set) {
                    st->delete_walk = 0;
                    delete_walk_set = false;
                }
            }

            if (node_entered) yfw_map_remove_from_node_hierarchy(ctx, node);
            // A child whose add needs no further walk ends the walk of this node
            // only: the skip is not passed on, the entry's siblings go on.
            if (status == YMAP_STATUS_SKIP) status = 0;
        }
        // A delete walk set around the handler call ends with this pass.
        if (delete_walk_set) {
            // Reached when neither whole-entry step above has cleared it, for instance because the
            // handler failed.
            st->delete_walk = 0;
            delete_walk_set = false;
        }

        // A read that names no key gets the keys added to the request entry.
        if (status == 0 && read && st->subtree_walk != 1 && other_child && keys_met == 0) {
            // Entries in the answer could not be told apart without their keys. The path is the
            // bare key name because it is added relative to the request entry, not to the output
            // tree. It happens after the child loop, which works from the children taken on entry.
            for (uint32_t k = 0; k < r.key_count; ++k) {
                yfw_datatree *created = nullptr;
                status = yfw_map_datatree_add_path_flagged(ctx, entry, r.keys[k].name, entry->ns, nullptr, nullptr,
                                                           &created, 0, 0);
                if (created) ymap::mark_key(created);
            }
        }

        if (replace) {
            // The second pass sees the entry as a merge without the remove mark, so non-key
            // children are parsed this time.
            set_operation(entry, YFW_OP_MERGE);
            st->walk_flags &= ~uint32_t(YFW_WALK_REPLACE_REMOVE);
        }
    }
    if (replace) finish_replace(st, entry);

    // Popped only now because the arrays were in use during the passes. Stack entries without a
    // child array are not counted and stay where they are.
    for (; taken_entries != 0; --taken_entries) yfw_map_util_itree_stack_pop(ctx);

    if (st->subtree_walk != 1) yfw_map_remove_from_node_hierarchy(ctx, entry);
    YMAP_TRACE_AT(ctx, slot[LS_END], r.name, "End");
    return status;
}

// ---------------------------------------------------------------------------
// Key-leaf and leaf parsers
// ---------------------------------------------------------------------------

ymap_status leaf_parser(const LeafRow &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    SiteSlots<FS_SITES> &slot = *r.slots;
    YMAP_ENTRY_AT(ctx, slot[FS_START], slot[FS_INVALID], r.name, in, out);
    // The handler runs before the marking below and so sees the kind the node had on entry. Its
    // status is returned unchanged, a skip included.
    const ymap_status status = r.handler(ctx, in, out);
    yfw_datatree *leaf = writable(in);
    yfw_map_state *st = ctx->state;
    // In a walk the node passed in is an ancestor's container or list entry. Marking it would turn
    // that node into a leaf and set selection flags the request never asked for.
    if (st->subtree_walk != 1 && st->delete_walk == 0) {
        leaf->node_kind = YFW_KIND_LEAF;
        leaf->hier_flags |= YFW_HIER_KIND_SET;
        if (!r.key && ymap::is_read_request(ctx)) {
            // In a read a valued leaf is a content match, a bare one a selection.
            if (leaf->flags & YFW_NODE_HAS_VALUE) {
                // The container that holds this leaf reads the flags after its child loop: a match
                // mark without a selection mark widens the read to the whole container.
                st->select_flags |= YFW_SEL_MATCH_LEAF | YFW_SEL_MATCH_SEEN;
                leaf->node_kind = YFW_KIND_MATCH_LEAF;
            } else {
                st->select_flags |= YFW_SEL_SELECTION_LEAF;
            }
        }
    }
    YMAP_TRACE_AT(ctx, slot[FS_END], r.name, "End");
    return status;
}

// Leaf rows hold nothing beyond the name, the key flag and the handler, so they are stamped from
// the node list and need no table line of their own.
#define OC_LEAF_ROW(s, is_key)                                                                  \
    SiteSlots<FS_SITES> slots_##s;                                                              \
    constexpr LeafRow row_##s = {YMAP_STR(YMAP_OC_PARSER(s)), is_key, YMAP_OC_LEAF(s), &slots_##s};
// Containers and lists expand to nothing here because their rows are written out above with their
// children.
#define OC_LEAF_ROW_CONTAINER(s)
#define OC_LEAF_ROW_STATE_CONTAINER(s)
#define OC_LEAF_ROW_LIST(s)
#define OC_LEAF_ROW_KEY_LEAF(s) OC_LEAF_ROW(s, true)
#define OC_LEAF_ROW_LEAF(s) OC_LEAF_ROW(s, false)
// The kind from the node list is pasted into the macro name. A new kind therefore needs its own
// OC_LEAF_ROW_, OC_CHECK_ and OC_ENGINE_ definition, or the build fails.
#define OC_LEAF_ROWS(kind, s) OC_LEAF_ROW_##kind(s)
YMAP_OC_NODES(OC_LEAF_ROWS)

// Every container row must carry the template its node list entry names.
#define OC_CHECK_CONTAINER(s) static_assert(!row_##s.read_only, #s " is a read-only container");
#define OC_CHECK_STATE_CONTAINER(s) static_assert(row_##s.read_only, #s " is not a read-only container");
#define OC_CHECK_LIST(s) static_assert(row_##s.key_count >= 1, #s " has no key");
#define OC_CHECK_KEY_LEAF(s)
#define OC_CHECK_LEAF(s)
#define OC_CHECK(kind, s) OC_CHECK_##kind(s)
YMAP_OC_NODES(OC_CHECK)

} // namespace

// ---------------------------------------------------------------------------
// The exported parsers, one per schema node.
// ---------------------------------------------------------------------------

#define OC_ENGINE_CONTAINER container_parser
// Both container kinds share one engine; the difference lies in read_only of the row, which the
// static checks above compare with the kind.
#define OC_ENGINE_STATE_CONTAINER container_parser
#define OC_ENGINE_LIST list_parser
#define OC_ENGINE_KEY_LEAF leaf_parser
#define OC_ENGINE_LEAF leaf_parser
// Each parser only binds its row to the engine. Naming the wrong engine for a kind does not
// compile, because the three row types are unrelated.
#define OC_DEFINE_PARSER(kind, s)                                                                          \
    extern "C" YMAP_EXPORT ymap_status YMAP_OC_PARSER(s)(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) { \
        return OC_ENGINE_##kind(row_##s, ctx, in, out);                                                    \
    }
// Expanded outside the unnamed namespace so that the parsers have external linkage under their C
// names. The tables above already point to them, so a declaration must come before the tables.
YMAP_OC_NODES(OC_DEFINE_PARSER)

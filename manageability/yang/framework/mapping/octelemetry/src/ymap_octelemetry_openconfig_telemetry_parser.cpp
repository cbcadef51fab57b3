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
// Walk flags
// ---------------------------------------------------------------------------

// subtree_walk for a scope: on (1) while the nodes below a named node are walked whole; set
// unless it is on already, and put back to 0 on every way out when this scope set it.
class SubtreeWalk {
public:
    explicit SubtreeWalk(yfw_map_state *st) : st_(st), set_(st->subtree_walk != 1) {
        if (set_) st_->subtree_walk = 1;
    }
    ~SubtreeWalk() {
        if (set_) st_->subtree_walk = 0;
    }
    SubtreeWalk(const SubtreeWalk &) = delete;
    SubtreeWalk &operator=(const SubtreeWalk &) = delete;

private:
    yfw_map_state *st_;
    bool set_;
};

// delete_walk for a scope: 1 while the entries below are deleted whole, 2 while a keyed
// entry's delete is handed to its handler. set() puts a value in; end(), or the end of the
// scope, puts 0 back once when set() was called.
class DeleteWalk {
public:
    explicit DeleteWalk(yfw_map_state *st) : st_(st) {}
    ~DeleteWalk() { end(); }
    DeleteWalk(const DeleteWalk &) = delete;
    DeleteWalk &operator=(const DeleteWalk &) = delete;
    void set(uint32_t value) {
        st_->delete_walk = value;
        set_ = true;
    }
    void end() {
        if (set_) st_->delete_walk = 0;
        set_ = false;
    }

private:
    yfw_map_state *st_;
    bool set_ = false;
};

// ---------------------------------------------------------------------------
// Container parser
// ---------------------------------------------------------------------------

// One container's walk: its row, the request and the children found on entry.
struct ContainerWalk {
    const ContainerRow &r;
    yfw_map_ctx ctx;
    yfw_datatree *node;
    yfw_datatree *out;
    yfw_map_state *st;
    bool read, read_all;
    yfw_datatree *kids = nullptr;
    uint32_t count = 0;
};

// The first walk children of the request, each to its parser (or to the augment handler).
ymap_status container_children(const ContainerWalk &w, uint32_t walk) {
    SiteSlots<CS_SITES> &slot = *w.r.slots;
    ymap_status status = 0;
    for (uint32_t i = 0; status == 0 && i < walk; ++i) {
        const yfw_datatree *child = &w.kids[i];
        if (!child->tag) {
            YMAP_ERROR_AT(w.ctx, slot[CS_NULL_TAG], w.r.name, "Tag name is not available!");
            status = YMAP_ERR_NO_SUBTREE;
        } else if (const Child *c = find_child(w.r.children, w.r.child_count, child->tag, w.read_all)) {
            status = c->parser(w.ctx, child, w.out);
        } else if (in_openconfig_ns(child)) {
            YMAP_ERROR_AT(w.ctx, slot[CS_UNSUPPORTED], w.r.name, "Unsupported tag `%s` is specified in the request.",
                          child->tag);
            if (!w.read) {
                ymap::report_error_tag(w.ctx, child->tag);
                status = YMAP_ERR_UNSUPPORTED;
            }
        } else {
            status = w.r.augment(w.ctx, child, w.out);
        }
    }
    return status;
}

// The selection, then the whole-subtree walk (a read, or a delete of an edit container):
// every supported child's parser on the container itself. Also after a failure.
void container_whole(const ContainerWalk &w, uint32_t walk) {
    uint32_t &sel = w.st->select_flags;
    if ((sel & (YFW_SEL_SELECTION_LEAF | YFW_SEL_MATCH_LEAF)) == YFW_SEL_MATCH_LEAF) {
        sel |= YFW_SEL_WHOLE;
        sel &= ~uint32_t(YFW_SEL_MATCH_LEAF | YFW_SEL_SELECTION_LEAF);
    }
    if (walk != 0 && !(sel & YFW_SEL_WHOLE)) return;
    const ContainerRow &r = w.r;
    if (!(r.read_only ? w.read : (w.read || yfw_map_is_request_delete(w.node)))) return;
    {
        SubtreeWalk whole(w.st);
        const bool presented = !r.read_only && w.node->operation == YFW_OP_DELETE && yfw_map_is_request_delete(w.node);
        if (presented) set_operation(w.node, YFW_OP_REMOVE);
        for (uint32_t i = 0; i < r.child_count; ++i)
            if (!r.children[i].read_only || w.read_all) r.children[i].parser(w.ctx, w.node, w.out);
        if (presented) set_operation(w.node, YFW_OP_DELETE);
        r.augment(w.ctx, w.node, w.out);
    }
    clear_selection(w.st);
}

// The container added to the node hierarchy, unless a whole-subtree walk passes through it.
void container_enter(const ContainerWalk &w) {
    if (w.st->subtree_walk == 1) return;
    yfw_map_add_to_node_hierarchy(w.ctx, w.node, 1);
    w.node->node_kind = YFW_KIND_CONTAINER;
    w.node->hier_flags |= YFW_HIER_KIND_SET;
    if (w.read) clear_selection(w.st);
}

ymap_status container_parser(const ContainerRow &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    SiteSlots<CS_SITES> &slot = *r.slots;
    YMAP_ENTRY_AT(ctx, slot[CS_START], slot[CS_INVALID], r.name, in, out);
    ContainerWalk w{r, ctx, writable(in), out, ctx->state, ymap::is_read_request(ctx), ymap::is_read_all(ctx)};
    yfw_datatree *node = w.node;
    yfw_map_state *st = w.st;
    if (!ymap::take_subtrees(ctx, slot[CS_NO_SUBTREE], r.name, node, &w.kids, &w.count)) {
        YMAP_TRACE_AT(ctx, slot[CS_NO_SUBTREE_END], r.name, "End");
        return YMAP_ERR_NO_SUBTREE;
    }
    // A delete names the node alone; its children must not come along.
    if (!r.read_only && st->subtree_walk != 1 && w.count != 0 && st->delete_walk == 0 &&
        yfw_map_is_request_delete(node)) {
        YMAP_TRACE_AT(ctx, slot[CS_DELETE_WITH_SUBTREE], r.name, "Delete request with subtree present");
        YMAP_TRACE_AT(ctx, slot[CS_DELETE_WITH_SUBTREE_END], r.name, "End");
        return YMAP_ERR_INVALID;
    }
    uint32_t walk = ((st->select_flags & YFW_SEL_WHOLE) && st->subtree_walk == 1) ? 0 : w.count;
    container_enter(w);

    // A replace becomes a remove pass over the childless node, then a merge pass.
    const bool replace = node->operation == YFW_OP_REPLACE;
    unsigned passes = 1;
    Detached kept{};
    uint32_t kept_walk = 0;
    if (replace) {
        set_operation(node, YFW_OP_REMOVE);
        st->walk_flags |= YFW_WALK_REPLACE_REMOVE;
        st->replace_pending = 1;
        kept = Detached::take(node);
        kept_walk = walk;
        walk = 0;
        passes = 2;
    }

    ymap_status status = 0;
    for (unsigned pass = 0; pass < passes; ++pass) {
        bool to_end_of_pass = false;
        if (status == 0) {
            status = r.handler(ctx, node, walk, out);
            if (status == YMAP_STATUS_SKIP) {
                if (!(st->walk_flags & YFW_WALK_REPLACE_REMOVE)) {
                    // The handler says nothing below this node needs a walk.
                    if (st->subtree_walk != 1) yfw_map_remove_from_node_hierarchy(ctx, node);
                    if (replace) {
                        kept.put_back(node);
                        finish_replace(st, node);
                    }
                    return 0;
                }
                status = 0;
                to_end_of_pass = true;
            }
            if (!to_end_of_pass && status == 0) status = container_children(w, walk);
        }
        if (!to_end_of_pass) container_whole(w, walk);
        if (replace) {
            // From the remove pass to the merge pass: the children come back.
            set_operation(node, YFW_OP_MERGE);
            st->walk_flags |= YFW_WALK_REPLACE_MERGE;
            st->walk_flags &= ~uint32_t(YFW_WALK_REPLACE_REMOVE);
            kept.put_back(node);
            walk = kept_walk;
        }
    }
    if (replace) finish_replace(st, node);

    if (st->subtree_walk != 1) yfw_map_remove_from_node_hierarchy(ctx, node);
    YMAP_TRACE_AT(ctx, slot[CS_END], r.name, "End");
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

// One list entry's walk: its row, the request, the children found on entry and what the
// phases learn of them.
struct EntryWalk {
    EntryWalk(const ListRow &row, yfw_map_ctx c, yfw_datatree *e, yfw_datatree *o)
        : r(row), ctx(c), entry(e), out(o), st(c->state), read(ymap::is_read_request(c)),
          read_all(ymap::is_read_all(c)), strict(ymap::is_strict_edit(c)) {}
    bool deleted() const { return yfw_map_is_request_delete(entry) != 0; }

    const ListRow &r;
    yfw_map_ctx ctx;
    yfw_datatree *entry;
    yfw_datatree *out;
    yfw_map_state *st;
    bool read, read_all, strict;
    yfw_datatree *kids = nullptr;
    uint32_t count = 0;
    bool entered = false; // added to the node hierarchy by this parser
    // the key census: keys named (per key) and valued, and whether other children came
    uint32_t keys_met = 0, keys_valued = 0;
    uint32_t met_per_key[2] = {0, 0};
    bool key_without_value = false, other_child = false;
    bool replace = false;
    bool deleted_mark = false;  // the entry's delete went to its handler under a delete walk
    uint32_t taken_entries = 0; // interim-tree entries taken with a child array, popped at the end
};

// The key census of the request's children. A key whose leafref check fails ends the entry
// at once: false, *ref its status, the hierarchy as it was before the entry.
bool census_keys(EntryWalk &e, ymap_status *ref) {
    SiteSlots<LS_SITES> &slot = *e.r.slots;
    for (uint32_t i = 0; i < e.count && e.st->subtree_walk != 1 && e.st->delete_walk == 0; ++i) {
        yfw_datatree *child = &e.kids[i];
        const int k = key_index(e.r, child->tag);
        if (k < 0) {
            e.other_child = true;
            continue;
        }
        if (e.strict) {
            *ref = yfw_map_check_oc_leafref(e.ctx, e.r.list_path, "config", child->tag, e.entry);
            if (*ref != 0) {
                YMAP_ERROR_AT(e.ctx, slot[LS_LEAFREF], e.r.name, "leafref value check fail");
                if (e.entered) yfw_map_remove_from_node_hierarchy(e.ctx, e.entry);
                YMAP_TRACE_AT(e.ctx, slot[LS_LEAFREF_END], e.r.name, "End");
                return false;
            }
        }
        ++e.keys_met;
        ++e.met_per_key[k];
        ymap::mark_key(child);
        if (child->flags & YFW_NODE_HAS_VALUE)
            ++e.keys_valued;
        else
            e.key_without_value = true;
    }
    return true;
}

// The keys of an edit entry: all of them or none, each once, all valued or none (all in a
// strict edit).
ymap_status check_keys(const EntryWalk &e) {
    if (e.r.read_only || e.count == 0 || e.st->subtree_walk == 1 || e.st->delete_walk != 0) return 0;
    const uint32_t k = e.r.key_count;
    // K key leaves are only the keys when each key is among them once.
    const bool each_once = e.met_per_key[0] == 1 && (k < 2 || e.met_per_key[1] == 1);
    if ((e.keys_met != 0 && e.keys_met != k) || (e.keys_met == k && !each_once) ||
        (e.keys_valued != 0 && e.keys_valued != k) || (e.strict && e.keys_valued != k)) {
        YMAP_ERROR_AT(e.ctx, (*e.r.slots)[LS_KEY_ERROR], e.r.name, "List key node error.");
        ymap::report_error_tag(e.ctx, e.r.key_error_tag);
        return YMAP_ERR_LIST_KEY;
    }
    return 0;
}

// The entry's handler, with the delete walk a delete of the entry asks for: 2 around the
// call for a delete that names the keys, or 1 from here to the end of the pass (pass_walk)
// for a keyless one inside a whole-subtree walk.
ymap_status call_handler(EntryWalk &e, DeleteWalk &pass_walk) {
    if (e.deleted() && !e.other_child && e.keys_met != 0 && e.st->delete_walk == 0) {
        ymap_status status;
        {
            DeleteWalk keyed(e.st);
            keyed.set(2);
            status = e.r.handler(e.ctx, e.entry, e.out);
        }
        e.deleted_mark = true;
        return status;
    }
    if (e.count == 0 && e.deleted() && e.st->delete_walk == 0 && e.st->subtree_walk == 1) {
        pass_walk.set(1);
        e.deleted_mark = true;
    }
    return e.r.handler(e.ctx, e.entry, e.out);
}

// The n children nk of one node of the entry, each to its parser: keys, supported children
// (not in the remove pass of a replace), augments.
ymap_status entry_children(EntryWalk &e, yfw_datatree *nk, uint32_t n) {
    SiteSlots<LS_SITES> &slot = *e.r.slots;
    const ListRow &r = e.r;
    ymap_status status = 0;
    for (uint32_t i = 0; i < n && status == 0; ++i) {
        yfw_datatree *child = &nk[i];
        const bool removing = e.st->walk_flags & YFW_WALK_REPLACE_REMOVE;
        const int k = key_index(r, child->tag);
        const Child *c = nullptr;
        if (!child->tag) {
            YMAP_ERROR_AT(e.ctx, slot[LS_NULL_TAG], r.name, "Tag name is not available!");
            status = YMAP_ERR_NO_SUBTREE;
        } else if (k >= 0 && (!r.read_only || e.read_all)) {
            if (!r.read_only && e.strict && !(child->flags & YFW_NODE_HAS_VALUE)) {
                YMAP_ERROR_AT(e.ctx, slot[LS_EMPTY_KEY], r.name, "Empty list key specified.");
                ymap::report_error_tag(e.ctx, child->tag);
                status = YMAP_ERR_LIST_KEY;
            } else if (!r.read_only && yfw_map_is_request_delete(child)) {
                YMAP_ERROR_AT(e.ctx, slot[LS_KEY_DELETE], r.name, "The key node should not have delete operation.");
                yfw_oc_error_path(e.ctx);
                status = YMAP_ERR_KEY_DELETE;
            } else {
                status = r.keys[k].parser(e.ctx, child, e.out);
                if (child->flags & YFW_NODE_HAS_VALUE) e.keys_met = 1;
                ymap::mark_key(child);
            }
        } else if ((c = find_child(r.children, r.child_count, child->tag, e.read_all))) {
            if (!removing) {
                status = c->parser(e.ctx, child, e.out);
                e.other_child = true;
            }
        } else if (removing) {
            // Only the keys are walked in the remove pass of a replace.
        } else if (in_openconfig_ns(child)) {
            YMAP_ERROR_AT(e.ctx, slot[LS_UNSUPPORTED], r.name, "Unsupported tag `%s`is specified in the request.",
                          child->tag);
            if (!e.read) {
                ymap::report_error_tag(e.ctx, child->tag);
                status = YMAP_ERR_UNSUPPORTED;
            }
        } else {
            status = r.augment(e.ctx, child, e.out);
            e.other_child = true;
        }
    }
    return status;
}

// An entry that names only its keys is read or deleted as a whole: every supported child's
// parser on the node t, whose own children are held back meanwhile.
void entry_named_by_keys(EntryWalk &e, yfw_datatree *t, DeleteWalk &pass_walk) {
    const ListRow &r = e.r;
    Detached held{};
    {
        SubtreeWalk whole(e.st);
        DeleteWalk deleting(e.st);
        if (e.deleted_mark) deleting.set(1);
        if (e.deleted()) set_operation(t, YFW_OP_REMOVE);
        yfw_map_util_itree_stack_push(e.ctx, (t->flags & YFW_NODE_HAS_SUBTREES) ? t->subtrees : nullptr,
                                      attached_count(t), nullptr);
        held = Detached::take(t);
        for (uint32_t i = 0; i < r.child_count; ++i)
            if (!r.children[i].read_only || e.read_all) r.children[i].parser(e.ctx, t, e.out);
        r.augment(e.ctx, t, e.out);
    }
    pass_walk.end();
    held.put_back(t);
    yfw_map_util_itree_stack_pop(e.ctx);
}

// A childless entry (or the parent's node in a walk) is read or deleted whole: the keys' and
// the children's parsers on the entry.
void entry_childless(EntryWalk &e, DeleteWalk &pass_walk) {
    const ListRow &r = e.r;
    yfw_datatree *entry = e.entry;
    {
        SubtreeWalk whole(e.st);
        bool presented = false;
        if (!r.read_only && e.deleted()) {
            if (entry->operation == YFW_OP_DELETE) {
                set_operation(entry, YFW_OP_REMOVE);
                presented = true;
            }
            if (e.st->delete_walk == 0) pass_walk.set(1);
        }
        if (!r.read_only || e.read_all)
            for (uint32_t k = 0; k < r.key_count; ++k) r.keys[k].parser(e.ctx, entry, e.out);
        for (uint32_t i = 0; i < r.child_count; ++i)
            if (!r.children[i].read_only) r.children[i].parser(e.ctx, entry, e.out);
        if (presented) set_operation(entry, YFW_OP_DELETE);
        if (e.read_all)
            for (uint32_t i = 0; i < r.child_count; ++i)
                if (r.children[i].read_only) r.children[i].parser(e.ctx, entry, e.out);
        r.augment(e.ctx, entry, e.out);
    }
    pass_walk.end();
}

// One node of a pass: the entry itself (top null), or entry it of those the handler handed
// back on the interim-tree stack (top): its children, then the whole-entry read or delete.
ymap_status entry_node(EntryWalk &e, const yfw_itree_entry *top, uint32_t it, DeleteWalk &pass_walk,
                       ymap_status status) {
    yfw_datatree *node = top ? &top->subtrees[it] : e.entry;
    bool node_entered = false;
    if (top) {
        if (it > 0) {
            yfw_map_add_to_node_hierarchy(e.ctx, node, 2);
            node_entered = true;
            status = yfw_map_update_current_list_node(e.ctx, e.r.list_path);
        }
        if (status == 0 && top->callback) {
            if (e.deleted()) set_operation(node, YFW_OP_REMOVE);
            top->callback(e.ctx, node, e.out, 0);
        }
    }
    if (status == 0) status = entry_children(e, top ? node->subtrees : e.kids, top ? attached_count(node) : e.count);
    if (status == 0 && !e.key_without_value && !e.other_child && e.keys_met != 0 && (e.read || e.deleted()))
        entry_named_by_keys(e, node, pass_walk);
    if (attached_count(node) == 0 && (e.r.read_only ? e.read : (e.read || e.deleted()))) entry_childless(e, pass_walk);
    if (node_entered) yfw_map_remove_from_node_hierarchy(e.ctx, node);
    // A child whose add needs no further walk ends the walk of this node only: the skip
    // is not passed on, the entry's siblings go on.
    return status == YMAP_STATUS_SKIP ? 0 : status;
}

// A read that names no key gets the keys added to the request entry.
ymap_status add_read_keys(const EntryWalk &e) {
    ymap_status status = 0;
    for (uint32_t k = 0; k < e.r.key_count; ++k) {
        yfw_datatree *created = nullptr;
        status = yfw_map_datatree_add_path_flagged(e.ctx, e.entry, e.r.keys[k].name, e.entry->ns, nullptr, nullptr,
                                                   &created, 0, 0);
        if (created) ymap::mark_key(created);
    }
    return status;
}

// The end of a pass of a replace: the merge pass follows.
void end_replace_pass(const EntryWalk &e) {
    if (!e.replace) return;
    set_operation(e.entry, YFW_OP_MERGE);
    e.st->walk_flags &= ~uint32_t(YFW_WALK_REPLACE_REMOVE);
}

// One pass over the entry (a replace has two: the keyed remove, then the merge): the
// handler, the walk of the entry or of each entry it handed back, the keys added for reads.
ymap_status entry_pass(EntryWalk &e, ymap_status status) {
    DeleteWalk pass_walk(e.st);
    bool called = false, taken = false;
    yfw_itree_entry top{};
    if (status == 0) {
        const uint32_t stack_before = yfw_map_util_itree_stack_size(e.ctx);
        status = call_handler(e, pass_walk);
        called = true;
        if (status == YMAP_STATUS_SKIP) {
            pass_walk.end();
            end_replace_pass(e);
            return 0;
        }
        if (yfw_map_util_itree_stack_size(e.ctx) > stack_before && yfw_map_util_itree_stack_peak(e.ctx, &top) == 0) {
            taken = true;
            if (top.subtrees) ++e.taken_entries;
        }
    }
    if (called && status == 0)
        e.ctx->list_operation = (e.entry->flags & YFW_NODE_HAS_OP) ? e.entry->operation : 0;

    // One iteration for the entry, or one per entry handed back on the interim-tree stack.
    const bool over_array = taken && top.subtrees && top.count != 0;
    const uint32_t iterations = over_array ? top.count : 1;
    for (uint32_t it = 0; it < iterations && !(over_array && status != 0); ++it)
        status = entry_node(e, over_array ? &top : nullptr, it, pass_walk, status);
    pass_walk.end();

    if (status == 0 && e.read && e.st->subtree_walk != 1 && e.other_child && e.keys_met == 0)
        status = add_read_keys(e);
    end_replace_pass(e);
    return status;
}

ymap_status list_parser(const ListRow &r, yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out) {
    SiteSlots<LS_SITES> &slot = *r.slots;
    YMAP_ENTRY_AT(ctx, slot[LS_START], slot[LS_INVALID], r.name, in, out);
    EntryWalk e(r, ctx, writable(in), out);
    yfw_map_state *st = e.st;
    if (!ymap::take_subtrees(ctx, slot[LS_NO_SUBTREE], r.name, e.entry, &e.kids, &e.count)) {
        YMAP_TRACE_AT(ctx, slot[LS_NO_SUBTREE_END], r.name, "End");
        return YMAP_ERR_NO_SUBTREE;
    }
    // An edit entry must name its keys.
    if (e.count == 0) {
        if (!r.read_only) YMAP_ERROR_AT(ctx, slot[LS_NO_KEYS], r.name, "No keys specified with a list node.");
        if (st->subtree_walk != 1 && st->delete_walk == 0 && e.strict) {
            YMAP_ERROR_AT(ctx, slot[LS_NO_KEYS_REFUSED], r.name, "No keys specified with a list node.");
            YMAP_TRACE_AT(ctx, slot[LS_NO_KEYS_END], r.name, "End");
            return YMAP_ERR_NO_SUBTREE;
        }
    }
    e.entered = st->subtree_walk != 1;
    if (e.entered) {
        yfw_map_add_to_node_hierarchy(ctx, e.entry, 2);
        e.entry->node_kind = YFW_KIND_LIST_ENTRY;
        e.entry->hier_flags |= YFW_HIER_KIND_SET;
        if (e.read) clear_selection(st);
    }

    ymap_status status = yfw_map_update_current_list_node(ctx, r.list_path);
    if (e.count != 0 && status == 0) {
        ymap_status ref = 0;
        if (!census_keys(e, &ref)) return ref;
    }
    if (ymap_status bad = check_keys(e)) status = bad;

    // A replace becomes a keyed delete of the entry, then a merge of the request.
    e.replace = e.entry->operation == YFW_OP_REPLACE;
    unsigned passes = 1;
    if (e.replace) {
        set_operation(e.entry, YFW_OP_REMOVE);
        st->walk_flags |= YFW_WALK_REPLACE_REMOVE;
        st->replace_pending = 1;
        e.key_without_value = false;
        e.other_child = false;
        passes = 2;
    }
    for (unsigned pass = 0; pass < passes; ++pass) status = entry_pass(e, status);
    if (e.replace) finish_replace(st, e.entry);

    for (; e.taken_entries != 0; --e.taken_entries) yfw_map_util_itree_stack_pop(ctx);

    if (st->subtree_walk != 1) yfw_map_remove_from_node_hierarchy(ctx, e.entry);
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

// The limits of key lengths and the check of an edit against them.
#include "core/dev_limits.hpp"

#include <cstring>
#include <string>

#include "core/dev_tree.hpp"
#include "ye_models.hpp"

namespace octdev {

namespace {

// One limited key: the leaf (its module and name), the list it names and, for a list of
// the same name at two depths, the list around it ("" when it is at the top).
struct KeyLimit {
    const char *module;
    const char *list;
    const char *outer;
    const char *leaf;
    size_t max_bytes;
};

constexpr const char *kNative = yangedge::kNativeCfgModule;
constexpr const char *kOc = yangedge::kOpenConfigModule;

// The room of a keyed path less its fixed text and the two quotes of its key.
constexpr size_t room(const char *fixed) { return 999 - std::char_traits<char>::length(fixed) - 2; }

// The fixed text of each keyed path the library writes for an entry (its parent's path is
// written on its own), and the keys that end up there: the native key and its OpenConfig
// counterparts (the list key and its config copy).
constexpr const char *kGroupPath = "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=]/";
constexpr const char *kSubPath =
    "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription[name=]/";
constexpr const char *kDestGroupPath = "/telemetry-system/destination-groups/destination-group[group-id=]/";
constexpr const char *kSensorPath = "/sensor-paths/sensor-path[path=]/";
constexpr const char *kProfilePath = "/sensor-profiles/sensor-profile[sensor-group=]/";
constexpr const char *kDestProfilePath = "/destination-groups/destination-group[group-id=]/";

const KeyLimit kLimits[] = {
    {kNative, "sensor-group", "", "sensor-group-identifier", room(kGroupPath)},
    {kNative, "sensor-path", "sensor-group", "telemetry-sensor-path", room(kSensorPath)},
    {kNative, "subscription", "", "subscription-identifier", room(kSubPath)},
    {kNative, "sensor-profile", "subscription", "sensorgroupid", room(kProfilePath)},
    {kNative, "destination-profile", "subscription", "destination-id", room(kDestProfilePath)},
    {kNative, "destination-group", "", "destination-id", room(kDestGroupPath)},
    {kOc, "sensor-group", "", "sensor-group-id", room(kGroupPath)},
    {kOc, "sensor-path", "sensor-group", "path", room(kSensorPath)},
    {kOc, "persistent-subscription", "", "name", room(kSubPath)},
    {kOc, "sensor-profile", "persistent-subscription", "sensor-group", room(kProfilePath)},
    {kOc, "destination-group", "persistent-subscription", "group-id", room(kDestProfilePath)},
    {kOc, "destination-group", "", "group-id", room(kDestGroupPath)},
};

// The shortest limit: values up to it need no look-up.
constexpr size_t kShortest = room(kSubPath);

const lyd_node *list_above(const lyd_node *n) {
    for (n = lyd_parent(n); n; n = lyd_parent(n))
        if (n->schema && n->schema->nodetype == LYS_LIST) return n;
    return nullptr;
}

const KeyLimit *limit_of(const lyd_node *leaf) {
    const lyd_node *list = list_above(leaf);
    if (!list) return nullptr;
    const lyd_node *outer = list_above(list);
    for (const KeyLimit &k : kLimits)
        if (!std::strcmp(leaf->schema->name, k.leaf) && !std::strcmp(list->schema->name, k.list) &&
            !std::strcmp(leaf->schema->module->name, k.module) &&
            !std::strcmp(outer ? outer->schema->name : "", k.outer))
            return &k;
    return nullptr;
}

MaybeError check(const lyd_node *n, Op inherited) {
    for (; n; n = n->next) {
        Op op = inherited;
        std::string bad;
        tree_own_op(n, &op, &bad);
        if (op == Op::Delete || op == Op::Remove || !n->schema) continue; // only names what goes
        if (n->schema->nodetype & LYD_NODE_TERM) {
            size_t len = std::strlen(lyd_get_value(n));
            if (len <= kShortest) continue;
            if (const KeyLimit *k = limit_of(n); k && len > k->max_bytes)
                return rpc_error(ErrTag::InvalidValue, tree_path(n),
                                 std::string(k->leaf) + " of " + std::to_string(len) + " bytes: at most " +
                                     std::to_string(k->max_bytes) + " (the longest " + k->list +
                                     " key the OpenConfig view can name)");
            continue;
        }
        // an entry that is only named, to delete what is below it, creates nothing
        if (op == Op::Merge && n->schema->nodetype == LYS_LIST && tree_only_deletes(lyd_child(n))) continue;
        if (MaybeError e = check(lyd_child(n), op)) return e;
    }
    return std::nullopt;
}

} // namespace

MaybeError edit_check_lengths(const lyd_node *edit) { return check(edit, Op::Merge); }

} // namespace octdev

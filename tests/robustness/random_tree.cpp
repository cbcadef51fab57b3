/*
 * Turns a stream of choices into a complete random test case: request settings plus an input tree
 * loosely shaped after one of four model schemas. make_case() draws the settings, lets Gen grow
 * the nodes from the schema, builds the tree and finally disturbs edit operations in the built
 * tree. The choices come from a Source, which may be seeded, read from bytes, or record another
 * source's choices as bytes. A case is repeatable only while the same questions are asked in the
 * same order, so adding, removing or moving a draw, or reordering a schema or value list, changes
 * what existing seeds and byte inputs produce.
 */
#include "random_tree.h"

#include <algorithm>

namespace robust {

using yfwsim::Model;
using yfwsim::Node;

namespace {

// A schema node of a model: container, list (with its keys) or leaf.
struct Sch {
    enum Kind { Cont, List, Leaf } kind;
    std::string tag;
    // Tags of the direct children that act as keys. Gen::entry() treats those specially; a list
    // with no keys here has all its children drawn as ordinary ones.
    std::vector<std::string> keys;
    std::vector<Sch> kids;
};

Sch C(std::string tag, std::vector<Sch> kids) { return {Sch::Cont, std::move(tag), {}, std::move(kids)}; }
Sch L(std::string tag, std::vector<std::string> keys, std::vector<Sch> kids) {
    return {Sch::List, std::move(tag), std::move(keys), std::move(kids)};
}
Sch F(std::string tag) { return {Sch::Leaf, std::move(tag), {}, {}}; }
std::vector<Sch> leaves(std::initializer_list<const char *> tags) {
    std::vector<Sch> v;
    for (const char *t : tags) v.push_back(F(t));
    return v;
}

// Built on the first call and shared afterwards, so callers may keep the reference. The same holds
// for the other three schemas.
const Sch &openconfig() {
    static const Sch s = C(
        "telemetry-system",
        {C("sensor-groups",
           {L("sensor-group", {"sensor-group-id"},
              {F("sensor-group-id"), C("config", leaves({"sensor-group-id"})), C("state", leaves({"sensor-group-id"})),
               C("sensor-paths", {L("sensor-path", {"path"},
                                    {F("path"), C("config", leaves({"path"})), C("state", leaves({"path"}))})})})}),
         C("destination-groups",
           {L("destination-group", {"group-id"},
              {F("group-id"), C("config", leaves({"group-id"})), C("state", leaves({"group-id"})),
               C("destinations",
                 {L("destination", {"destination-address", "destination-port"},
                    {F("destination-address"), F("destination-port"),
                     C("config", leaves({"destination-address", "destination-port"})),
                     C("state", leaves({"destination-address", "destination-port"}))})})})}),
         C("subscriptions",
           {C("persistent-subscriptions",
              {L("persistent-subscription", {"name"},
                 {F("name"),
                  C("config", leaves({"name", "local-source-address", "originated-qos-marking", "protocol", "encoding"})),
                  C("state", leaves({"name", "id", "local-source-address", "originated-qos-marking", "protocol",
                                     "encoding"})),
                  C("sensor-profiles",
                    {L("sensor-profile", {"sensor-group"},
                       {F("sensor-group"), C("config", leaves({"sensor-group", "sample-interval", "heartbeat-interval"})),
                        C("state", leaves({"sensor-group", "sample-interval", "heartbeat-interval"}))})}),
                  C("destination-groups",
                    {L("destination-group", {"group-id"},
                       {F("group-id"), C("config", leaves({"group-id"})), C("state", leaves({"group-id"}))})})})}),
            C("dynamic-subscriptions",
              {L("dynamic-subscription", {"id"},
                 {F("id"),
                  C("state", leaves({"id", "destination-address", "destination-port", "sample-interval",
                                     "heartbeat-interval", "originated-qos-marking", "protocol", "encoding"})),
                  C("sensor-paths", {L("sensor-path", {"path"}, {F("path"), C("state", leaves({"path"}))})})})})})});
    return s;
}

// Both destination lists have two keys, and each key is dropped, emptied or doubled independently
// of the other.
const Sch &native_cfg() {
    static const Sch s = C(
        "telemetry-model-driven",
        {C("sensor-groups",
           {L("sensor-group", {"sensor-group-identifier"},
              {F("sensor-group-identifier"),
               C("sensor-paths", {L("sensor-path", {"telemetry-sensor-path"}, {F("telemetry-sensor-path")})})})}),
         C("subscriptions",
           {L("subscription", {"subscription-identifier"},
              {F("subscription-identifier"), F("source-qos-marking"), F("source-interface"),
               C("sensor-profiles", {L("sensor-profile", {"sensorgroupid"},
                                       {F("sensorgroupid"), F("sample-interval"), F("heartbeat-interval")})}),
               C("destination-profiles", {L("destination-profile", {"destination-id"}, {F("destination-id")})})})}),
         C("destination-groups",
           {L("destination-group", {"destination-id"},
              {F("destination-id"),
               C("ipv4-destinations", {L("ipv4-destination", {"ipv4-address", "destination-port"},
                                         {F("ipv4-address"), F("destination-port")})}),
               C("ipv6-destinations", {L("ipv6-destination", {"ipv6-address", "destination-port"},
                                         {F("ipv6-address"), F("destination-port")})})})})});
    return s;
}

// The lists inside the inner subscription container have no keys, so their entries never get the
// key treatment in Gen::entry().
const Sch &native_oper() {
    static const Sch s = C(
        "telemetry-model-driven",
        {C("subscriptions",
           {L("subscription", {"subscription-id"},
              {F("subscription-id"),
               C("subscription",
                 {F("source-qos-marking"),
                  L("sensor-profile", {},
                    {C("sensor-group", {L("sensor-path", {}, {F("path")})}), F("sample-interval"),
                     F("heartbeat-interval")}),
                  L("destination-grp", {},
                    {L("destination", {},
                       {C("dest-ip-address", leaves({"ipv4-address", "ipv6-address"})), F("encoding"),
                        F("transport")})})})})})});
    return s;
}

// The id and path leaves occur both as keys and inside the state containers; only the direct child
// of the list entry counts as the key.
const Sch &private_oper() {
    static const Sch s = C(
        "octelemetry",
        {C("telemetry-system",
           {C("subscriptions",
              {C("dynamic-subscriptions",
                 {L("dynamic-subscription", {"id"},
                    {F("id"),
                     C("dynamic-subscriptions-sensor-paths",
                       {L("dynamic-subscriptions-sensor-path", {"path"}, {F("path"), C("state", leaves({"path"}))})}),
                     C("dynamic-subscriptions-state",
                       leaves({"id", "destination-address", "destination-port", "sample-interval",
                               "heartbeat-interval", "originated-qos-marking", "protocol", "encoding"}))})})})})});
    return s;
}

const Sch &schema(Model m) {
    switch (m) {
    case Model::OpenConfig: return openconfig();
    case Model::NativeCfg: return native_cfg();
    case Model::NativeOper: return native_oper();
    case Model::PrivateOper: return private_oper();
    }
    // Reached only for a value outside the enumeration.
    return openconfig();
}

const std::string kLong = std::string(320, 'v');
// A single label longer than 63 characters and a name longer than 255: the
// resolver refuses both without asking a name server.
const std::string kLongLabel = std::string(300, 'h');
// Five labels of 60 and four dots make 304 characters: each label is within its limit and only the
// whole name is too long.
const std::string kLongName = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
                              std::string(60, 'd') + "." + std::string(60, 'e');

// Uses the long strings above, which must stay defined before it: objects at namespace scope are
// initialised in the order they stand in the file. The same goes for kLong and kGeneric.
const std::vector<std::string> kAddresses = {
    "10.0.0.1", "192.0.2.17", "0.0.0.0", "255.255.255.255", "127.0.0.1", "::1", "2001:db8::1", "fe80::1",
    "::ffff:10.1.2.3", "::", "", kLongLabel, kLongName,
};
// Holds both sides of the 16-bit limit, 65535 and 65536, and a number too large even for 64 bits.
const std::vector<std::string> kPorts = {"57500", "0", "1", "65535", "65536", "-1", "port", "", "99999999999999999999"};
// Holds both sides of the 32-bit limit, 4294967295 and 4294967296, next to text that is a number
// only in part or not at all.
const std::vector<std::string> kIntervals = {"0",  "1",  "1000", "10000", "4294967295", "4294967296",
                                             "-5", "1e3", "x",   "",      "99999999999999999999999"};
const std::vector<std::string> kQos = {"0", "10", "46", "63", "64", "af11", "AF41", "cs7", "ef", "default", "junk",
                                       "-1", "", "0x10"};
const std::vector<std::string> kWords = {"STREAM_GRPC", "grpc", "openconfig-telemetry-types:STREAM_GRPC",
                                         "ENC_JSON_IETF", "ENC_PROTO3", "ENC_XML", "json", "gpb",
                                         "self-describing-gpb", "dialin", "tcp", "junk", ""};
// G1 stands here twice, so it is drawn in 2 of 14 cases, which makes entries with equal keys more
// frequent.
const std::vector<std::string> kGeneric = {"G1", "G2", "P", "a/b/c", "x", "", kLong, "q'u\"o[t]e=s/x",
                                           "[k='v']", "%s%n%d%p", "\\", "a b\tc\n", "{}()<>", "G1"};
const std::vector<std::string> kUnknownTags = {"bogus", "sensor-groupz", "config2", "x", "state-x", "subscription"};
const std::vector<std::string> kForeignNs = {"urn:example:telemetry-augment", "", "http://openconfig.net/yang/other"};

const Model kModels[] = {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper};

// Depth first, each tag once, in the order first met. The order matters because junk_tag() picks
// by index.
void collect_tags(const Sch &s, std::vector<std::string> &out) {
    if (std::find(out.begin(), out.end(), s.tag) == out.end()) out.push_back(s.tag);
    for (const Sch &k : s.kids) collect_tags(k, out);
}

struct Gen {
    // Held by reference, so the source must outlive the generator, and its position moves on with
    // every draw.
    Source &src;
    bool junk = false;  // the fuzz targets' extra shapes; no choice is drawn for them otherwise
    // Spent only in make(). List entries, their keys, strays and copied entries come on top, so it
    // steers the size of a tree but is not a hard limit.
    size_t budget = 0; // nodes left for this tree

    uint32_t below(uint32_t n) { return src.below(n); }
    bool chance(double p) { return src.chance(p); }
    // Without junk the source is not even asked, so ordinary cases keep their sequence of choices
    // whatever extras are added.
    bool junk_chance(double p) { return junk && src.extra(p); }
    // The list must not be empty: below(0) answers 0, and there would be no element 0.
    const std::string &pick(const std::vector<std::string> &v) { return v[below(uint32_t(v.size()))]; }

    // Permutes indexes and then moves the elements, so a source needs to handle only one type.
    // order[k] names the old place of the element that ends up at k.
    template <class T> void shuffle(std::vector<T> &v) {
        std::vector<uint32_t> order(v.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        src.permute(order);
        std::vector<T> out;
        out.reserve(v.size());
        for (uint32_t i : order) out.push_back(std::move(v[i]));
        v = std::move(out);
    }

    // Any bytes: empty, short, or longer than 300 characters.
    std::string free_text() {
        static const uint32_t kLengths[] = {0, 16, 64, 400};
        // One of four equally likely shapes: empty, 1 to 16 bytes, 1 to 64 bytes, or 300 to 399
        // bytes.
        const uint32_t k = below(4);
        const uint32_t len = k == 0 ? 0 : (k == 3 ? 300 + below(100) : 1 + below(kLengths[k]));
        std::string t(len, ' ');
        // A zero byte can fall inside, so code reading the result as a C string may see less of it
        // than the string holds.
        for (char &ch : t) ch = char(below(256));
        return t;
    }

    // A tag of any model, or free text.
    std::string junk_tag() {
        if (chance(0.3)) return free_text();
        std::vector<std::string> tags;
        collect_tags(schema(kModels[below(4)]), tags);
        return pick(tags);
    }

    // Half the time the namespace of a real model, which may well not be the model of this tree.
    std::string junk_ns() { return chance(0.5) ? std::string(yfwsim::model_ns(kModels[below(4)])) : free_text(); }

    // The tag decides which list fits, by substring and from the top down, so the first match
    // wins: sample-interval draws from kIntervals. One draw in ten ignores the tag, so that values
    // of the wrong kind turn up everywhere.
    std::string value_for(const std::string &tag) {
        if (junk_chance(0.15)) return free_text();
        if (chance(0.1)) return pick(kGeneric);
        if (tag.find("address") != std::string::npos) return pick(kAddresses);
        if (tag.find("port") != std::string::npos) return pick(kPorts);
        if (tag.find("interval") != std::string::npos) return pick(kIntervals);
        if (tag.find("qos") != std::string::npos) return pick(kQos);
        if (tag == "protocol" || tag == "encoding" || tag == "transport") return pick(kWords);
        if (tag == "source-interface") return chance(0.5) ? pick(kAddresses) : pick(kGeneric);
        return pick(kGeneric);
    }

    // Random edit operation, with or without its flag; most nodes have none.
    void maybe_op(Node &n) {
        // Ordinary cases use operations 0 to 4. In junk cases one in five comes from a wider range
        // instead, half of those below 16 and half from nearly all 32-bit values.
        if (chance(0.12)) n.op(junk_chance(0.2) ? (chance(0.5) ? below(16) : below(0xffffffffu)) : below(5));
    }

    Node leaf_node(const std::string &tag) {
        Node n(tag);
        // A quarter of the leaves have no value at all, which differs from having an empty one.
        if (chance(0.75)) n.value(value_for(tag));
        maybe_op(n);
        if (chance(0.02)) n.error_node();
        return n;
    }

    // A node outside the schema: unknown tag, foreign namespace, null tag or error node,
    // sometimes with a deep chain below it.
    Node stray() {
        // 0 gives a node without a tag, 1 and 2 a foreign namespace, 3 an error node; 4 and 5
        // leave just the unknown tag.
        const uint32_t k = below(6);
        Node n(pick(kUnknownTags));
        if (k == 0) n = yfwsim::null_tag_node();
        if (k == 1 || k == 2) n.ns(pick(kForeignNs));
        if (k == 3) n.error_node();
        // A node chosen to have no tag keeps that property, hence the test for 0.
        if (k != 0 && junk_chance(0.5)) n.tag_ = junk_tag();
        if (junk_chance(0.2)) n.ns(junk_ns());
        if (chance(0.5)) n.value(pick(kGeneric));
        maybe_op(n);
        if (chance(0.2)) {
            // Ordinary chains have 30 levels above the last leaf, 31 nodes in all; junk chains
            // have up to 299 levels.
            const uint32_t depth = junk_chance(0.3) ? below(300) : 30;
            const std::string tag = junk_chance(0.5) ? junk_tag() : "deep";
            Node chain = leaf_node(tag);
            // Grown from the bottom up: each round wraps the chain so far in a new parent, moving
            // it rather than copying it.
            for (uint32_t i = 0; i < depth; ++i) {
                Node up(tag);
                up.kids_.push_back(std::move(chain));
                chain = std::move(up);
            }
            n.kids_.push_back(std::move(chain));
        }
        return n;
    }

    // Announced children that are not there, an empty array, or a detached array.
    void maybe_break(Node &n) {
        // One roll decides, so at most one kind of damage hits a node: 2% announce one to three
        // children that are missing, 2% have an empty array and 1% a detached one. It must run
        // after the children are set, or assigning them would undo the damage.
        const uint32_t k = below(100);
        if (k < 2) {
            n.kids_.clear();
            n.flags(0x040).count(1 + below(3));
        } else if (k < 4) {
            n.kids_.clear();
            n.empty_array();
        } else if (k < 5 && !n.kids_.empty()) {
            n.detached();
        }
    }

    // Each further stray has a chance of 8%, so most lists get none. The place may be anywhere
    // from before the first child to after the last.
    void add_strays(std::vector<Node> &kids) {
        while (chance(0.08)) kids.insert(kids.begin() + below(uint32_t(kids.size()) + 1), stray());
    }

    Node entry(const Sch &s, int depth) {
        Node n(s.tag);
        std::vector<Node> kids;
        for (const Sch &k : s.kids) {
            const bool is_key = std::find(s.keys.begin(), s.keys.end(), k.tag) != s.keys.end();
            if (is_key) {
                // 0 to 7 leaves the key out, 8 to 15 adds it without a value, 16 to 91 adds it
                // with one, and 92 to 99 adds a second leaf with the same tag, whose value is
                // drawn separately and may differ.
                const uint32_t roll = below(100);
                if (roll < 8) continue; // missing
                Node key(k.tag);
                if (roll >= 16) key.value(value_for(k.tag));
                if (chance(0.05)) key.op(below(5));
                kids.push_back(key);
                if (roll >= 92) kids.push_back(leaf_node(k.tag)); // duplicated
            } else if (chance(0.45)) {
                kids.push_back(make(k, depth + 1));
            }
        }
        // After this the key leaf may come after children that depend on it, an order the walks
        // have to cope with.
        if (chance(0.3)) shuffle(kids);
        add_strays(kids);
        n.kids_ = std::move(kids);
        maybe_op(n);
        maybe_break(n);
        return n;
    }

    Node make(const Sch &s, int depth) {
        // The test keeps the unsigned counter from wrapping at 0. A node asked for with nothing
        // left is still made, but gets no children from its schema.
        if (budget) --budget;
        if (s.kind == Sch::Leaf) return leaf_node(s.tag);
        Node n(s.tag);
        std::vector<Node> kids;
        for (const Sch &k : s.kids) {
            // Children of the root are likelier than deeper ones, so fewer trees end at the top.
            // Once the budget is spent no chance is drawn.
            if (!budget || !chance(depth == 0 ? 0.75 : 0.55)) continue;
            if (k.kind == Sch::List) {
                // Usually a few entries; sometimes many (wide), sometimes with the same keys.
                uint32_t entries = chance(0.05) ? 20 + below(30) : below(4);
                // Usually 0 to 3 entries, in one case of twenty 20 to 49, cut short when the
                // budget runs out.
                for (uint32_t i = 0; i < entries && budget; ++i) {
                    kids.push_back(entry(k, depth + 1));
                    // Copies the entry with its whole subtree, so the keys are equal too.
                    // std::vector allows pushing its own element even when it has to grow.
                    if (chance(0.1)) kids.push_back(kids.back());
                }
            } else {
                kids.push_back(make(k, depth + 1));
            }
        }
        add_strays(kids);
        n.kids_ = std::move(kids);
        maybe_op(n);
        maybe_break(n);
        return n;
    }
};

const uint32_t kReadTypes[] = {0, 10};
const uint32_t kStrictTypes[] = {1, 8, 15};
// The order counts: make_case() takes 70% of its edits from the first four and the rest from all
// eight. The literal bounds there must follow any change in the length of these three arrays.
const uint32_t kEditTypes[] = {1, 2, 8, 15, 3, 7, 255, 0xffffffffu};
// Each offset needs its own case in set_option(), which silently ignores one it does not know.
const uint32_t kOptionOffsets[] = {1412, 1456, 1480, 1488, 1548, 1552, 1588, 1592, 2298};

// Edit operations without their flag, or a flag without a meaningful operation:
// the builder keeps flag and operation together, so these are written into the built tree.
void scramble_ops(yfw_datatree *n, Gen &g) {
    // Changes the operation without touching the flag, while the next line clears the flag and
    // keeps the operation.
    if (g.chance(0.03)) n->operation = g.below(7);
    if (g.chance(0.02)) n->flags &= ~uint32_t(YFW_NODE_HAS_OP);
    // Flag and pointer are both tested because a node may announce children without having an
    // array.
    if ((n->flags & YFW_NODE_HAS_SUBTREES) && n->subtrees)
        for (uint32_t i = 0; i < n->subtree_count; ++i) scramble_ops(&n->subtrees[i], g);
}

} // namespace

// Cuts the value to the width of the field: 0x12345 for offset 1588 leaves 5. Callers can
// therefore pass any number.
void set_option(yfw_request &rq, uint32_t offset, uint32_t v) {
    switch (offset) {
    case 1412: rq.opt_1412 = uint8_t(v & 0x0f); break;
    case 1456: rq.opt_1456 = uint8_t(v & 0x03); break;
    case 1480: rq.opt_1480 = uint8_t(v & 0x03); break;
    case 1488: rq.opt_1488 = uint8_t(v & 0x07); break;
    case 1548: rq.opt_1548 = v & 0x3ffff; break;
    case 1552: rq.opt_1552 = uint8_t(v & 0x03); break;
    case 1588: rq.opt_1588 = uint8_t(v & 0x0f); break;
    case 1592: rq.opt_1592 = uint8_t(v & 0x07); break;
    case 2298: rq.opt_2298 = uint8_t(v & 0x01); break;
    }
}

// The test for 0 keeps n - 1 from wrapping to the full range. The standard does not fix the
// algorithm of its distributions or of std::shuffle, so a seed may give other cases with another
// standard library.
uint32_t SeededSource::below(uint32_t n) { return n ? std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_) : 0; }
bool SeededSource::chance(double p) { return std::bernoulli_distribution(p)(rng_); }
void SeededSource::permute(std::vector<uint32_t> &order) { std::shuffle(order.begin(), order.end(), rng_); }

// Reads as many bytes as n - 1 needs, high byte first: two for n = 300, none for n = 1. The
// remainder brings any bytes into range. RecordingSource::put() mirrors this width and order, so
// change both together.
uint32_t ByteSource::below(uint32_t n) {
    uint64_t v = 0;
    for (uint32_t r = n ? n - 1 : 0; r; r >>= 8) v = v << 8 | next();
    return n ? uint32_t(v % n) : 0;
}
// High bytes mean yes: for p = 0.5 those from 128 to 255. A zero byte means no for every p up to
// 255/256, so input made of zeros tends towards small, plain cases.
bool ByteSource::chance(double p) { return 255 - next() < p * 256; }
// Fisher-Yates from the end, one draw per step with the bound shrinking from the size down to 2.
void ByteSource::permute(std::vector<uint32_t> &order) {
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[below(uint32_t(i))]);
}

// Writes v so that ByteSource::below(n) reads it back: for n = 300, 299 becomes the bytes 1 and
// 43. As v is below n, the remainder taken there leaves it unchanged.
void RecordingSource::put(uint32_t n, uint32_t v) {
    int bytes = 0;
    for (uint32_t r = n ? n - 1 : 0; r; r >>= 8) ++bytes;
    while (bytes--) bytes_.push_back(uint8_t(v >> (8 * bytes)));
}
uint32_t RecordingSource::below(uint32_t n) {
    const uint32_t v = inner_.below(n);
    put(n, v);
    return v;
}
// In plain mode the inner source is not asked, so its sequence stays that of a case without junk,
// while the zero byte records the question as answered with no.
bool RecordingSource::extra(double p) {
    if (!plain_) return chance(p);
    bytes_.push_back(0);
    return false;
}
bool RecordingSource::chance(double p) {
    const bool yes = inner_.chance(p);
    // The two extremes read back as the same answer for any ordinary chance, so the probability
    // itself need not be recorded.
    bytes_.push_back(yes ? 255 : 0);
    return yes;
}
// Records the Fisher-Yates choices that turn order into the inner source's permutation of it.
void RecordingSource::permute(std::vector<uint32_t> &order) {
    // The inner source shuffles a copy, and the loop then finds the swaps that lead there. The
    // elements must be distinct, as the indexes from Gen::shuffle() are. From {0, 1, 2} to {2, 0,
    // 1}, step 3 records place 1 and gives {0, 2, 1}, then step 2 records place 0 and gives the
    // goal.
    std::vector<uint32_t> want = order;
    inner_.permute(want);
    for (size_t i = order.size(); i > 1; --i) {
        const size_t j = size_t(std::find(order.begin(), order.begin() + i, want[i - 1]) - order.begin());
        put(uint32_t(i), uint32_t(j));
        std::swap(order[i - 1], order[j]);
    }
}

std::vector<std::string> schema_tags(Model m) {
    std::vector<std::string> tags;
    collect_tags(schema(m), tags);
    return tags;
}

Case make_case(Model m, uint32_t number, bool strict_edits) {
    // The factor 4 leaves room for the model, so model values 0 to 3 get seeds of their own for
    // each number, until the product wraps at 2^30.
    SeededSource src(0x5eed0000u + number * 4u + uint32_t(m));
    return make_case(m, src, CaseShape{strict_edits, false});
}

Case make_case(Model m, Source &src, CaseShape shape) {
    Gen g{src, shape.junk};
    Case c{m, yfwsim::Tree(), 0, 0, {}, false, -1};
    // Request settings.
    if (shape.strict_edits)
        c.type = kStrictTypes[g.below(3)];
    else if (g.junk_chance(0.05))
        c.type = g.below(0xffffffffu);
    else if (g.chance(0.5))
        c.type = g.chance(0.7) ? kEditTypes[g.below(4)] : kEditTypes[g.below(8)];
    else
        c.type = kReadTypes[g.below(2)];
    c.scope = g.below(4);
    // Each offset is set at most once. The drawn value has 18 bits, as wide as the widest field in
    // set_option().
    for (uint32_t off : kOptionOffsets)
        if (g.chance(0.15)) c.options.emplace_back(off, g.below(0x40000));
    c.lstrace = g.chance(0.5);
    // -1, 0 and 3 come out equally often: a third for -1, then half of the remaining two thirds
    // each.
    c.debug = int(g.below(3)) == 0 ? -1 : (g.chance(0.5) ? 0 : 3);
    // The tree: mostly of ordinary size, sometimes large.
    g.budget = g.chance(0.1) ? 400 : 8 + g.below(60);
    // The budget has to be set before this call; at 0 the root would get no children from its
    // schema.
    Node root = g.make(schema(m), 0);
    if (g.chance(0.03)) root.tag_ = g.junk_chance(0.5) ? g.junk_tag() : "not-the-root";
    c.tree = yfwsim::build(m, root);
    // Comes last because it works on the built nodes, and only if the build gave a root.
    if (c.tree.root()) scramble_ops(c.tree.root(), g);
    return c;
}

// Options are printed as drawn, before set_option() cuts them to their field, so the text shows
// what to pass in again.
std::string Case::describe() const {
    std::string s = std::string("request ") + yfwsim::model_name(model) + " type=" + std::to_string(type) +
                    " scope=" + std::to_string(scope);
    for (const auto &[off, v] : options) s += " opt" + std::to_string(off) + "=" + std::to_string(v);
    s += std::string(" lstrace=") + (lstrace ? "on" : "off") + " debug=" + std::to_string(debug) + "\n";
    return s + tree.print();
}

} // namespace robust

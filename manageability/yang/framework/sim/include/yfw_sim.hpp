// C++ API of the framework stand-in (libyfw_sim.so).
//
// The stand-in answers every framework and platform service of yfw_services.h
// over real in-memory trees. This header is what tests, benchmarks and tools
// use around it: a tree builder and printer, the text form of trees and
// request files, per-request records (context, mapping state, request record),
// a request driver that runs a root function of the mapping library found by
// its exported name, and read-back of everything a request produced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yfw_services.h"
#include "yfw_types.h"

namespace yfwsim {

// ---------------------------------------------------------------------------
// Statuses of the stand-in's own refusals. The mapping library passes them on
// unchanged, so a test can tell which service refused.
inline constexpr ymap_status ERR_ARG = 0xaaf2a200u;      // null argument, or a node the request does not know
inline constexpr ymap_status ERR_PATH = 0xaaf2a400u;     // malformed or unknown path, xpath or list path
inline constexpr ymap_status ERR_NO_ENTRY = 0xaaf2a600u; // no list entry (or no leaf) can be determined
inline constexpr ymap_status ERR_LEAFREF = 0xaaf2a800u;  // key leaf differs from its config/<key> leaf
inline constexpr ymap_status ERR_WALK = 0xaaf2aa00u;     // walk fault: pop mismatch, empty stack, depth overflow
inline constexpr ymap_status ERR_SCRIPTED = 0xaaf2ac00u; // default answer of a scripted failure
inline constexpr ymap_status ERR_LOAD = 0xaaf2ae00u;     // driver: library or root function not found

// Status codes the framework itself hands out (same values as the library's).
inline constexpr ymap_status STATUS_SKIP = 0xaaf2f600u;
inline constexpr ymap_status STATUS_EXISTS = 0xaaf2fc00u;

// ---------------------------------------------------------------------------
// The four models and what the stand-in knows of their schemas.
enum class Model { OpenConfig, NativeCfg, NativeOper, PrivateOper };

const char *model_ns(Model m);            // namespace the framework puts into ns
const char *model_name(Model m);          // "openconfig", "native-cfg", "native-oper", "private-oper"
const char *model_root_tag(Model m);      // "telemetry-system", "telemetry-model-driven", ..., "octelemetry"
const char *model_root_function(Model m); // exported name of the library's root parser
Model output_model(Model input);          // model of the output tree of a translation from input
std::optional<Model> model_by_name(std::string_view name);
std::optional<Model> model_by_ns(std::string_view ns);

// A list of a model: its keyless schema path and its key leaves in order.
struct ListInfo {
    std::string path;
    std::vector<std::string> keys;
};
const std::vector<ListInfo> &lists(Model m);
const ListInfo *find_list(Model m, std::string_view schema_path);

// ---------------------------------------------------------------------------
// Tree builder. A Node is a description; build() turns it into real
// yfw_datatree records (children one contiguous array, flags kept true).
// A node's namespace is its own override, else its parent's; the root's
// default is the namespace of the tree's model.
class Node {
public:
    explicit Node(std::string tag, std::vector<Node> kids = {});

    Node &value(std::string v);   // leaf value (flag 0x002)
    Node &op(uint32_t operation); // edit operation (flag 0x010)
    Node &ns(std::string uri);    // namespace override (inherited by children)
    Node &key();                  // is_key = 1
    Node &flags(uint32_t bits);   // extra flag bits; 0x040 without children leaves subtrees null
    Node &count(uint32_t n);      // subtree_count as given (with flags(0x040) and no kids: a broken node)
    Node &empty_array();          // flag 0x040 with a child array of 0 elements
    Node &detached();             // children built, then flag 0x040 cleared (subtrees still set)
    Node &error_node();           // node_status 5 and flag 0x800
    Node &null_tag();             // tag null

    std::string tag_;
    bool null_tag_ = false;
    std::optional<std::string> value_;
    std::optional<uint32_t> op_;
    std::optional<std::string> ns_;
    bool key_ = false;
    uint32_t flags_ = 0;
    std::optional<uint32_t> count_;
    bool empty_array_ = false;
    bool detached_ = false;
    bool error_ = false;
    std::vector<Node> kids_;
};

// Shorthands: node("sensor-groups", {node("sensor-group", {leaf("sensor-group-id", "G1")})}).
Node node(std::string tag, std::vector<Node> kids = {});
Node leaf(std::string tag);                    // leaf without value
Node leaf(std::string tag, std::string value); // leaf with value
Node null_tag_node();                          // a child whose tag is null

struct PrintOptions {
    const char *default_ns = nullptr; // top-level nodes show ns= only when it differs from this
    bool marks = true;                // [entry] / [key] marks
};

// Owns the records and texts of one tree. Top level is one contiguous array
// (usually one root; several for an interim-tree array of list entries).
class Tree {
public:
    Tree();
    ~Tree();
    Tree(Tree &&) noexcept;
    Tree &operator=(Tree &&) noexcept;
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    yfw_datatree *root() const; // first top-level node, or null when empty
    yfw_datatree *top() const;  // the top-level array
    uint32_t top_count() const;
    std::optional<Model> model() const;

    bool owns(const yfw_datatree *node) const;
    // Adds a child to a node of this tree (a new contiguous array; the old one stays alive
    // until the tree dies). Returns the existing child when one has that tag.
    yfw_datatree *append_child(yfw_datatree *parent, const char *tag, const char *ns);
    const char *keep(std::string_view text); // a copy owned by the tree

    std::string print(const PrintOptions &opt = {}) const;
    // Node by xpath from the top level: "/a/b[k='v']/c", "[k=\"v\"]", positional "[2]".
    const yfw_datatree *find(std::string_view xpath) const;
    Tree clone() const;

    struct Store;

private:
    std::unique_ptr<Store> s_;
    friend Tree build_tree(std::optional<Model>, const std::vector<Node> &);
    friend class TreeWriter;
};

Tree build(Model m, const Node &root);
Tree build_array(Model m, const std::vector<Node> &nodes); // contiguous top-level array

// Printer: indented text, one node a line:
//   <tag>[ = "value"][ @operation][ [entry]][ [key]][ ns=<uri>][ [error]] ...
std::string print(const yfw_datatree *node, const PrintOptions &opt = {});
std::string print(const yfw_datatree *nodes, uint32_t count, const PrintOptions &opt = {});
// Child lookup helpers on any tree.
const yfw_datatree *child(const yfw_datatree *node, std::string_view tag);
const yfw_datatree *find(const yfw_datatree *nodes, uint32_t count, std::string_view xpath);

// Text form (the printer's form): parses a tree; on failure returns nullopt and sets *error.
std::optional<Tree> parse_tree(Model m, std::string_view text, std::string *error);

// Request file: a header line, then the tree in text form.
//   request <model> [type=N] [scope=N] [opt<offset>=N]... [lstrace=on|off] [debug=N] [root=<function>]
struct RequestFile {
    Model model = Model::OpenConfig;
    std::string root;          // root function (default: the model's root parser)
    uint32_t type = 1;
    uint32_t scope = 0;
    std::vector<std::pair<uint32_t, uint32_t>> options; // (offset in yfw_request, value)
    bool lstrace = false;
    int debug = -1;
    Tree tree;
};
std::optional<RequestFile> parse_request(std::string_view text, std::string *error);

// ---------------------------------------------------------------------------
// Owned strings (yfw_strdup / pemo_named_free), counted process-wide.
struct StringStats {
    uint64_t live = 0;       // duplicated and not yet released
    uint64_t duplicated = 0; // yfw_strdup calls that returned a copy
    uint64_t freed = 0;      // releases of a live copy
    uint64_t bad_frees = 0;  // releases of a pointer that is not a live copy (double or foreign free)
};
StringStats string_stats();

// Bytes of memory that requests of this thread took from what earlier requests of the thread
// left for reuse (arena blocks, the output's record arrays); the heap they took afresh is not
// counted here. A request's whole memory is the two together.
uint64_t reused_bytes();
// Frees what requests of this thread keep for the next one (arena blocks, record arrays, the
// key index's slots): for a caller that has just run a very large request and wants that
// memory back now rather than at the thread's end.
void release_kept_memory();

// Last index handed out by ret_nc_yfw_trace_index_incr (process-wide counter).
uint32_t trace_index();

// Name resolution of getaddrinfo_nabek, process-wide. Off (the default): address literals and
// "localhost" are resolved, any other host name is answered EAI_NONAME without a query, so tests
// never reach the network. On: every name goes to the system resolver, as on the device.
void system_resolver(bool on);
bool system_resolver();

// ---------------------------------------------------------------------------
// What a request produced.
enum class Sink { Error, Trace, Lstrace };
struct Record {
    Sink sink;
    std::string format;   // filter sink: the format as handed over (empty for the lightweight trace)
    std::string text;     // formatted text (filter sink: format and arguments; lightweight: the buffer)
    uint32_t *slot;       // filter sink: the site's slot address (null for the lightweight trace)
    uint64_t mask;        // lightweight trace: the mask argument
};

// One service call: name, rendered arguments, answer and the stand-in's note (diagnostics).
struct Call {
    std::string service;
    std::string args;
    ymap_status status;
    std::string note;
};

// One output placement (yfw_map_datatree_add_path_flagged, add_leaf_from_xpath).
struct Add {
    std::string service;
    std::string path;
    std::string ns;
    std::optional<std::string> value;
    const yfw_datatree *op_node;
    std::optional<uint32_t> op;  // operation copied from the operation node
    uint32_t list_flag;
    uint32_t marker;
    ymap_status status;
    std::string placed;          // keyed location of the target ("" when nothing was placed)
};

// A fault of the walk that the stand-in noticed (pop mismatch, unbalanced stacks at the end).
struct Fault {
    std::string service;
    std::string text;
};

// ---------------------------------------------------------------------------
// One request: context, mapping state and request record at the framework's
// layout, an output tree, the walk position and the records. Services called
// with this request's context act on it.
class Request {
public:
    explicit Request(uint32_t type = 1);
    ~Request(); // releases error_tag / error_message (pemo_named_free)
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // Setup.
    Request &lstrace(bool on);
    Request &debug_level(int level); // -1: filter sink off; 0: error records; 3: error and trace records
    Request &scope(uint32_t request_scope);
    Request &journal(bool on);       // journal of service calls (on by default)
    yfw_request &record();           // option bits and the request type
    yfw_map_state &state();
    yfw_map_ctx ctx();
    yfw_datatree *out();             // the output tree (its document node)
    void attach_input(Tree &input);  // makes relative adds under input nodes possible

    // Driver: root function looked up by exported name in libymap_octelemetry.so.
    ymap_status run(const char *root_function, Tree &input);
    ymap_status run(Tree &input); // the root parser of the input tree's model
    // End-of-walk checks (stacks empty, temporary state restored); run() calls it.
    void finish();

    // Results.
    std::optional<ymap_status> status() const; // of run()
    const Tree &output();                      // contiguous layout of the output tree
    std::string output_text(const PrintOptions &opt = {});
    std::optional<std::string> error_tag() const;
    std::optional<std::string> error_message() const;
    const std::vector<std::string> &error_positions() const; // one per yfw_oc_error_path call
    const std::vector<Record> &records() const;
    std::vector<std::string> lstrace_texts() const;
    std::vector<std::string> filter_formats() const;
    const std::vector<Call> &journal() const;
    std::vector<const Call *> calls(std::string_view service) const;
    std::string journal_text() const;
    const std::vector<Add> &adds() const;
    const std::vector<Fault> &faults() const;
    std::string error_text() const; // driver message when run() could not start the walk

    // Walk position, for inspection.
    uint32_t hierarchy_depth() const;
    std::string current_list() const;                     // of the innermost position
    uint32_t output_ctx_depth() const;

    // Scripted answers. nth counts the matching calls from 1; 0 means every matching call.
    // The add of `path` returns st (YMAP_STATUS_SKIP or a failure) and places nothing.
    Request &answer_add(std::string path, ymap_status st, unsigned nth = 0);
    // yfw_map_get_node_info for (list_path, leaf) fails: value null, status st.
    Request &fail_lookup(std::string list_path, std::string leaf, ymap_status st = ERR_SCRIPTED, unsigned nth = 0);
    // yfw_map_check_oc_leafref answers st.
    Request &fail_leafref(ymap_status st = ERR_SCRIPTED, unsigned nth = 0);
    // Any service by its C name (match = its main path argument, "" for any) answers st.
    Request &answer(std::string service, std::string match, ymap_status st, unsigned nth = 0);
    // During the add of `path` (the list handler's add), push an interim-tree entry.
    Request &push_itree_on_add(std::string path, yfw_datatree *entries, uint32_t count, yfw_itree_cb cb,
                               unsigned nth = 1);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Driver helpers.
std::string library_path(); // $YFW_SIM_LIBYMAP, else the mapping library's SONAME
using RootFn = ymap_status (*)(yfw_map_ctx, const yfw_datatree *, yfw_datatree *);
RootFn find_root(const char *name, std::string *error);

} // namespace yfwsim

// yangedge: libyang data trees at both edges of a translation.
//
// A translation reads schema-valid YANG data (RFC 7951 JSON or NETCONF XML),
// turns it into the framework's request tree, runs the mapping library on the
// framework stand-in, and turns the output tree back into a libyang tree that
// is type- and structure-checked as it is built. Everything here works on a
// libyang context the caller owns, so a NETCONF server can use its own.
//
// Typical use:
//   yangedge::Context ctx;                         // modules from the search dirs
//   if (!ctx.load({}, &err)) ...
//   yangedge::Input in;                            // text: the whole document
//   if (!yangedge::parse(ctx.get(), text, yangedge::Format::Json, std::nullopt, &in)) ... in.errors
//   yangedge::Request req;
//   req.type = in.request_type;
//   yangedge::Translation t = yangedge::translate(ctx.get(), &in, req);  // in.tree is freed
//   if (!t.errors.empty()) ... yangedge::print_errors(ctx.get(), t.errors, fmt)
//   std::string out = yangedge::print(t.output.tree, yangedge::Format::Json, t.output.filter);
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libyang/libyang.h>

#include "ye_models.hpp"
#include "yfw_sim.hpp"

namespace yangedge {

using yfwsim::Model;

// ---------------------------------------------------------------------------
// Schemas.

// The names of the modules a context holds are in ye_models.hpp.

struct ContextOptions {
    std::vector<std::string> yang_paths; // searched first, in this order (the tool's --yang-path)
    bool deviations = true;              // load the deviation module of openconfig-telemetry
    bool use_environment = true;         // also search $OCTELEMETRY_YANG_PATH (':'-separated)
};

// The directories searched for modules, in order: the given ones, $OCTELEMETRY_YANG_PATH,
// then for an installed program its installed share/yang/modules/octelemetry (found from the
// program's folder), else for a program of the build tree the published modules of the build
// (openconfig/ and ietf/ below it) and the project's yang/, as the file octelemetry-yang-dirs
// at the top of the build folder names them. Directories that do not exist are left out.
std::vector<std::string> search_dirs(const ContextOptions &opt);

// Loads every module of a translation into ctx: ietf-netconf, openconfig-telemetry with
// openconfig-telemetry-types implemented (identities qualified with it), the three native
// modules, and the deviation module unless opt.deviations is false. Returns false with a message.
bool load_modules(ly_ctx *ctx, const ContextOptions &opt, std::string *error);

// Gives every extension instanced at the top of a module of ctx that has no libyang plugin one
// that does nothing, so that metadata of such a module (OpenConfig's) gets an error instead of
// crashing libyang 2.1.30's lookup of annotations. load_modules() does it; a context loaded
// otherwise calls it once its modules are loaded (and again after loading more). Returns how many
// extensions it gave a plugin.
size_t guard_extensions(ly_ctx *ctx);

// Whether XML text declares an empty namespace (xmlns="", xmlns:p='', blanks around the "=").
// libyang 2.1.30 crashes when it keeps sibling elements of one name in an empty namespace as opaque
// nodes (as it keeps all content of an anyxml node), so such text is never parsed that way. The
// text is enough: a declaration's name cannot be escaped, and a character reference in its value
// is a character. Text content that merely looks like a declaration counts too.
bool declares_empty_namespace(std::string_view text);
// The offset of the first empty declared value (its opening quote) at or after from, or npos.
size_t find_empty_namespace(std::string_view text, size_t from = 0);

// An owned context with the search dirs set and load_modules() done. load() also switches
// libyang's logging to storing every message (LY_LOSTORE) instead of printing it: the messages
// are read back into diagnostics.
class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    bool load(const ContextOptions &opt, std::string *error);
    ly_ctx *get() const { return ctx_; }

private:
    ly_ctx *ctx_ = nullptr;
};

// ---------------------------------------------------------------------------
// Models, requests, formats.

Model model_of_module(std::string_view module_name, bool *found);
const char *module_of_model(Model m);
// The model of a top-level node (typed or opaque), or nullopt.
std::optional<Model> model_of(const lyd_node *top);

enum class Format { Json, Xml };
// Guesses the format from the first character that is not white space (or a UTF-8 BOM).
std::optional<Format> detect_format(std::string_view text);

// Request types of the framework: edit 1, get-config 0, get 10.
inline constexpr uint32_t kRequestEdit = 1;
inline constexpr uint32_t kRequestGetConfig = 0;
inline constexpr uint32_t kRequestGet = 10;
inline bool is_read(uint32_t type) { return type == kRequestGetConfig || type == kRequestGet; }

// What an input tree is: an edit (data with operations), a read (a subtree filter of the
// OpenConfig model: keyless entries and valueless selection leaves allowed), or data to
// translate (a native tree, configuration and state).
enum class Purpose { Edit, Filter, Data };

// ---------------------------------------------------------------------------
// Diagnostics.

struct Diag {
    std::string path;    // instance path of the node, where known
    std::string message; // libyang's message, or ours
    uint32_t line = 0;   // input line, where known (0: unknown)
    std::string tag;     // rpc-error error-tag of the fault ("" reads as invalid-value)
};

// An rpc-error of a refused translation.
struct Error {
    std::string tag;       // rpc-error error-tag
    std::string path;      // error-path ("" when unknown)
    std::string message;   // error-message
    std::string app_tag;   // the library's error tag ("" when none)
    uint32_t status = 0;   // the library's status (0: refused before the library ran)
    uint32_t line = 0;     // input line, where known (error-info "line")
};

// ---------------------------------------------------------------------------
// Input.

struct Input {
    lyd_node *tree = nullptr;  // owned: freed by the destructor, or by translate()
    std::optional<Model> model;
    uint32_t request_type = kRequestEdit; // as given, else the model's default
    Purpose purpose = Purpose::Edit;
    std::vector<Diag> errors;  // every refused node; the tree is null when this is not empty
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
};

// The request type a model's input takes when none is given: edit for OpenConfig and native
// configuration, get for the operational models.
uint32_t default_request_type(Model m);
// Edit for an edit request, Filter for a read of OpenConfig, Data for a read of a native model.
Purpose purpose_of(Model m, uint32_t request_type);

// Parses one input document (NUL-terminated text). Everything the schemas refuse is listed,
// not only the first error: the input is parsed keeping unknown or ill-typed nodes as opaque
// nodes, which are then reported one by one with libyang's reason. A leading UTF-8 BOM is
// skipped. The top element picks the model; request_type (or the model's default) the purpose.
// Returns false when in->errors is not empty.
bool parse(ly_ctx *ctx, const std::string &text, Format fmt, std::optional<uint32_t> request_type, Input *in);

// ---------------------------------------------------------------------------
// Checks that parse-only reading leaves out (parse() runs the first; translate() the second).

// List entries of one list under one parent with the same keys (RFC 7950 forbids them in one
// data tree): one diagnostic per repeated entry, naming both positions.
std::vector<Diag> find_duplicate_entries(const lyd_node *tree);
// An OpenConfig edit: each list key that differs from its config copy, and each value that the
// native model has no name for (originated-qos-marking), as rpc-errors on the OpenConfig node.
std::vector<Error> check_openconfig_edit(const lyd_node *top);
// When a deviation of ctx removes the child name of the schema node parent (deviate
// not-supported): a message that says so; else "".
std::string removed_by_deviation(const ly_ctx *ctx, const lysc_node *parent, std::string_view name);
// The message for an ietf-netconf:operation of an unknown value.
std::string operation_value_error(const std::string &bad);

// ---------------------------------------------------------------------------
// libyang tree -> request tree.

enum class DefaultOp { Merge, Replace, None };

// The edit operation of each node: its own ietf-netconf:operation, else derived from its
// parent (below create: create; below merge, replace, delete or remove: merge); the root
// without one takes the default operation (None: merge, the device checks parents exist).
// Only operations other than a derived merge are set on the request node (flag 0x010).
// With edit == false (reads and data) no operation is set.
// Values are libyang's canonical text; opaque nodes keep their text. In a read of OpenConfig
// (a filter) a leaf with empty content is a selection node and has no value. Tags and namespaces of
// typed nodes point into ctx's schema: the tree must not outlive the context.
yfwsim::Tree to_request_tree(const lyd_node *top, Model m, bool edit, DefaultOp dflt);
// The same, consuming the tree (*top is null afterwards): each outermost list entry is freed as
// soon as its records are written, and with return_pages the freed pages go back to the system
// every few megabytes (malloc_trim), so that the peak holds the input about once, not twice.
yfwsim::Tree take_request_tree(lyd_node **top, Model m, bool edit, DefaultOp dflt, bool return_pages);

// ---------------------------------------------------------------------------
// Output tree -> libyang tree.

struct Output {
    lyd_node *tree = nullptr; // owned: freed by the destructor
    bool filter = false;      // a subtree filter (opaque nodes), printed inside <filter type="subtree">
    std::vector<Diag> errors; // nodes that failed their check (typed output only)
    Output() = default;
    ~Output();
    Output(Output &&o) noexcept;
    Output &operator=(Output &&o) noexcept;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
};

// Builds the libyang tree of an output tree top-down. Typed output: every list entry is created
// with its keys and every value type-checked (lyd_new_list/lyd_new_term); operations become
// ietf-netconf:operation metadata; a leaf without a value (a delete of it) becomes an opaque node.
// Filter output: every node is opaque. Returns false when out->errors is not empty.
bool build_output(ly_ctx *ctx, const yfw_datatree *nodes, uint32_t count, bool filter, Output *out);

// Prints a tree: JSON (RFC 7951) or XML, siblings included, with a final newline; no tree is
// "{}" in JSON and nothing in XML. A filter is
// printed in XML inside <filter type="subtree">; in JSON as its content (see docs).
std::string print(const lyd_node *tree, Format fmt, bool filter);
// The same printed straight to a stream (flushed); false when printing or writing failed.
bool print_file(FILE *f, const lyd_node *tree, Format fmt, bool filter);

// ---------------------------------------------------------------------------
// Translation.

// Wall-clock seconds per phase of a translation, in order, with the resident set size (bytes)
// at the end of each phase.
struct Timings {
    struct Phase {
        std::string name;
        double seconds;
        uint64_t rss;
    };
    std::vector<Phase> phases;
    void add(const char *phase, double seconds);
};

struct Request {
    uint32_t type = kRequestEdit;
    uint32_t scope = 0;
    std::vector<std::pair<uint32_t, uint32_t>> options; // (byte offset in yfw_request, value)
    DefaultOp default_op = DefaultOp::Merge;
    bool trace = false;   // lightweight trace on
    bool records = false; // filter-sink records on (debug level 3)
    bool journal = false; // journal of service calls
    Timings *timings = nullptr; // phase times, when given
    // The input's pages go back to the system while it is converted (see take_request_tree):
    // for a process whose peak memory counts more than the page faults of reusing it.
    bool return_input_pages = false;
};

struct Translation {
    uint32_t status = 0;                  // the library's status (0: translated)
    bool check_failed = false;            // the output failed its checks (see output.errors)
    bool refused = false;                 // refused by check_openconfig_edit() before the library ran
    Output output;                        // the output tree (null on failure)
    std::vector<Error> errors;            // the failure as rpc-errors (one per failed output node)
    std::vector<std::string> trace;       // lightweight trace lines
    std::vector<std::string> records;     // error and trace records
    std::string journal;                  // journal text
    std::vector<std::string> faults;      // walk faults the stand-in noticed
};

// Converts the input (and frees it: in->tree is null afterwards), runs the model's root
// function, and builds the output. An OpenConfig edit that check_openconfig_edit() refuses is
// not run: its errors are returned with refused set (the input is freed all the same). A failed walk leaves output.tree null.
Translation translate(ly_ctx *ctx, Input *in, const Request &req);

// The request tree of an already converted input, run and built (used by translate()). The
// request tree is released (left empty) once the walk is done.
Translation run(ly_ctx *ctx, Model m, yfwsim::Tree &request_tree, const Request &req);

// ---------------------------------------------------------------------------
// Errors.

// Name of a status ("YMAP_ERR_BAD_VALUE", "ok", ...).
const char *status_name(uint32_t status);
// rpc-error error-tag of a status: unsupported -> operation-not-supported, bad value and
// invalid -> invalid-value, list key -> missing-element, key delete -> bad-element,
// everything else -> operation-failed.
const char *error_tag_of(uint32_t status);
// rpc-errors in XML (<rpc-error> elements) or JSON (the ietf-restconf "errors" shape), each
// with the status by name and hex value in error-info.
std::string print_errors(const ly_ctx *ctx, const std::vector<Error> &errors, Format fmt);
// The diagnostics of refused input as rpc-errors (error-tag the diagnostic's, else invalid-value).
std::vector<Error> errors_of(const std::vector<Diag> &diags);

// True for the exported names of the four root functions, the only ones a request may call.
bool is_known_root(std::string_view name);

} // namespace yangedge

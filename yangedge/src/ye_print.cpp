// Printing of trees, filters and rpc-errors; all text is printed by libyang.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

// Used for the `<filter>` wrapper and for the rpc-error elements in XML; JSON nodes carry a module
// name instead.
constexpr const char *kNetconfNs = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr uint32_t kPrintOpts = LYD_PRINT_KEEPEMPTYCONT; // with lyd_print_all: every sibling

bool print_raw(const lyd_node *tree, Format fmt, ly_out *out) {
    return lyd_print_all(out, tree, fmt == Format::Json ? LYD_JSON : LYD_XML, kPrintOpts) == LY_SUCCESS;
}

// Prints to a string through `emit(ly_out *)`.
template <class F> std::string to_string(F emit) {
    char *s = nullptr;
    ly_out *out = nullptr;
    if (ly_out_new_memory(&s, 0, &out) != LY_SUCCESS) return "";
    bool ok = emit(out);
    // Destroy is 0, so the handle goes but the buffer stays with this function, which copies it
    // and then releases it with free, also when `emit` failed.
    ly_out_free(out, nullptr, 0);
    // `s` stays null when nothing was printed. A failed print gives an empty string too, so
    // callers cannot tell the two apart.
    std::string text = ok && s ? std::string(s) : std::string();
    std::free(s);
    return text;
}

// Whether libyang's JSON printer escapes the values of opaque nodes (libyang 2.1.30 does not).
bool printer_escapes_opaque(const ly_ctx *ctx) {
    // The probe runs once per process, with the context of the first call; later calls reuse the
    // answer whatever their context.
    static const bool escapes = [ctx] {
        lyd_node *n = nullptr;
        // The probe's value is a single double quote. If the node cannot be made, the answer is
        // true and values are printed as they stand.
        if (lyd_new_opaq(nullptr, ctx, "probe", "\"", nullptr, "probe", &n) != LY_SUCCESS) return true;
        reinterpret_cast<lyd_node_opaq *>(n)->hints |= LYD_VALHINT_STRING;
        // An escaping printer writes the value as "\"", which holds a backslash followed by a
        // quote; a non-escaping one writes """, which does not.
        bool e = to_string([n](ly_out *o) { return print_raw(n, Format::Json, o); }).find("\\\"") !=
                 std::string::npos;
        lyd_free_all(n);
        return e;
    }();
    return escapes;
}

std::string json_escaped(const char *v) {
    std::string out;
    for (const char *p = v; *p; ++p) {
        // Where char is signed, UTF-8 bytes would be negative without this cast and fall into the
        // control character branch.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters and the terminator, 7 bytes in all, fit.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Tests for the same characters that json_escaped rewrites; the two must stay in step, or a value
// would skip its escaping.
bool needs_escape(const char *v) {
    for (const char *p = v; *p; ++p)
        if (*p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return true;
    return false;
}

// Swaps the values of opaque nodes for their escaped text (and back).
void swap_opaque_values(lyd_node *first, std::vector<std::pair<lyd_node_opaq *, const char *>> *saved, int depth) {
    // Visits the siblings here and recurses into children, for depths 0 to 255.
    for (lyd_node *n = first; n && depth < 256; n = n->next) {
        // A null schema marks an opaque node, so the cast is valid only inside this branch.
        if (!n->schema) {
            auto *o = reinterpret_cast<lyd_node_opaq *>(n);
            if (o->value && needs_escape(o->value)) {
                const char *esc = nullptr;
                std::string e = json_escaped(o->value);
                if (lydict_insert(o->ctx, e.c_str(), e.size(), &esc) == LY_SUCCESS) {
                    // The original's dictionary reference is kept, not released, so the saved
                    // pointer stays valid until print_tree puts it back. If the insert fails, the
                    // node keeps its value and nothing is saved.
                    saved->emplace_back(o, o->value);
                    o->value = esc;
                }
            }
        }
        swap_opaque_values(lyd_child(n), saved, depth + 1);
    }
}

// `tree` must not be null, since its context is read for JSON; print and print_file send a null
// tree to print_raw instead.
bool print_tree(const lyd_node *tree, Format fmt, ly_out *out) {
    if (fmt != Format::Json || printer_escapes_opaque(LYD_CTX(tree))) return print_raw(tree, fmt, out);
    std::vector<std::pair<lyd_node_opaq *, const char *>> saved;
    // The tree is const for the caller but changes during the print, so no other thread may use it
    // until the values are restored.
    swap_opaque_values(const_cast<lyd_node *>(tree), &saved, 0);
    bool ok = print_raw(tree, fmt, out);
    for (auto &[o, v] : saved) {
        // Releases the escaped text before the pointer is overwritten; the loop also runs after a
        // failed print.
        lydict_remove(o->ctx, o->value);
        o->value = v;
    }
    return ok;
}

// Opaque nodes of one format: XML ones carry the namespace, JSON ones the module name.
lyd_node *opaq(lyd_node *parent, const ly_ctx *ctx, Format fmt, const char *name, const char *value,
               const char *xml_ns, const char *json_module) {
    // Stays null when libyang cannot create the node, so callers that go on to use the result test
    // it.
    lyd_node *n = nullptr;
    if (fmt == Format::Xml) lyd_new_opaq2(parent, ctx, name, value, nullptr, xml_ns, &n);
    else lyd_new_opaq(parent, ctx, name, value, nullptr, json_module, &n);
    // A value printed as a JSON string (escaped).
    if (n && value) reinterpret_cast<lyd_node_opaq *>(n)->hints |= LYD_VALHINT_STRING;
    return n;
}

// A tree, or a filter inside <filter type="subtree"> (XML) for the duration of the print.
bool print_any(const lyd_node *tree, Format fmt, bool filter, ly_out *out) {
    if (!filter || fmt == Format::Json) return print_tree(tree, fmt, out);
    lyd_node *f = nullptr;
    const ly_ctx *ctx = LYD_CTX(tree);
    // Failing here leaves the caller's tree untouched, as nothing has moved yet.
    if (lyd_new_opaq2(nullptr, ctx, "filter", nullptr, nullptr, kNetconfNs, &f) != LY_SUCCESS) return false;
    lyd_new_attr2(f, nullptr, "type", "subtree", nullptr);
    // The caller may pass any sibling. In libyang the first sibling's `prev` is the last one,
    // whose `next` is null, which ends the loop below.
    lyd_node *first = const_cast<lyd_node *>(tree);
    while (first->prev->next) first = first->prev;
    // Collected before moving, because inserting a node under the filter changes its `next` and
    // would cut the walk short.
    std::vector<lyd_node *> tops;
    for (lyd_node *n = first; n; n = n->next) tops.push_back(n);
    for (lyd_node *n : tops) lyd_insert_child(f, n);
    bool ok = print_tree(f, fmt, out);
    // Back to a sibling list of their own.
    lyd_node *head = nullptr;
    for (lyd_node *n : tops) {
        // Each node leaves the wrapper before it is freed; otherwise lyd_free_tree would free the
        // caller's data with it.
        lyd_unlink_tree(n);
        if (head) lyd_insert_sibling(head, n, nullptr);
        else head = n;
    }
    lyd_free_tree(f);
    return ok;
}

} // namespace

std::string print(const lyd_node *tree, Format fmt, bool filter) {
    return to_string([&](ly_out *o) { return tree ? print_any(tree, fmt, filter, o) : print_raw(nullptr, fmt, o); });
}

namespace {

// libyang writes a printed tree in many small pieces; a FILE takes its lock and checks its
// state for each. They are gathered here and handed to the FILE a block at a time.
struct BlockWriter {
    FILE *f;
    std::string block;
    static constexpr size_t kBlock = 1 << 16;

    bool flush() {
        bool ok = block.empty() || std::fwrite(block.data(), 1, block.size(), f) == block.size();
        block.clear();
        return ok;
    }
    static ssize_t write(void *self, const void *buf, size_t n) {
        auto *w = static_cast<BlockWriter *>(self);
        w->block.append(static_cast<const char *>(buf), n);
        if (w->block.size() >= kBlock && !w->flush()) return -1;
        return static_cast<ssize_t>(n);
    }
};

} // namespace

bool print_file(FILE *f, const lyd_node *tree, Format fmt, bool filter) {
    BlockWriter w{f, {}};
    w.block.reserve(BlockWriter::kBlock + 4096);
    ly_out *out = nullptr;
    if (ly_out_new_clb(&BlockWriter::write, &w, &out) != LY_SUCCESS) return false;
    // No data: "{}" in JSON, nothing in XML.
    errno = 0;
    bool ok = tree ? print_any(tree, fmt, filter, out) : print_raw(nullptr, fmt, out);
    ok = w.flush() && ok;
    int e = ok ? 0 : errno;
    ly_out_free(out, nullptr, 0);
    if (!e && std::ferror(f)) e = errno ? errno : EIO;
    if (std::fflush(f) != 0 || std::ferror(f)) {
        ok = false;
        if (!e) e = errno;
    }
    errno = e; // the cause of a failed write, for the caller's message
    return ok;
}

const char *status_name(uint32_t s) {
    switch (s) {
    case 0: return "ok";
    case 0xaaf29e00u: return "YMAP_ERR_NO_SUBTREE";
    case 0xaaf2a000u: return "YMAP_ERR_INVALID";
    case 0xaaf2ee00u: return "YMAP_ERR_UNSUPPORTED";
    case 0xaaf2f000u: return "YMAP_ERR_LIST_KEY";
    case 0xaaf2f200u: return "YMAP_ERR_KEY_DELETE";
    case 0xaaf2f400u: return "YMAP_ERR_BAD_VALUE";
    case 0xaaf2f600u: return "YMAP_STATUS_SKIP";
    case 0xaaf2f800u: return "YMAP_ERR_AUGMENT";
    case 0xaaf2fc00u: return "YMAP_STATUS_EXISTS";
    case yfwsim::ERR_ARG: return "YFW_SIM_ERR_ARG";
    case yfwsim::ERR_PATH: return "YFW_SIM_ERR_PATH";
    case yfwsim::ERR_NO_ENTRY: return "YFW_SIM_ERR_NO_ENTRY";
    case yfwsim::ERR_LEAFREF: return "YFW_SIM_ERR_LEAFREF";
    case yfwsim::ERR_WALK: return "YFW_SIM_ERR_WALK";
    case yfwsim::ERR_SCRIPTED: return "YFW_SIM_ERR_SCRIPTED";
    case yfwsim::ERR_LOAD: return "YFW_SIM_ERR_LOAD";
    }
    return "unknown";
}

// Statuses without a case share the general tag: 0xaaf2a000 gives operation-failed, while
// 0xaaf2f400 gives invalid-value.
const char *error_tag_of(uint32_t s) {
    switch (s) {
    case 0xaaf2ee00u: return "operation-not-supported";
    case 0xaaf2f400u: return "invalid-value";
    case 0xaaf2f000u: return "missing-element";
    case 0xaaf2f200u: return "bad-element";
    }
    return "operation-failed";
}

namespace {

// `made` hands the new node back, because in XML there is no parent and print_errors must link it
// itself.
void error_node(lyd_node *parent, const ly_ctx *ctx, Format fmt, const Error &e, lyd_node **made) {
    const char *rc = "ietf-restconf";
    lyd_node *err = fmt == Format::Xml ? opaq(parent, ctx, fmt, "rpc-error", nullptr, kNetconfNs, rc)
                                       : opaq(parent, ctx, fmt, "error", nullptr, kNetconfNs, rc);
    *made = err;
    if (!err) return;
    // The list hint makes the JSON printer write the errors as an array.
    if (fmt == Format::Json) reinterpret_cast<lyd_node_opaq *>(err)->hints |= LYD_NODEHINT_LIST;
    auto leaf = [&](lyd_node *p, const char *name, const std::string &v) {
        opaq(p, ctx, fmt, name, v.c_str(), kNetconfNs, rc);
    };
    leaf(err, "error-type", "application");
    leaf(err, "error-tag", e.tag);
    leaf(err, "error-severity", "error");
    if (!e.app_tag.empty()) leaf(err, "error-app-tag", e.app_tag);
    if (!e.path.empty()) leaf(err, "error-path", e.path);
    leaf(err, "error-message", e.message);
    // With neither a status nor a line there is no error-info. Status 0xaaf2f400 gives
    // YMAP_ERR_BAD_VALUE and the code text 0xaaf2f400.
    if (e.status || e.line) {
        lyd_node *info = opaq(err, ctx, fmt, "error-info", nullptr, kNetconfNs, rc);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", e.status);
        if (info && e.status) {
            leaf(info, "status", status_name(e.status));
            leaf(info, "status-code", hex);
        }
        if (info && e.line) leaf(info, "line", std::to_string(e.line));
    }
}

} // namespace

std::vector<Error> errors_of(const std::vector<Diag> &diags) {
    std::vector<Error> out;
    for (const Diag &d : diags) {
        Error e;
        e.tag = d.tag.empty() ? "invalid-value" : d.tag;
        e.path = d.path;
        e.message = d.message;
        e.line = d.line;
        out.push_back(std::move(e));
    }
    return out;
}

std::string print_errors(const ly_ctx *ctx, const std::vector<Error> &errors, Format fmt) {
    lyd_node *top = nullptr;
    lyd_node *parent = nullptr;
    // JSON gathers the errors under one container; in XML both pointers stay null and the errors
    // become top-level siblings.
    if (fmt == Format::Json) parent = top = opaq(nullptr, ctx, fmt, "errors", nullptr, kNetconfNs, "ietf-restconf");
    for (const Error &e : errors) {
        lyd_node *made = nullptr;
        error_node(parent, ctx, fmt, e, &made);
        // XML only: the first error becomes `top`, and libyang updates `top` to the first sibling
        // on each insert.
        if (!parent && made) lyd_insert_sibling(top, made, &top);
    }
    // With no errors, XML gives an empty string, while JSON still prints its container.
    std::string out = top ? to_string([top, fmt](ly_out *o) { return print_tree(top, fmt, o); }) : "";
    // Frees all siblings, which XML needs as each error is a top-level node.
    lyd_free_all(top);
    return out;
}

} // namespace yangedge

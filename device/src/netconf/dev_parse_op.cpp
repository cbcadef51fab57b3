// libnetconf2 hands every received message to lyd_parse_op() before any code of the device runs,
// and libyang 2.1.30 crashes parsing the content of an anyxml node (an edit-config's <config>)
// that holds sibling elements of one name in an empty namespace. This definition stands in front
// of libyang's for the calls of libnetconf2 (the dynamic linker binds them to the program's own
// definition): a message that declares an empty namespace is refused, everything else goes to
// libyang's. For the refusal's envelope (its message-id) libyang parses a copy in which each
// empty namespace is a placeholder one; its operation is dropped and the call fails, so that
// libnetconf2 answers an operation-failed rpc-error and serves on.
//
// libyang 2.1.30 also answers success with no operation for a message without an element, and
// libnetconf2 then reads through the missing operation: such a parse is made to fail with no
// envelope (libnetconf2 answers malformed-message; every session libnetconf2 serves is a
// base:1.1 one, see dev_transport.hpp). Each failed parse of an rpc records the RFC 6241 error
// of the failure for the session's transport (dev_refusal.hpp).
#include <dlfcn.h>
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "netconf/dev_refusal.hpp"
#include "netconf/dev_unqualified.hpp"
#include "yangedge.hpp"

using octdev::Refusal;

namespace {

using ParseOp = LY_ERR (*)(const ly_ctx *, lyd_node *, ly_in *, LYD_FORMAT, enum lyd_type, lyd_node **, lyd_node **);

ParseOp libyang_parse_op() {
    static const ParseOp real = [] {
        auto f = reinterpret_cast<ParseOp>(dlsym(RTLD_NEXT, "lyd_parse_op"));
        if (!f) {
            std::fprintf(stderr, "octelemetry-device: libyang's lyd_parse_op not found\n");
            std::abort();
        }
        return f;
    }();
    return real;
}

// The text of an in-memory input; the input is left as it was.
const char *memory_text(ly_in *in) {
    if (ly_in_type(in) != LY_IN_MEMORY) return nullptr;
    const char *text = ly_in_memory(in, "");
    ly_in_memory(in, text);
    return text;
}

constexpr const char *kPlaceholderNs = "urn:octelemetry:empty-namespace";

// The envelope of a NETCONF rpc whose text declares an empty namespace, parsed from a copy with a
// placeholder namespace in place of each empty one; LY_EVALID with it, or libyang's own failure.
LY_ERR refuse_with_envelope(const ly_ctx *ctx, const char *text, lyd_node **tree) {
    std::string copy(text);
    for (size_t at = yangedge::find_empty_namespace(copy); at != std::string::npos;
         at = yangedge::find_empty_namespace(copy, at + 2))
        copy.insert(at + 1, kPlaceholderNs);
    ly_in *in = nullptr;
    if (ly_in_new_memory(copy.c_str(), &in) != LY_SUCCESS) return LY_EMEM;
    lyd_node *op = nullptr;
    LY_ERR r = libyang_parse_op()(ctx, nullptr, in, LYD_XML, LYD_TYPE_RPC_NETCONF, tree, &op);
    ly_in_free(in, 0);
    lyd_free_all(op);
    if (r != LY_SUCCESS) return r;
    // no message of an earlier parse may be taken for this refusal's
    ly_err_clean(const_cast<ly_ctx *>(ctx), nullptr);
    return LY_EVALID;
}

// The text between the quotes that follow `after` in s, or "".
std::string quoted_after(const std::string &s, const char *after) {
    size_t at = s.find(after);
    if (at == std::string::npos) return "";
    size_t open = at + std::strlen(after);
    size_t close = s.find('"', open);
    return close == std::string::npos ? "" : s.substr(open, close - open);
}

std::string last_segment(const std::string &path) {
    std::string seg = path.substr(path.rfind('/') + 1);
    size_t colon = seg.find(':');
    return colon == std::string::npos ? seg : seg.substr(colon + 1);
}

std::string bad_element(const std::string &name) {
    return name.empty() ? "" : "<bad-element>" + octdev::xml_escape(name) + "</bad-element>";
}

// The local name of the element whose start tag holds the position at in text (libyang's
// error path names the parent of that element).
std::string element_at(const char *text, const char *at) {
    const char *lt = at;
    while (lt > text && *lt != '<') --lt;
    if (*lt != '<') return "";
    const char *name = lt + 1, *end = name;
    while (*end && !std::strchr(" \t\r\n/>", *end)) ++end;
    std::string qname(name, end);
    size_t colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// An ietf-netconf:operation that is none of the five, named on the element that carries it.
// parent is libyang's data path of the element's parent.
Refusal bad_operation(const std::string &value, const std::string &element, const std::string &parent) {
    std::string msg = "invalid operation \"" + value + "\"" + (element.empty() ? "" : " on " + element) +
                      ": ietf-netconf:operation is merge, replace, create, delete or remove";
    Refusal r{"protocol", "bad-attribute", msg, "<bad-attribute>operation</bad-attribute>" + bad_element(element),
              false, false};
    // inside an rpc's anyxml the path starts at the operation (/ietf-netconf:edit-config): the
    // user's document starts below it
    std::string doc = parent;
    if (doc.rfind("/ietf-netconf:", 0) == 0) {
        size_t next = doc.find('/', 1);
        doc = next == std::string::npos ? "" : doc.substr(next);
    }
    if (!doc.empty() && !element.empty()) r.path = doc + "/" + element;
    return r;
}

// Elements without a namespace, each named with the namespace it needs.
std::optional<Refusal> unqualified(const ly_ctx *ctx, const char *text) {
    std::vector<octdev::Unqualified> u = octdev::unqualified_elements(ctx, text);
    if (u.empty()) return std::nullopt;
    std::string msg;
    for (const octdev::Unqualified &e : u)
        msg += (msg.empty() ? "" : "; ") + ("element " + e.name + " has no namespace") +
               (e.needs.empty() ? "" : ": it needs xmlns=\"" + e.needs + "\"");
    return Refusal{"protocol", "unknown-namespace", msg, bad_element(u.front().name) + "<bad-namespace></bad-namespace>",
                   false, false};
}

// The RFC 6241 error of libyang's last parse failure of an rpc, one row a kind of failure;
// nullopt leaves libnetconf2's operation-failed.
std::optional<Refusal> classify(const ly_ctx *ctx, const char *text) {
    const ly_err_item *e = ly_err_last(ctx);
    if (!e || !e->msg) return std::nullopt;
    std::string msg = e->msg, where = e->path ? e->path : "";
    std::string path = quoted_after(where, "Data location \"");
    if (msg == "Missing XML namespace.")
        if (std::optional<Refusal> r = unqualified(ctx, text)) return r;
    if (e->vecode == LYVE_SYNTAX || e->vecode == LYVE_SYNTAX_XML)
        return Refusal{"rpc", "malformed-message", msg, "", true, false};
    bool unknown_node = (msg.rfind("Node \"", 0) == 0 && msg.find("not found") != std::string::npos) ||
                        msg.rfind("No module with namespace", 0) == 0;
    if (e->vecode == LYVE_REFERENCE && unknown_node) {
        std::string name = quoted_after(msg, "Node \"");
        if (name.empty()) name = octdev::envelope_child_name(text);
        return Refusal{"protocol", "unknown-element", msg, bad_element(name), false, false};
    }
    if (msg.rfind("Mandatory node \"", 0) == 0)
        return Refusal{"protocol", "missing-element", msg, bad_element(quoted_after(msg, "Mandatory node \"")), false, false};
    if (e->vecode == LYVE_DATA && msg.rfind("Invalid", 0) == 0) {
        std::string value = quoted_after(msg, "value \"");
        std::string attr = "operation=\"" + value + "\"", attr1 = "operation='" + value + "'";
        const char *at = value.empty() ? nullptr : std::strstr(text, attr.c_str());
        if (!at && !value.empty()) at = std::strstr(text, attr1.c_str());
        if (at) return bad_operation(value, element_at(text, at), path);
        return Refusal{"protocol", "invalid-value", msg, bad_element(last_segment(path)), false, false};
    }
    return std::nullopt;
}

} // namespace

extern "C" LY_ERR lyd_parse_op(const ly_ctx *ctx, lyd_node *parent, ly_in *in, LYD_FORMAT format,
                               enum lyd_type data_type, lyd_node **tree, lyd_node **op) {
    if (format == LYD_XML && in) {
        const char *text = memory_text(in);
        if (text && yangedge::declares_empty_namespace(text)) {
            if (op) *op = nullptr;
            if (tree) *tree = nullptr;
            if (data_type == LYD_TYPE_RPC_NETCONF && !parent && tree) {
                octdev::refusal_record(octdev::refusal_key(text, std::strlen(text)),
                                       {"application", "operation-failed",
                                        "a namespace declaration with an empty value is not supported", "", false,
                                        false});
                return refuse_with_envelope(ctx, text, tree);
            }
            return LY_EVALID;
        }
    }
    const char *text = format == LYD_XML && in ? memory_text(in) : nullptr;
    LY_ERR r = libyang_parse_op()(ctx, parent, in, format, data_type, tree, op);
    if (data_type != LYD_TYPE_RPC_NETCONF || parent || !tree || !op) return r;
    bool no_element = r == LY_SUCCESS && !*op;
    if (no_element) { // and so no operation either
        lyd_free_all(*tree);
        *tree = nullptr;
        r = LY_EVALID;
    }
    if (r == LY_SUCCESS || !text) return r;
    // with no envelope libnetconf2's malformed-message has no message-id: the transport's has
    const ly_err_item *e = ly_err_last(ctx);
    std::string why = no_element ? "the message holds no element" : e && e->msg ? e->msg : "the rpc does not parse";
    std::optional<Refusal> refusal = *tree ? classify(ctx, text) : Refusal{"rpc", "malformed-message", why, "", true, true};
    if (refusal) octdev::refusal_record(octdev::refusal_key(text, std::strlen(text)), *refusal);
    return r;
}

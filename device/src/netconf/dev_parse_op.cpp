// libnetconf2 hands every received message to lyd_parse_op() before any code of the device runs,
// and libyang 2.1.30 crashes parsing the content of an anyxml node (an edit-config's <config>)
// that holds sibling elements of one name in an empty namespace. This definition stands in front
// of libyang's for the calls of libnetconf2 (the dynamic linker binds them to the program's own
// definition): a message that declares an empty namespace is refused, everything else goes to
// libyang's. For the refusal's envelope (its message-id) libyang parses a copy in which each
// empty namespace is a placeholder one; its operation is dropped and the call fails, so that
// libnetconf2 answers an operation-failed rpc-error and serves on.
#include <dlfcn.h>
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yangedge.hpp"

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

} // namespace

extern "C" LY_ERR lyd_parse_op(const ly_ctx *ctx, lyd_node *parent, ly_in *in, LYD_FORMAT format,
                               enum lyd_type data_type, lyd_node **tree, lyd_node **op) {
    if (format == LYD_XML && in) {
        const char *text = memory_text(in);
        if (text && yangedge::declares_empty_namespace(text)) {
            if (op) *op = nullptr;
            if (tree) *tree = nullptr;
            if (data_type == LYD_TYPE_RPC_NETCONF && !parent && tree) return refuse_with_envelope(ctx, text, tree);
            return LY_EVALID;
        }
    }
    return libyang_parse_op()(ctx, parent, in, format, data_type, tree, op);
}

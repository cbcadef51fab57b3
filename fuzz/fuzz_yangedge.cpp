// Fuzz target of the YANG edge: the translator tool's path from a JSON or XML
// document to the printed output, with the schemas loaded once. The first byte
// picks the encoding, the request type (the model's default, edit, get-config,
// get), the default operation and the output encoding; the rest is the document.
// After each input: a refused document comes with its errors; a translation
// leaves no walk fault, frees its input, releases every owned string, reports a
// failure exactly when its status, its output check or the edge's checks failed, and a success prints
// output that libyang reads back.
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "yangedge.hpp"
#include "yfw_sim.hpp"

namespace {

yangedge::Context *g_ctx = nullptr;

[[noreturn]] void fail(const std::string &what, const std::string &detail = "") {
    std::fprintf(stderr, "YANG-edge property broken: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

// The printed output must be a document libyang reads (as the next tool in a chain would).
void check_reads_back(const std::string &out, yangedge::Format fmt, bool filter) {
    if (out.empty() || out == "\n" || filter) return; // a filter is printed inside its <filter> wrapper
    lyd_node *t = nullptr;
    const LYD_FORMAT f = fmt == yangedge::Format::Json ? LYD_JSON : LYD_XML;
    if (lyd_parse_data_mem(g_ctx->get(), out.c_str(), f, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &t) != LY_SUCCESS) {
        const char *msg = ly_errmsg(g_ctx->get());
        fail("the printed output does not read back", std::string(msg ? msg : "") + "\n" + out);
    }
    lyd_free_all(t);
}

void translate(const std::string &text, uint8_t bits) {
    const yangedge::Format fmt = bits & 1 ? yangedge::Format::Xml : yangedge::Format::Json;
    static const std::optional<uint32_t> kTypes[] = {std::nullopt, yangedge::kRequestEdit,
                                                     yangedge::kRequestGetConfig, yangedge::kRequestGet};
    static const yangedge::DefaultOp kOps[] = {yangedge::DefaultOp::Merge, yangedge::DefaultOp::Replace,
                                               yangedge::DefaultOp::None, yangedge::DefaultOp::Merge};
    yangedge::Input in;
    if (!yangedge::parse(g_ctx->get(), text, fmt, kTypes[(bits >> 1) & 3], &in)) {
        if (in.errors.empty()) fail("a refused document without an error");
        if (in.tree) fail("a refused document keeps its tree");
        return;
    }
    yangedge::Request req;
    req.type = in.request_type;
    req.default_op = kOps[(bits >> 3) & 3];
    yangedge::Translation t = yangedge::translate(g_ctx->get(), &in, req);
    if (in.tree) fail("the input tree is not freed by the translation");
    std::string faults;
    for (const std::string &f : t.faults) faults += f + "\n";
    if (!faults.empty()) fail("walk fault", faults);
    const bool failed = t.status != 0 || t.check_failed || t.refused;
    if (failed != !t.errors.empty())
        fail("status " + std::to_string(t.status) + " with " + std::to_string(t.errors.size()) + " error(s)");
    const yangedge::Format out_fmt = bits & 0x20 ? (fmt == yangedge::Format::Json ? yangedge::Format::Xml
                                                                                  : yangedge::Format::Json)
                                                 : fmt;
    if (failed) {
        if (yangedge::print_errors(g_ctx->get(), t.errors, out_fmt).empty()) fail("errors print as nothing");
        return;
    }
    check_reads_back(yangedge::print(t.output.tree, out_fmt, t.output.filter), out_fmt, t.output.filter);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ly_log_options(LY_LOSTORE_LAST);
    static yangedge::Context ctx;
    std::string err;
    if (!ctx.load({}, &err)) fail("the schemas do not load", err);
    g_ctx = &ctx;
    // Load the mapping library before the first input, so its coverage counters are known from the start.
    if (!yfwsim::find_root(yfwsim::model_root_function(yfwsim::Model::OpenConfig), &err)) fail("no library", err);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const yfwsim::StringStats before = yfwsim::string_stats();
    translate(text, data[0]);
    const yfwsim::StringStats after = yfwsim::string_stats();
    if (after.live != before.live) fail("owned strings live after the translation");
    if (after.bad_frees != before.bad_frees) fail("bad frees of owned strings");
    return 0;
}

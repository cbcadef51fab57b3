// A whole translation: input tree -> request tree -> mapping library -> output tree.
#include <cstring>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

void apply_options(yfwsim::Request &r, const Request &req) {
    r.scope(req.scope).lstrace(req.trace || req.records).debug_level(req.records ? 3 : -1).journal(req.journal);
    auto *b = reinterpret_cast<unsigned char *>(&r.record());
    for (auto [off, v] : req.options) {
        if (off == offsetof(yfw_request, opt_1548)) {
            uint32_t w = v;
            std::memcpy(b + off, &w, sizeof w);
        } else if (off < sizeof(yfw_request)) {
            b[off] = static_cast<unsigned char>(v);
        }
    }
}

// The framework's error position, qualified with the module of its model, as an instance path.
std::string error_path(const std::vector<std::string> &positions, Model m) {
    if (positions.empty()) return "";
    const std::string &p = positions.back();
    if (p.size() < 2 || p[0] != '/') return p;
    return "/" + std::string(module_of_model(m)) + ":" + p.substr(1);
}

} // namespace

bool is_known_root(std::string_view name) {
    for (int i = 0; i < 4; ++i)
        if (name == yfwsim::model_root_function(static_cast<Model>(i))) return true;
    return false;
}

Translation run(ly_ctx *ctx, Model m, yfwsim::Tree &request_tree, const Request &req) {
    Translation t;
    yfwsim::Request r(req.type);
    apply_options(r, req);
    t.status = r.run(yfwsim::model_root_function(m), request_tree);
    for (const std::string &s : r.lstrace_texts()) t.trace.push_back(s);
    if (req.records)
        for (const yfwsim::Record &rec : r.records())
            if (rec.sink != yfwsim::Sink::Lstrace) t.records.push_back(rec.text);
    if (req.journal) t.journal = r.journal_text();
    for (const yfwsim::Fault &f : r.faults()) t.faults.push_back(f.service + ": " + f.text);
    if (t.status != 0) {
        Error e;
        e.status = t.status;
        e.tag = error_tag_of(t.status);
        e.path = error_path(r.error_positions(), m);
        std::optional<std::string> msg = r.error_message();
        e.message = msg && !msg->empty() ? *msg : std::string("translation failed: ") + status_name(t.status);
        std::optional<std::string> tag = r.error_tag();
        if (tag) e.app_tag = *tag;
        t.errors.push_back(std::move(e));
        return t;
    }
    // A read of OpenConfig becomes a subtree filter of the native model.
    bool filter = m == Model::OpenConfig && is_read(req.type);
    const yfwsim::Tree &out = r.output();
    if (!build_output(ctx, out.top(), out.top_count(), filter, &t.output)) {
        t.check_failed = true;
        for (const Diag &d : t.output.errors) {
            Error e;
            e.tag = "invalid-value";
            e.path = d.path;
            e.message = "output check failed: " + d.message;
            t.errors.push_back(std::move(e));
        }
    }
    return t;
}

Translation translate(ly_ctx *ctx, Input *in, const Request &req) {
    Model m = in->model.value_or(Model::OpenConfig);
    yfwsim::Tree tree = to_request_tree(in->tree, m, !is_read(req.type), req.default_op);
    lyd_free_all(in->tree);
    in->tree = nullptr;
    return run(ctx, m, tree, req);
}

} // namespace yangedge

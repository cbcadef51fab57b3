// A whole translation: input tree -> request tree -> mapping library -> output tree.
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

// Times the phases of one translation when the request asks for it.
class PhaseClock {
public:
    explicit PhaseClock(Timings *t) : t_(t), start_(std::chrono::steady_clock::now()) {}
    void lap(const char *phase) {
        if (!t_) return;
        auto now = std::chrono::steady_clock::now();
        t_->add(phase, std::chrono::duration<double>(now - start_).count());
        start_ = now;
    }

private:
    Timings *t_;
    std::chrono::steady_clock::time_point start_;
};

void apply_options(yfwsim::Request &r, const Request &req) {
    // Error records are always on: the last one explains a failure that sets no message.
    r.scope(req.scope).lstrace(req.trace || req.records).debug_level(req.records ? 3 : 0).journal(req.journal);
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

// The framework's error position, qualified with the module of its model, as an instance path;
// an error tag that names one node below the position (not a list's key names) is appended.
std::string error_path(const std::vector<std::string> &positions, Model m, const std::string &tag) {
    if (positions.empty()) return "";
    const std::string &pos = positions.back();
    if (pos.size() < 2 || pos[0] != '/') return pos;
    std::string p;
    p.append(1, '/').append(module_of_model(m)).append(1, ':').append(pos, 1, std::string::npos);
    if (!tag.empty() && tag.find_first_of(" /[]'\"") == std::string::npos) {
        size_t last = p.rfind('/');
        std::string_view name(p.data() + last + 1, p.size() - last - 1);
        name = name.substr(0, name.find('['));
        if (name != tag) p.append(1, '/').append(tag);
    }
    return p;
}

std::string last_error_record(const yfwsim::Request &r) {
    std::string text;
    for (const yfwsim::Record &rec : r.records())
        if (rec.sink == yfwsim::Sink::Error) text = rec.text;
    // Records read "ERR: YFW: ctx=<address>,<message>": the message alone.
    size_t c = text.find("ctx=");
    if (c != std::string::npos && text.find(',', c) != std::string::npos) text.erase(0, text.find(',', c) + 1);
    return text;
}

} // namespace

bool is_known_root(std::string_view name) {
    for (int i = 0; i < 4; ++i)
        if (name == yfwsim::model_root_function(static_cast<Model>(i))) return true;
    return false;
}

namespace {

void walk_and_build(ly_ctx *ctx, Model m, yfwsim::Tree &request_tree, const Request &req, yfwsim::Request &r,
                    Translation &t) {
    PhaseClock clock(req.timings);
    apply_options(r, req);
    t.status = r.run(yfwsim::model_root_function(m), request_tree);
    clock.lap("walk");
    // The output holds copies of what it took from the input: the request tree goes now, before
    // the output is laid out and built, which lowers the peak memory by its size.
    request_tree = yfwsim::Tree();
    clock.lap("free request");
    for (const std::string &s : r.lstrace_texts()) t.trace.push_back(s);
    if (req.records)
        for (const yfwsim::Record &rec : r.records())
            if (rec.sink != yfwsim::Sink::Lstrace) t.records.push_back(rec.text);
    // The records of a successful walk are kept only on request: an error tag or record left
    // over from a whole-subtree walk whose result was ignored is not an error of the request.
    if (req.journal) t.journal = r.journal_text();
    for (const yfwsim::Fault &f : r.faults()) t.faults.push_back(f.service + ": " + f.text);
    if (t.status != 0) {
        Error e;
        e.status = t.status;
        e.tag = error_tag_of(t.status);
        std::optional<std::string> tag = r.error_tag();
        if (tag) e.app_tag = *tag;
        e.path = error_path(r.error_positions(), m, e.app_tag);
        std::optional<std::string> msg = r.error_message();
        e.message = msg && !msg->empty() ? *msg : last_error_record(r);
        if (e.message.empty()) e.message = std::string("the mapping library refused the request: ") + status_name(t.status);
        t.errors.push_back(std::move(e));
        return;
    }
    // A read of OpenConfig becomes a subtree filter of the native model.
    bool filter = m == Model::OpenConfig && is_read(req.type);
    // The output's records are laid out in the memory the request tree left; what is left over
    // goes back to the system, so that the output tree is built in the holes the input left
    // instead of beside them.
    const yfwsim::Tree &out = r.output();
    if (req.return_input_pages) malloc_trim(0);
    clock.lap("output layout");
    bool built = build_output(ctx, out.top(), out.top_count(), filter, &t.output);
    clock.lap("build output");
    if (!built) {
        t.check_failed = true;
        for (const Diag &d : t.output.errors) {
            Error e;
            e.tag = "invalid-value";
            e.path = d.path;
            e.message = d.message;
            e.app_tag = "output-check";
            t.errors.push_back(std::move(e));
        }
    }
}

Translation run_walk(ly_ctx *ctx, Model m, yfwsim::Tree &request_tree, const Request &req) {
    Translation t;
    auto r = std::make_unique<yfwsim::Request>(req.type);
    walk_and_build(ctx, m, request_tree, req, *r, t);
    PhaseClock clock(req.timings);
    r.reset();
    clock.lap("release walk");
    return t;
}

} // namespace

Translation run(ly_ctx *ctx, Model m, yfwsim::Tree &request_tree, const Request &req) {
    return run_walk(ctx, m, request_tree, req);
}

Translation translate(ly_ctx *ctx, Input *in, const Request &req) {
    Model m = in->model.value_or(Model::OpenConfig);
    if (m == Model::OpenConfig && !is_read(req.type)) {
        Translation refused;
        refused.errors = check_openconfig_edit(in->tree);
        refused.refused = !refused.errors.empty();
        if (refused.refused) {
            lyd_free_all(in->tree);
            in->tree = nullptr;
            return refused;
        }
    }
    PhaseClock clock(req.timings);
    // The input tree is freed as it is converted.
    yfwsim::Tree tree = take_request_tree(&in->tree, m, !is_read(req.type), req.default_op, req.return_input_pages);
    clock.lap("convert input");
    Translation t = run_walk(ctx, m, tree, req);
    return t;
}

} // namespace yangedge

// The raw-record form of octelemetry-map (see map_records.hpp).
#include "map_records.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace map_records {
namespace {

// Both known_option and option_list walk this table, so a new entry is accepted and named in the
// error text at once. The entries are byte offsets into the request record.
const uint32_t k_options[] = {1412, 1456, 1480, 1488, 1548, 1552, 1588, 1592, 2298};

} // namespace

bool known_option(uint32_t offset) {
    for (uint32_t o : k_options)
        if (o == offset) return true;
    return false;
}

std::string option_list() {
    std::string s;
    // The separator depends on whether s is still empty, so the first offset gets none: "1412,
    // 1456, ...".
    for (uint32_t o : k_options) s += (s.empty() ? "" : ", ") + std::to_string(o);
    return s;
}

namespace {

// The request file's tree through yangedge: output built and checked by libyang.
int run_checked(const yfwsim::RequestFile &rf, const char *name, const yangedge::Request &opts, yangedge::Format fmt,
                const yangedge::ContextOptions &ctx_opt) {
    // yangedge::run is given the model and not the root's name, so a request file naming another
    // model's root would otherwise be run as something it did not ask for.
    if (rf.root != yfwsim::model_root_function(rf.model)) {
        std::cerr << name << ": with --output-format the root must be the model's own, "
                  << yfwsim::model_root_function(rf.model) << "\n";
        return 2;
    }
    // Declared before the translation so that it is destroyed after it: libyang data trees must
    // not outlive their context.
    yangedge::Context ctx;
    std::string err;
    if (!ctx.load(ctx_opt, &err)) {
        std::cerr << "octelemetry-map: " << err << "\n";
        return 2;
    }
    // Type, scope and options come from the request file and replace those of the command line;
    // the other settings, such as the trace switch, are kept from opts.
    yangedge::Request req = opts;
    req.type = rf.type;
    req.scope = rf.scope;
    req.options = rf.options;
    yfwsim::Tree tree = rf.tree.clone();
    yangedge::Translation t = yangedge::run(ctx.get(), rf.model, tree, req);
    // Printed before the error check, so a failed translation still shows its trace.
    for (const std::string &l : t.trace) std::cerr << "trace: " << l << "\n";
    if (!t.errors.empty()) {
        std::cout << yangedge::print_errors(ctx.get(), t.errors, fmt);
        std::cerr << "octelemetry-map: " << name << ": " << (t.check_failed ? "output check failed" : "translation failed")
                  << ": " << t.errors[0].path << ": " << t.errors[0].message << "\n";
        return 1;
    }
    std::cout << yangedge::print(t.output.tree, fmt, t.output.filter);
    return 0;
}

} // namespace

int run_request_file(const std::string &text, const char *name, const yangedge::Request &opts,
                     std::optional<yangedge::Format> out_fmt, const yangedge::ContextOptions &ctx_opt) {
    std::string err;
    auto rf = yfwsim::parse_request(text, &err);
    if (!rf) {
        std::cerr << name << ": " << err << "\n";
        return 2;
    }
    // Only the four roots: any other exported (or merely reachable) name is refused unrun.
    if (!yangedge::is_known_root(rf->root)) {
        std::cerr << name << ": root=" << rf->root
                  << " is not a root function of the mapping library; the roots are:\n";
        for (int i = 0; i < 4; ++i)
            std::cerr << "  " << yfwsim::model_root_function(static_cast<yfwsim::Model>(i)) << "\n";
        return 2;
    }
    // The check above accepts any of the four roots; run_checked then also demands the one that
    // belongs to the file's model.
    if (out_fmt) return run_checked(*rf, name, opts, *out_fmt, ctx_opt);
    yfwsim::Request r(rf->type);
    r.scope(rf->scope)
        .lstrace(rf->lstrace || opts.records || opts.trace)
        .debug_level(opts.records ? 3 : rf->debug)
        .journal(opts.journal);
    auto *b = reinterpret_cast<unsigned char *>(&r.record());
    for (auto [off, v] : rf->options) {
        // Only opt_1548 takes the whole 32-bit value. The other options are single bytes that keep
        // the low eight bits, so 257 is stored as 1.
        if (off == offsetof(yfw_request, opt_1548)) {
            uint32_t w = v;
            std::memcpy(b + off, &w, sizeof w);
        } else {
            b[off] = static_cast<unsigned char>(v);
        }
    }
    std::cout << "request: " << yfwsim::model_name(rf->model) << " type=" << rf->type << " root=" << rf->root << "\n";
    std::cout << "input:\n" << rf->tree.print();
    ymap_status st = r.run(rf->root.c_str(), rf->tree);
    // The request and input sections are already on standard output here, so the report ends early
    // with its own status line and exit status 2.
    if (st == yfwsim::ERR_LOAD) {
        std::cout << "status: not translated\n";
        std::cerr << name << ": " << r.error_text() << "\n";
        return 2;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", st);
    std::cout << "status: " << code << " (" << yangedge::status_name(st) << ")\n";
    auto tag = r.error_tag();
    auto msg = r.error_message();
    // A tag left behind by a walk whose result was ignored is no error of a translation that succeeded.
    std::cout << "error-tag: " << (tag ? *tag : "-") << (tag && st == 0 ? " (left over, not an error)" : "") << "\n";
    std::cout << "error-message: " << (msg ? *msg : "-") << "\n";
    for (const std::string &p : r.error_positions()) std::cout << "error-position: " << p << "\n";
    for (const yfwsim::Fault &fl : r.faults()) std::cout << "walk-fault: " << fl.service << ": " << fl.text << "\n";
    const yfwsim::Tree &out = r.output();
    yfwsim::PrintOptions po;
    // The default namespace is that of the output side's model, which is looked up from the
    // input's model.
    po.default_ns = yfwsim::model_ns(yfwsim::output_model(rf->model));
    std::cout << "output:" << (out.top_count() ? "\n" : " (empty)\n") << out.print(po);
    if (opts.records) {
        std::cout << "records:\n";
        // Lstrace records are left out because the lightweight trace has its own section below.
        for (const yfwsim::Record &rec : r.records())
            if (rec.sink != yfwsim::Sink::Lstrace) std::cout << "  " << rec.text << "\n";
    }
    if (opts.records || opts.trace) {
        std::cout << "lightweight trace:\n";
        for (const std::string &t : r.lstrace_texts()) std::cout << "  " << t << "\n";
    }
    if (opts.journal) std::cout << "journal:\n" << r.journal_text();
    // Every other nonzero status becomes 1; the number itself is seen only in the status line.
    return st == 0 ? 0 : 1;
}

} // namespace map_records

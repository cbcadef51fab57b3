// octelemetry-map: translates OpenConfig telemetry data to the native models and native data to
// OpenConfig, with libyang checking both sides against the YANG schemas.
//
// The input's top element picks the translation. Input is RFC 7951 JSON or NETCONF XML, or the
// text form of raw framework records (a request file) for tests and debugging.
//
// Exit status: 0 translated (output tree on standard output); 1 the translation failed or its
// output failed a check (rpc-errors on standard output); 2 bad usage, unreadable or invalid
// input, modules that cannot be loaded (messages on standard error).
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "map_records.hpp"
#include "yangedge.hpp"

#ifndef OCTELEMETRY_MAP_VERSION
#define OCTELEMETRY_MAP_VERSION "0.1.0"
#endif

namespace {

const char *const kUsage =
    "usage: octelemetry-map [options] FILE|-\n"
    "Translates the input document; its top element picks the translation:\n"
    "  openconfig-telemetry:telemetry-system                 OpenConfig -> native configuration\n"
    "  Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven   native configuration -> OpenConfig\n"
    "  Kelpa-NABEK-telemetry-model-driven-oper:telemetry-model-driven  native operational -> OpenConfig\n"
    "  Kelpa-NABEK-PRIVATE-oc-telemetry-oper:octelemetry      private operational -> OpenConfig\n"
    "Options:\n"
    "  --input-format json|xml|text   input encoding (default: detected; text is a request file of raw records)\n"
    "  --output-format json|xml       output encoding (default: the input's; a request file's output\n"
    "                                 is then built and checked by libyang instead of the raw report)\n"
    "  --request edit|get-config|get|N  request type (edit 1, get-config 0, get 10; default: edit for\n"
    "                                 OpenConfig and native configuration input, get otherwise)\n"
    "  --default-operation merge|replace|none  operation of the root of an edit (default merge)\n"
    "  --scope N                      request scope\n"
    "  --option OFFSET=VALUE          an option field of the request record, by byte offset (repeatable)\n"
    "  --yang-path DIR                search DIR for modules first (repeatable)\n"
    "  --no-deviations                leave out the deviation module of openconfig-telemetry\n"
    "  --trace                        lightweight trace lines to standard error\n"
    "  --records                      error and trace records to standard error\n"
    "  --journal                      every framework service call to standard error\n"
    "  --timing                       the time of each phase to standard error\n"
    "  --version, --help\n"
    "Exit status: 0 translated, 1 translation or output check failed, 2 bad usage or input.\n";

struct Options {
    std::optional<yangedge::Format> in_fmt;
    std::optional<yangedge::Format> out_fmt;
    bool text_input = false;
    std::optional<uint32_t> type;
    yangedge::Request req;
    yangedge::ContextOptions ctx;
    const char *file = nullptr;
    bool timing = false;
};

class Clock {
public:
    explicit Clock(yangedge::Timings *t) : t_(t), start_(std::chrono::steady_clock::now()) {}
    void lap(const char *phase) {
        auto now = std::chrono::steady_clock::now();
        if (t_) t_->add(phase, std::chrono::duration<double>(now - start_).count());
        start_ = now;
    }

private:
    yangedge::Timings *t_;
    std::chrono::steady_clock::time_point start_;
};

void print_timings(const yangedge::Timings &t) {
    double total = 0;
    for (const auto &p : t.phases) {
        std::fprintf(stderr, "timing: %-14s %8.3f s  rss %7.1f MiB\n", p.name.c_str(), p.seconds, p.rss / 1048576.0);
        total += p.seconds;
    }
    std::fprintf(stderr, "timing: %-14s %8.3f s\n", "total", total);
}

int usage_error(const std::string &msg) {
    std::cerr << "octelemetry-map: " << msg << "\n" << "Try 'octelemetry-map --help'.\n";
    return 2;
}

bool number(const char *s, uint32_t *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    if (*end || errno || v > 0xffffffffUL || *s == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

std::optional<yangedge::Format> format_of(std::string_view s) {
    if (s == "json") return yangedge::Format::Json;
    if (s == "xml") return yangedge::Format::Xml;
    return std::nullopt;
}

// Parses the command line; returns -1 to go on, else an exit status.
int parse_args(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char **v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char *v = nullptr;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "octelemetry-map " OCTELEMETRY_MAP_VERSION "\n";
            return 0;
        } else if (a == "--trace") o->req.trace = true;
        else if (a == "--records") o->req.records = true;
        else if (a == "--journal") o->req.journal = true;
        else if (a == "--timing") o->timing = true;
        else if (a == "--no-deviations") o->ctx.deviations = false;
        else if (a == "--input-format") {
            if (!value(&v)) return usage_error("--input-format needs a value");
            if (!std::strcmp(v, "text")) o->text_input = true;
            else if (!(o->in_fmt = format_of(v))) return usage_error(std::string("unknown input format '") + v + "'");
        } else if (a == "--output-format") {
            if (!value(&v)) return usage_error("--output-format needs a value");
            if (!(o->out_fmt = format_of(v))) return usage_error(std::string("unknown output format '") + v + "'");
        } else if (a == "--request") {
            if (!value(&v)) return usage_error("--request needs a value");
            uint32_t t = 0;
            if (!std::strcmp(v, "edit")) t = yangedge::kRequestEdit;
            else if (!std::strcmp(v, "get-config")) t = yangedge::kRequestGetConfig;
            else if (!std::strcmp(v, "get")) t = yangedge::kRequestGet;
            else if (!number(v, &t)) return usage_error(std::string("unknown request type '") + v + "'");
            o->type = t;
        } else if (a == "--default-operation") {
            if (!value(&v)) return usage_error("--default-operation needs a value");
            if (!std::strcmp(v, "merge")) o->req.default_op = yangedge::DefaultOp::Merge;
            else if (!std::strcmp(v, "replace")) o->req.default_op = yangedge::DefaultOp::Replace;
            else if (!std::strcmp(v, "none")) o->req.default_op = yangedge::DefaultOp::None;
            else return usage_error(std::string("unknown default operation '") + v + "'");
        } else if (a == "--scope") {
            if (!value(&v) || !number(v, &o->req.scope)) return usage_error("--scope needs a number");
        } else if (a == "--option") {
            if (!value(&v)) return usage_error("--option needs OFFSET=VALUE");
            std::string s = v;
            size_t eq = s.find('=');
            uint32_t off = 0, val = 0;
            if (eq == std::string::npos || !number(s.substr(0, eq).c_str(), &off) ||
                !number(s.substr(eq + 1).c_str(), &val) || !map_records::known_option(off))
                return usage_error("--option needs OFFSET=VALUE with a known offset (" + map_records::option_list() +
                                   "), got '" + s + "'");
            o->req.options.emplace_back(off, val);
        } else if (a == "--yang-path") {
            if (!value(&v)) return usage_error("--yang-path needs a directory");
            o->ctx.yang_paths.push_back(v);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else if (o->file) {
            return usage_error("only one input file");
        } else {
            o->file = argv[i];
        }
    }
    if (!o->file) return usage_error("no input file (use - for standard input)");
    return -1;
}

bool read_input(const char *file, std::string *text) {
    if (!std::strcmp(file, "-")) {
        text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    struct stat st;
    if (::stat(file, &st) != 0) {
        std::cerr << "octelemetry-map: " << file << ": " << std::strerror(errno) << "\n";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::cerr << "octelemetry-map: " << file << ": is a directory\n";
        return false;
    }
    FILE *f = std::fopen(file, "rb");
    if (!f) {
        std::cerr << "octelemetry-map: " << file << ": " << std::strerror(errno) << "\n";
        return false;
    }
    text->reserve(static_cast<size_t>(st.st_size) + 1);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) std::cerr << "octelemetry-map: " << file << ": read error\n";
    return ok;
}

void print_lines(const char *head, const std::vector<std::string> &lines) {
    for (const std::string &l : lines) std::cerr << head << l << "\n";
}

int translate(const Options &o, std::string &text, const char *name, yangedge::Timings *times) {
    Clock clock(times);
    yangedge::Format fmt = *o.in_fmt;
    auto owned_ctx = std::make_unique<yangedge::Context>();
    yangedge::Context &ctx = *owned_ctx;
    std::string err;
    if (!ctx.load(o.ctx, &err)) {
        std::cerr << "octelemetry-map: " << err << "\n";
        return 2;
    }
    clock.lap("load modules");
    yangedge::Input in;
    bool parsed = yangedge::parse(ctx.get(), text, fmt, o.type, &in);
    std::string().swap(text); // the text is not needed any more
    clock.lap("parse input");
    if (!parsed) {
        std::cerr << "octelemetry-map: " << name << ": invalid input, " << in.errors.size() << " error"
                  << (in.errors.size() == 1 ? "" : "s") << ":\n";
        for (const yangedge::Diag &d : in.errors) {
            std::cerr << "  ";
            if (d.line) std::cerr << "line " << d.line << ": ";
            if (!d.path.empty()) std::cerr << d.path << ": ";
            std::cerr << d.message << "\n";
        }
        return 2;
    }
    yangedge::Request req = o.req;
    req.type = in.request_type;
    req.timings = times;
    yangedge::Translation t = yangedge::translate(ctx.get(), &in, req);
    clock = Clock(times);
    print_lines("trace: ", t.trace);
    print_lines("record: ", t.records);
    if (!t.journal.empty()) std::cerr << "journal:\n" << t.journal;
    print_lines("walk-fault: ", t.faults);
    yangedge::Format ofmt = o.out_fmt.value_or(fmt);
    if (!t.errors.empty()) {
        std::cout << yangedge::print_errors(ctx.get(), t.errors, ofmt);
        std::cerr << "octelemetry-map: " << name << ": "
                  << (t.check_failed ? "output check failed" : "translation failed") << ": " << t.errors[0].message
                  << "\n";
        return 1;
    }
    std::cout.flush();
    if (!yangedge::print_file(stdout, t.output.tree, ofmt, t.output.filter)) {
        std::cerr << "octelemetry-map: cannot write the output: " << std::strerror(errno) << "\n";
        return 2;
    }
    clock.lap("print output");
    t = yangedge::Translation();
    clock.lap("free output");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Large arrays from the heap instead of fresh mappings, and freed memory kept: what one phase
    // frees (the input tree, the request records) is reused by the next instead of mapped and
    // faulted in again.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc >= 0) return rc;
    yangedge::Timings times;
    Clock clock(o.timing ? &times : nullptr);
    std::string text;
    if (!read_input(o.file, &text)) return 2;
    clock.lap("read input");
    const char *name = std::strcmp(o.file, "-") ? o.file : "<stdin>";
    // Host names in the request go to the system resolver, as on the device.
    yfwsim::system_resolver(true);
    if (!o.text_input && !o.in_fmt) {
        o.in_fmt = yangedge::detect_format(text);
        if (!o.in_fmt) {
            size_t first = text.find_first_not_of(" \t\r\n");
            if (first == std::string::npos) {
                std::cerr << "octelemetry-map: " << name << ": empty input\n";
                return 2;
            }
            if (text[first] != '#' && text.compare(first, 8, "request ") != 0) {
                std::cerr << "octelemetry-map: " << name
                          << ": the input is neither JSON, XML nor a request file (give --input-format)\n";
                return 2;
            }
            o.text_input = true;
        }
    }
    if (o.text_input) return map_records::run_request_file(text, name, o.req, o.out_fmt, o.ctx);
    int rc2 = translate(o, text, name, o.timing ? &times : nullptr);
    if (o.timing) print_timings(times);
    return rc2;
}

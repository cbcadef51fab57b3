// octelemetry-map: translates OpenConfig telemetry data to the native models and native data to
// OpenConfig, with libyang checking both sides against the YANG schemas.
//
// The input's top element picks the translation. Input is RFC 7951 JSON or NETCONF XML, or the
// text form of raw framework records (a request file) for tests and debugging. Several inputs
// are translated one after the other into the same output.
//
// Exit status: 0 translated (output tree on standard output or the -o file); 1 the translation
// failed or its output failed a check (rpc-errors on the output), or the output could not be
// written; 2 bad usage, unreadable or invalid input, modules that cannot be loaded (messages on
// standard error). With several inputs, the highest status of them.
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "map_records.hpp"
#include "octelemetry_version.h"
#include "yangedge.hpp"

namespace {

// Kept in step by hand with kLongOptions and take_option: an option added there does not show up
// here by itself.
const char *const kUsage =
    "usage: octelemetry-map [options] FILE|-...\n"
    "Translates each input document; its top element picks the translation:\n"
    "  openconfig-telemetry:telemetry-system                 OpenConfig -> native configuration\n"
    "  Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven   native configuration -> OpenConfig\n"
    "  Kelpa-NABEK-telemetry-model-driven-oper:telemetry-model-driven  native operational -> OpenConfig\n"
    "  Kelpa-NABEK-PRIVATE-oc-telemetry-oper:octelemetry      private operational -> OpenConfig\n"
    "XML input may be wrapped in NETCONF's <config>, <data> (a saved get-config reply) or\n"
    "<filter type=\"subtree\">. Options (--opt=value works too; -- ends the options):\n"
    "  -o, --output FILE              write the output to FILE instead of standard output\n"
    "  --input-format json|xml|text   input encoding (default: detected; text is a request file of raw records)\n"
    "  --output-format json|xml       output encoding (default: the input's; a request file's output\n"
    "                                 is then built and checked by libyang instead of the raw report)\n"
    "  --error-format json|xml        also print refused input (exit status 2) as rpc-errors on the\n"
    "                                 output, and rpc-errors of exit status 1 in this encoding\n"
    "  --request edit|get-config|get|N  request type (edit 1, get-config 0, get 10; default: edit for\n"
    "                                 OpenConfig and native configuration input, get otherwise)\n"
    "  --default-operation merge|replace|none  operation of the root of an edit (default merge)\n"
    "  --scope N                      request scope\n"
    "  --option OFFSET=VALUE          an option field of the request record, by byte offset (repeatable)\n"
    "  -p, --yang-path DIR            search DIR for modules first (repeatable)\n"
    "  --no-deviations                leave out the deviation module of openconfig-telemetry\n"
    "  --trace                        lightweight trace lines to standard error\n"
    "  --records                      error and trace records to standard error\n"
    "  --journal                      every framework service call to standard error\n"
    "  --timing                       the time of each phase to standard error\n"
    "  -h, --help                     this text\n"
    "  --version                      the version\n"
    "Exit status: 0 translated; 1 a translation or output check failed, or the output could not\n"
    "be written; 2 bad usage or input. With several inputs: the highest of their statuses.\n";

// Filled by parse_args and read-only afterwards. The char pointers in files and output point into
// argv and are not copies.
struct Options {
    std::optional<yangedge::Format> in_fmt;
    std::optional<yangedge::Format> out_fmt;
    // The text form has no yangedge::Format value, hence a flag of its own; run_one looks at it
    // before in_fmt.
    bool text_input = false;
    // Left empty without --request, so that yangedge::parse settles the type and hands it back in
    // request_type.
    std::optional<uint32_t> type;
    yangedge::Request req;
    yangedge::ContextOptions ctx;
    std::vector<const char *> files;
    const char *output = nullptr;
    // Does two jobs: when set, refused input is also printed as rpc-errors, and the errors of a
    // failed translation use this encoding in place of the output's.
    std::optional<yangedge::Format> err_fmt;
    bool timing = false;
};

// Measures consecutive phases: each lap books the time since the previous lap, or since
// construction, under the given name. With a null Timings it records nothing, so callers need no
// test for --timing.
class Clock {
public:
    explicit Clock(yangedge::Timings *t) : t_(t), start_(std::chrono::steady_clock::now()) {}
    void lap(const char *phase) {
        auto now = std::chrono::steady_clock::now();
        if (t_) t_->add(phase, std::chrono::duration<double>(now - start_).count());
        // Continues from the moment read at the top and not from a new reading, so the time spent
        // in add falls into the next lap and no gap arises between phases.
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

// Returns the exit status for bad usage, so that a caller can report and leave in one return
// statement.
int usage_error(const std::string &msg) {
    std::cerr << "octelemetry-map: " << msg << "\n" << "Try 'octelemetry-map --help'.\n";
    return 2;
}

// Reads a whole string as an unsigned 32-bit number and leaves *out alone on failure. Base 0 takes
// C notation: "16", "0x10" and "020" all give 16.
bool number(const char *s, uint32_t *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    // "12x" stops at the x and fails on *end; 4294967296 fails on the range test, or on errno
    // where unsigned long has 32 bits. The sign needs its own test because strtoul accepts "-1"
    // and wraps it around.
    if (*end || errno || v > 0xffffffffUL || *s == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

std::optional<yangedge::Format> format_of(std::string_view s) {
    if (s == "json") return yangedge::Format::Json;
    if (s == "xml") return yangedge::Format::Xml;
    return std::nullopt;
}

// Starts at 256 to stay clear of the character codes of the short options. parse_args relies on
// that border when it names a faulty option.
enum LongOnly {
    kInputFormat = 256, kOutputFormat, kErrorFormat, kRequest, kDefaultOp, kScope, kOption, kNoDeviations,
    kTrace, kRecords, kJournal, kTiming, kVersion
};

// Options with a short form return the same letter as that form, so take_option handles both in
// one case. getopt_long finds the end of the table by the all-zero entry.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},
    {"yang-path", required_argument, nullptr, 'p'},
    {"input-format", required_argument, nullptr, kInputFormat},
    {"output-format", required_argument, nullptr, kOutputFormat},
    {"error-format", required_argument, nullptr, kErrorFormat},
    {"request", required_argument, nullptr, kRequest},
    {"default-operation", required_argument, nullptr, kDefaultOp},
    {"scope", required_argument, nullptr, kScope},
    {"option", required_argument, nullptr, kOption},
    {"no-deviations", no_argument, nullptr, kNoDeviations},
    {"trace", no_argument, nullptr, kTrace},
    {"records", no_argument, nullptr, kRecords},
    {"journal", no_argument, nullptr, kJournal},
    {"timing", no_argument, nullptr, kTiming},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// One option with its value; returns -1 to go on, else an exit status.
int take_option(int c, const char *v, Options *o) {
    // Help and version return 0 at once, so arguments after them are not looked at: "--help
    // --bogus" succeeds, while "--bogus --help" is a usage error.
    switch (c) {
    case 'h': std::cout << kUsage; return 0;
    case kVersion: std::cout << "octelemetry-map " OCTELEMETRY_VERSION "\n"; return 0;
    case 'o': o->output = v; break;
    case 'p': o->ctx.yang_paths.push_back(v); break;
    case kTrace: o->req.trace = true; break;
    case kRecords: o->req.records = true; break;
    case kJournal: o->req.journal = true; break;
    case kTiming: o->timing = true; break;
    case kNoDeviations: o->ctx.deviations = false; break;
    case kInputFormat:
        if (!std::strcmp(v, "text")) o->text_input = true;
        else if (!(o->in_fmt = format_of(v))) return usage_error(std::string("unknown input format '") + v + "'");
        break;
    case kOutputFormat:
        if (!(o->out_fmt = format_of(v))) return usage_error(std::string("unknown output format '") + v + "'");
        break;
    case kErrorFormat:
        if (!(o->err_fmt = format_of(v))) return usage_error(std::string("unknown error format '") + v + "'");
        break;
    case kRequest: {
        uint32_t t = 0;
        // The words are tried first; anything else must be a number, which is passed on without a
        // check against the known types.
        if (!std::strcmp(v, "edit")) t = yangedge::kRequestEdit;
        else if (!std::strcmp(v, "get-config")) t = yangedge::kRequestGetConfig;
        else if (!std::strcmp(v, "get")) t = yangedge::kRequestGet;
        else if (!number(v, &t)) return usage_error(std::string("unknown request type '") + v + "'");
        o->type = t;
        break;
    }
    case kDefaultOp:
        if (!std::strcmp(v, "merge")) o->req.default_op = yangedge::DefaultOp::Merge;
        else if (!std::strcmp(v, "replace")) o->req.default_op = yangedge::DefaultOp::Replace;
        else if (!std::strcmp(v, "none")) o->req.default_op = yangedge::DefaultOp::None;
        else return usage_error(std::string("unknown default operation '") + v + "'");
        break;
    case kScope:
        if (!number(v, &o->req.scope)) return usage_error(std::string("--scope needs a number, got '") + v + "'");
        break;
    case kOption: {
        std::string s = v;
        size_t eq = s.find('=');
        uint32_t off = 0, val = 0;
        // The order of the tests matters: eq is used only once it is known to be a real position.
        // "1548=7" gives off 1548 and val 7, while "1548=" fails because number refuses an empty
        // string.
        if (eq == std::string::npos || !number(s.substr(0, eq).c_str(), &off) ||
            !number(s.substr(eq + 1).c_str(), &val) || !map_records::known_option(off))
            return usage_error("--option needs OFFSET=VALUE with a known offset (" + map_records::option_list() +
                               "), got '" + s + "'");
        // Appended without looking for an earlier entry, so an offset given twice is in the list
        // twice, in command-line order.
        o->req.options.emplace_back(off, val);
        break;
    }
    default: return 2; // getopt_long has printed the message
    }
    return -1;
}

// Parses the command line; returns -1 to go on, else an exit status.
int parse_args(int argc, char **argv, Options *o) {
    // Silences getopt_long's own messages; the '?' and ':' branches below report through
    // usage_error instead.
    opterr = 0;
    int c;
    // The leading colon in the short option string makes a missing value come back as ':' and not
    // as '?', which is how the two messages are told apart.
    while ((c = getopt_long(argc, argv, ":ho:p:", kLongOptions, nullptr)) != -1) {
        if (c == '?') {
            // For an unknown short option optopt holds its letter. For an unknown long one it is
            // 0, so the argument just consumed is quoted as it was typed.
            std::string bad = optopt > 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                         : std::string(argv[optind - 1]);
            return usage_error("unknown option '" + bad + "'");
        }
        if (c == ':') {
            // Here optopt is the option's code: a missing value for --scope is above 255 and
            // quoted from argv, while --output is reported as -o because they share a code.
            std::string opt = optopt > 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                         : std::string(argv[optind - 1]);
            return usage_error(opt + " needs a value");
        }
        // Status 0 also ends the run, as after --help; only -1 carries on to the next option.
        if (int rc = take_option(c, optarg, o); rc >= 0) return rc;
    }
    // GNU getopt_long moves operands behind the options, so "a.json --trace b.json" leaves both
    // files here in their order.
    for (int i = optind; i < argc; ++i) o->files.push_back(argv[i]);
    if (o->files.empty()) return usage_error("no input file (use - for standard input)");
    // The first read takes standard input to its end, so a second "-" would find nothing.
    if (std::count_if(o->files.begin(), o->files.end(), [](const char *f) { return !std::strcmp(f, "-"); }) > 1)
        return usage_error("standard input (-) can be read only once");
    return -1;
}

bool read_input(const char *file, std::string *text) {
    if (!std::strcmp(file, "-")) {
        // Stream buffer iterators copy the bytes as they are; formatted reads would skip white
        // space.
        text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    struct stat st;
    // Checked before opening because fopen can open a directory for reading on Linux and only the
    // read then fails. The size is also needed below.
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
    // The size only saves reallocations. The loop reads to the end of the file, so one that
    // reports size 0 or grows meanwhile is still read in full.
    text->reserve(static_cast<size_t>(st.st_size) + 1);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    // Asked before fclose, after which f must not be used. A short read alone does not tell an
    // error from the end of the file.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) std::cerr << "octelemetry-map: " << file << ": read error\n";
    return ok;
}

void print_lines(const char *head, const std::vector<std::string> &lines) {
    for (const std::string &l : lines) std::cerr << head << l << "\n";
}

int g_write_errno = 0; // errno of a failed print of an output tree

// The context, loaded for the first input that needs it and kept for the others.
struct Session {
    std::unique_ptr<yangedge::Context> ctx;
    bool load(const Options &o) {
        // A later input reuses the loaded modules, which is why "load modules" takes next to no
        // time from the second one on.
        if (ctx) return true;
        ctx = std::make_unique<yangedge::Context>();
        std::string err;
        if (ctx->load(o.ctx, &err)) return true;
        std::cerr << "octelemetry-map: " << err << "\n";
        // Dropped after a failure so that ctx is non-null only when loading succeeded; the next
        // input then tries again.
        ctx.reset();
        return false;
    }
};

// The readable list goes to standard error in any case; standard output gets rpc-errors only with
// --error-format, and otherwise stays untouched by this input.
int refused_input(const Options &o, const ly_ctx *ctx, const char *name, const std::vector<yangedge::Diag> &errors) {
    std::cerr << "octelemetry-map: " << name << ": invalid input, " << errors.size() << " error"
              << (errors.size() == 1 ? "" : "s") << ":\n";
    for (const yangedge::Diag &d : errors) {
        std::cerr << "  ";
        if (d.line) std::cerr << "line " << d.line << ": ";
        if (!d.path.empty()) std::cerr << d.path << ": ";
        std::cerr << d.message << "\n";
    }
    if (o.err_fmt) std::cout << yangedge::print_errors(ctx, yangedge::errors_of(errors), *o.err_fmt);
    return 2;
}

int translate(const Options &o, Session &session, std::string &text, yangedge::Format fmt, const char *name,
              yangedge::Timings *times) {
    Clock clock(times);
    if (!session.load(o)) return 2;
    ly_ctx *ctx = session.ctx->get();
    clock.lap("load modules");
    yangedge::Input in;
    bool parsed = yangedge::parse(ctx, text, fmt, o.type, &in);
    std::string().swap(text); // the text is not needed any more
    clock.lap("parse input");
    if (!parsed) return refused_input(o, ctx, name, in.errors);
    yangedge::Request req = o.req;
    req.type = in.request_type;
    req.timings = times;
    req.return_input_pages = true;
    yangedge::Translation t = yangedge::translate(ctx, &in, req);
    clock = Clock(times);
    print_lines("trace: ", t.trace);
    print_lines("record: ", t.records);
    if (!t.journal.empty()) std::cerr << "journal:\n" << t.journal;
    print_lines("walk-fault: ", t.faults);
    yangedge::Format ofmt = o.out_fmt.value_or(fmt);
    if (!t.errors.empty()) {
        std::cout << yangedge::print_errors(ctx, t.errors, o.err_fmt.value_or(ofmt));
        std::cerr << "octelemetry-map: " << name << ": "
                  << (t.check_failed ? "output check failed" : "translation failed") << ": " << t.errors[0].message
                  << "\n";
        return 1;
    }
    std::cout.flush();
    if (!yangedge::print_file(stdout, t.output.tree, ofmt, t.output.filter)) {
        g_write_errno = errno;
        return 1;
    }
    clock.lap("print output");
    t = yangedge::Translation();
    clock.lap("free output");
    return 0;
}

// One input file: read, its encoding found, translated. Returns its exit status.
int run_one(const Options &o, Session &session, const char *file, yangedge::Timings *times) {
    Clock clock(times);
    std::string text;
    if (!read_input(file, &text)) return 2;
    clock.lap("read input");
    const char *name = std::strcmp(file, "-") ? file : "<stdin>";
    bool text_input = o.text_input;
    std::optional<yangedge::Format> fmt = o.in_fmt;
    // Detection runs only when --input-format was not given; a stated format is taken at its word.
    if (!text_input && !fmt) {
        fmt = yangedge::detect_format(text);
        if (!fmt) {
            size_t first = text.find_first_not_of(" \t\r\n");
            if (first == std::string::npos) {
                std::cerr << "octelemetry-map: " << name << ": empty input\n";
                return 2;
            }
            // A request file is recognised by its first character that is not white space: either
            // a '#' or the word "request" with a space after it, eight characters in all.
            if (text[first] != '#' && text.compare(first, 8, "request ") != 0) {
                std::cerr << "octelemetry-map: " << name
                          << ": the input is neither JSON, XML nor a request file (give --input-format)\n";
                return 2;
            }
            text_input = true;
        }
    }
    // This path gets neither the session nor the timings: with --output-format it loads a context
    // of its own, and --timing shows only its "read input" phase.
    if (text_input) return map_records::run_request_file(text, name, o.req, o.out_fmt, o.ctx);
    return translate(o, session, text, *fmt, name, times);
}

// The output written whole: a failed write (a full disk, a closed pipe) is an error.
bool finish_output(const char *output) {
    std::cout.flush();
    // Starts from the error saved by translate and lets a failing flush replace it. The stream
    // states are tested too, because an earlier write may have failed without an errno being kept;
    // the message then falls back to EIO.
    int e = g_write_errno;
    if (std::fflush(stdout) != 0) e = errno;
    if (!e && !std::ferror(stdout) && std::cout.good()) return true;
    std::cerr << "octelemetry-map: cannot write the output" << (output ? std::string(" to ") + output : std::string())
              << ": " << std::strerror(e ? e : EIO) << "\n";
    return false;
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
    // Help, version and usage errors end here, before the output file is touched. They too need a
    // good flush: "--help" onto a full disk exits with 1.
    if (rc >= 0) return finish_output(nullptr) ? rc : 1;
    // Redirects stdout itself, so that both std::cout and the C stream reach the file. The file is
    // emptied here, before any input is read, and stays so if nothing is printed.
    if (o.output && !std::freopen(o.output, "w", stdout)) {
        std::cerr << "octelemetry-map: cannot write the output to " << o.output << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Host names in the request go to the system resolver, as on the device.
    yfwsim::system_resolver(true);
    yangedge::Timings times;
    // Lives outside the loop so that all inputs share one loaded context.
    Session session;
    int worst = 0;
    for (const char *file : o.files) {
        int one = run_one(o, session, file, o.timing ? &times : nullptr);
        // A failed input does not stop the others: statuses 0, 2 and 1 are all collected and give
        // 2.
        worst = std::max(worst, one);
        // A write error does end the loop, since further output would be lost as well. The status
        // is then at least 1, and stays 2 if an input was refused before.
        if (!finish_output(o.output)) return std::max(worst, 1);
    }
    if (o.timing) print_timings(times);
    return worst;
}

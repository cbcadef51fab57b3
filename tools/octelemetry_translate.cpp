// octelemetry-translate: reads a request file (a header line naming the model
// and the request, then the request tree in the printer's text form), runs it
// through the mapping library on the framework stand-in, and prints the status,
// the error report and the output tree.
//
// Exit status: 0 when the translation returned 0; 1 when the translation
// returned a failure status; 2 for a usage, file or library-load error, or a
// root function that the library does not export (reported as not translated).
// Host names in the request go to the system resolver, as on the device.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "yfw_sim.hpp"

using namespace yfwsim;

namespace {

const char *status_name(ymap_status s) {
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
    case ERR_ARG: return "stand-in: bad argument";
    case ERR_PATH: return "stand-in: bad path";
    case ERR_NO_ENTRY: return "stand-in: no list entry";
    case ERR_LEAFREF: return "stand-in: leafref mismatch";
    case ERR_WALK: return "stand-in: walk fault";
    case ERR_SCRIPTED: return "stand-in: scripted failure";
    case ERR_LOAD: return "stand-in: not loaded";
    }
    return "unknown";
}

void usage() {
    std::cerr << "usage: octelemetry-translate [--journal] [--records] <request-file>\n"
                 "  --journal  also print every framework service call of the request\n"
                 "  --records  also print the trace and error records\n";
}

} // namespace

int main(int argc, char **argv) {
    bool journal = false, records = false;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--journal")) journal = true;
        else if (!std::strcmp(argv[i], "--records")) records = true;
        else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            usage();
            return 0;
        } else if (argv[i][0] == '-' || file) {
            usage();
            return 2;
        } else {
            file = argv[i];
        }
    }
    if (!file) {
        usage();
        return 2;
    }
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        std::cerr << "octelemetry-translate: cannot read " << file << "\n";
        return 2;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string err;
    auto rf = parse_request(ss.str(), &err);
    if (!rf) {
        std::cerr << file << ": " << err << "\n";
        return 2;
    }

    system_resolver(true);
    Request r(rf->type);
    r.scope(rf->scope).lstrace(rf->lstrace || records).debug_level(records ? 3 : rf->debug).journal(journal);
    for (auto [off, v] : rf->options) {
        auto *b = reinterpret_cast<unsigned char *>(&r.record());
        if (off == 1548) {
            uint32_t w = v;
            std::memcpy(b + off, &w, sizeof w);
        } else {
            b[off] = static_cast<unsigned char>(v);
        }
    }

    std::cout << "request: " << model_name(rf->model) << " type=" << rf->type << " root=" << rf->root << "\n";
    std::cout << "input:\n" << rf->tree.print();
    ymap_status st = r.run(rf->root.c_str(), rf->tree);
    if (st == ERR_LOAD) {
        std::cout << "status: not translated\n";
        std::cerr << "octelemetry-translate: " << r.error_text() << "\n";
        return 2;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", st);
    std::cout << "status: " << code << " (" << status_name(st) << ")\n";
    auto tag = r.error_tag();
    auto msg = r.error_message();
    std::cout << "error-tag: " << (tag ? *tag : "-") << "\n";
    std::cout << "error-message: " << (msg ? *msg : "-") << "\n";
    for (const std::string &p : r.error_positions()) std::cout << "error-position: " << p << "\n";
    for (const Fault &fl : r.faults()) std::cout << "walk-fault: " << fl.service << ": " << fl.text << "\n";
    const Tree &out = r.output();
    PrintOptions po;
    po.default_ns = model_ns(output_model(rf->model));
    std::cout << "output:" << (out.top_count() ? "\n" : " (empty)\n") << out.print(po);
    if (records) {
        std::cout << "records:\n";
        for (const Record &rec : r.records())
            if (rec.sink != Sink::Lstrace) std::cout << "  " << rec.text << "\n";
        std::cout << "lightweight trace:\n";
        for (const std::string &t : r.lstrace_texts()) std::cout << "  " << t << "\n";
    }
    if (journal) std::cout << "journal:\n" << r.journal_text();
    return st == 0 ? 0 : 1;
}

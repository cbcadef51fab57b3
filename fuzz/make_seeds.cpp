// Writes the fuzz targets' seed corpus and dictionary:
//   <out>/<model>/rec-N      byte form of the robustness suite's case N
//   <out>/<model>/text-N     the same case as a request file ('t' first)
//   <out>/<model>/example-*  each bundled example of that model ('t' first)
//   <dict>                   every tag of the four models and the text form's words
// Usage: fuzz_make_seeds <out-dir> <examples-dir> <dict>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "random_tree.h"
#include "yfw_sim.hpp"

namespace fs = std::filesystem;
using yfwsim::Model;

namespace {

constexpr uint32_t kCases = 12;
constexpr size_t kMaxSeed = 4096;

void write(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The request file of a case, when the reader takes it back.
std::optional<std::string> as_text(const robust::Case &c) {
    std::string t = c.describe();
    const std::string off = " debug=-1"; // the default; the header has no negative numbers
    if (size_t at = t.find(off); at != std::string::npos) t.erase(at, off.size());
    std::string err;
    if (!yfwsim::parse_request(t, &err)) return std::nullopt;
    return "t" + t;
}

void seeds(Model m, const fs::path &dir, const fs::path &examples) {
    fs::create_directories(dir);
    for (uint32_t i = 0; i < kCases; ++i) {
        robust::SeededSource seeded(0x5eed0000u + i * 4u + uint32_t(m)); // the suite's case i
        robust::RecordingSource rec(seeded, true);                       // decodes to it with junk shapes on
        const robust::Case c = robust::make_case(m, rec, {false, true});
        if (rec.bytes().size() <= kMaxSeed)
            write(dir / ("rec-" + std::to_string(i)), std::string(rec.bytes().begin(), rec.bytes().end()));
        if (i < kCases / 2)
            if (auto t = as_text(c); t && t->size() <= kMaxSeed) write(dir / ("text-" + std::to_string(i)), *t);
    }
    for (const auto &e : fs::directory_iterator(examples)) {
        const std::string text = read(e.path());
        std::string err;
        auto rf = yfwsim::parse_request(text, &err);
        if (rf && rf->model == m) write(dir / ("example-" + e.path().stem().string()), "t" + text);
    }
}

void dictionary(const fs::path &p) {
    std::set<std::string> words;
    for (Model m : {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper}) {
        for (const std::string &t : robust::schema_tags(m)) words.insert(t);
        words.insert(yfwsim::model_ns(m));
        words.insert(std::string("request ") + yfwsim::model_name(m));
    }
    for (const char *w : {"@merge", "@replace", "@create", "@delete", "@remove", "[key]", "[entry]", "[error]",
                          "[empty]", "[null-subtrees]", "[detached]", "count=", "flags=0x", "ns=", "ns=-", "<null>",
                          " = \"", "type=", "scope=", "lstrace=on", "debug=", "opt1412=", "opt1548=", "opt2298="})
        words.insert(w);
    std::ofstream out(p);
    out << "# Tags of the four models and the words of the request text form.\n";
    for (const std::string &w : words) {
        out << '"';
        for (char ch : w) {
            if (ch == '"' || ch == '\\') out << '\\';
            out << ch;
        }
        out << "\"\n";
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <out-dir> <examples-dir> <dict>\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (Model m : {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper})
        seeds(m, out / yfwsim::model_name(m), argv[2]);
    dictionary(argv[3]);
    return 0;
}

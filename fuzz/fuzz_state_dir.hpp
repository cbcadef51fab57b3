// The state directory of the in-process device targets: a temporary directory on a
// memory file system, the store's files of a base configuration kept once and put
// back before each input, and the running configuration as text for comparisons.
#pragma once

#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/dev_device.hpp"

namespace fuzzdir {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(const std::string &what, const std::string &detail = "") {
    std::fprintf(stderr, "property broken: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

inline std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class StateDir {
public:
    // A new temporary directory named after prefix, removed at exit.
    explicit StateDir(const char *prefix) {
        const fs::path shm = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (shm / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) fail("temporary state directory");
        path_ = tmpl;
        static std::string at_exit;
        at_exit = path_;
        std::atexit([] { fs::remove_all(at_exit); });
    }
    const std::string &path() const { return path_; }

    // Keeps the store's files as they are now (the lock excepted: a device holds it).
    void keep_base() {
        base_.clear();
        for (const auto &e : fs::directory_iterator(path_))
            if (e.is_regular_file() && e.path().filename() != "lock") base_[e.path().string()] = read_file(e.path());
    }
    // Puts the kept files back and removes any other.
    void restore_base() const {
        for (const auto &e : fs::directory_iterator(path_))
            if (e.path().filename() != "lock" && !base_.count(e.path().string())) fs::remove_all(e.path());
        for (const auto &[p, bytes] : base_) std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    std::string path_;
    std::map<std::string, std::string> base_;
};

// The whole running configuration as JSON.
inline std::string running_json(octdev::Device &dev) {
    lyd_node *out = nullptr;
    if (octdev::MaybeError e = dev.read(false, nullptr, false, &out)) fail("read of the running configuration", e->message);
    char *text = nullptr;
    lyd_print_mem(&text, out, LYD_JSON, LYD_PRINT_WITHSIBLINGS);
    std::string s = text ? text : "";
    free(text);
    lyd_free_all(out);
    return s;
}

} // namespace fuzzdir

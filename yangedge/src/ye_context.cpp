// Module search and loading.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ye_internal.hpp"

#ifndef YE_INSTALLED_YANG_REL
#define YE_INSTALLED_YANG_REL ""
#endif

namespace yangedge {
namespace {

bool is_dir(const std::string &p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_dir(std::vector<std::string> &dirs, const std::string &d) {
    if (!is_dir(d)) return;
    for (const auto &e : dirs)
        if (e == d) return;
    dirs.push_back(d);
}

// A folder of published modules keeps them in openconfig/ and ietf/ below it.
void add_tree(std::vector<std::string> &dirs, const std::string &d) {
    add_dir(dirs, d);
    add_dir(dirs, d + "/openconfig");
    add_dir(dirs, d + "/ietf");
}

// The running program's folder, with a final '/' ("" when unknown).
std::string program_dir() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return dir;
}

// The project's installed modules, relative to the running program's folder
// (bin/ of an install), when that folder exists; empty in the build tree.
std::string installed_yang_dir() {
    if (!*YE_INSTALLED_YANG_REL) return {};
    std::string dir = program_dir();
    if (dir.empty()) return {};
    dir += YE_INSTALLED_YANG_REL;
    return is_dir(dir) ? dir : std::string();
}

// A program of the build tree reads the module folders of its build from the file
// octelemetry-yang-dirs at the top of the build folder (found from the program's folder, at
// most four levels up): lines "published=DIR" (with openconfig/ and ietf/) and "project=DIR".
// The paths live there, not in the binaries, so that an installed binary holds none of them.
void add_build_tree_dirs(std::vector<std::string> &dirs) {
    std::string dir = program_dir();
    for (int up = 0; up <= 4 && !dir.empty(); ++up, dir += "../") {
        std::ifstream f(dir + "octelemetry-yang-dirs");
        if (!f) continue;
        for (std::string line; std::getline(f, line);) {
            if (line.compare(0, 10, "published=") == 0) add_tree(dirs, line.substr(10));
            else if (line.compare(0, 8, "project=") == 0) add_dir(dirs, line.substr(8));
        }
        return;
    }
}

bool load_one(ly_ctx *ctx, const char *name, std::string *error) {
    const char *feats[] = {"*", nullptr};
    if (ly_ctx_load_module(ctx, name, nullptr, feats)) return true;
    *error = std::string("cannot load module ") + name + ": " + last_messages(ctx);
    return false;
}

} // namespace

std::vector<std::string> search_dirs(const ContextOptions &opt) {
    std::vector<std::string> dirs;
    for (const auto &d : opt.yang_paths) add_tree(dirs, d);
    if (opt.use_environment) {
        if (const char *env = std::getenv("OCTELEMETRY_YANG_PATH")) {
            std::string_view s(env);
            while (!s.empty()) {
                size_t c = s.find(':');
                add_tree(dirs, std::string(s.substr(0, c)));
                if (c == std::string_view::npos) break;
                s.remove_prefix(c + 1);
            }
        }
    }
    // An installed program uses its own installed modules, and the published
    // ones only where given; a program of the build tree uses the build's.
    const std::string installed = installed_yang_dir();
    if (!installed.empty()) {
        add_dir(dirs, installed);
    } else {
        add_build_tree_dirs(dirs);
    }
    return dirs;
}

bool load_modules(ly_ctx *ctx, const ContextOptions &opt, std::string *error) {
    const char *mods[] = {kNetconfModule, kOpenConfigModule, kTypesModule, kNativeCfgModule, kNativeOperModule,
                          kPrivateOperModule};
    for (const char *m : mods)
        if (!load_one(ctx, m, error)) return false;
    if (opt.deviations && !load_one(ctx, kDeviationModule, error)) return false;
    guard_extensions(ctx);
    return true;
}

bool Context::load(const ContextOptions &opt, std::string *error) {
    if (ctx_) {
        ly_ctx_destroy(ctx_);
        ctx_ = nullptr;
    }
    if (ly_ctx_new(nullptr, LY_CTX_DISABLE_SEARCHDIR_CWD | LY_CTX_NO_YANGLIBRARY, &ctx_) != LY_SUCCESS) {
        *error = "cannot create a libyang context";
        return false;
    }
    ly_log_options(LY_LOSTORE);
    std::vector<std::string> dirs = search_dirs(opt);
    for (const auto &d : dirs) ly_ctx_set_searchdir(ctx_, d.c_str());
    if (!load_modules(ctx_, opt, error)) {
        std::string where;
        for (const auto &d : dirs) where += (where.empty() ? "" : ":") + d;
        *error += " (searched " + (where.empty() ? std::string("no directory") : where) +
                  "; name the folder of the published OpenConfig and IETF modules with --yang-path DIR"
                  " or OCTELEMETRY_YANG_PATH)";
        return false;
    }
    return true;
}

Context::~Context() {
    if (ctx_) ly_ctx_destroy(ctx_);
}

} // namespace yangedge

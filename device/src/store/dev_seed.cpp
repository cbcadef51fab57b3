// The seed and legacy files of the state directory, parsed.
#include "store/dev_seed.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace octdev {

std::string store_path(const std::string &dir, StoreFile f) {
    switch (f) {
    case StoreFile::Running: return dir + "/running.json";
    case StoreFile::Operational: return dir + "/operational.json";
    case StoreFile::Private: return dir + "/private.json";
    }
    return dir;
}

bool store_load(const ly_ctx *ctx, const std::string &dir, StoreFile f, lyd_node **tree, std::string *error) {
    *tree = nullptr;
    std::string path = store_path(dir, f);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_size == 0) return true;
    uint32_t opts = LYD_PARSE_ONLY | LYD_PARSE_STRICT;
    if (f == StoreFile::Running) opts |= LYD_PARSE_NO_STATE;
    if (lyd_parse_data_path(ctx, path.c_str(), LYD_JSON, opts, 0, tree) != LY_SUCCESS) {
        const char *msg = ly_errmsg(ctx);
        *error = path + ": " + (msg ? msg : "cannot parse");
        lyd_free_all(*tree);
        *tree = nullptr;
        return false;
    }
    return true;
}

} // namespace octdev

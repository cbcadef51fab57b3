/*
 * Reads the state directory's JSON files into libyang trees and writes the running one back.
 * Loading and saving build paths through the same helper and share no state, so nothing here
 * serialises two saves, which would use the same temporary name. Both report failure as false plus
 * a text in *error.
 */
#include "store/dev_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // An empty file counts as an empty tree, matching what store_save writes for a null tree.
    if (st.st_size == 0) return true;
    // Parse-only skips validation, so missing mandatory nodes or dangling leafrefs still load.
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

bool store_save(const std::string &dir, const lyd_node *tree, std::string *error) {
    std::string path = store_path(dir, StoreFile::Running);
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = tmp + ": " + std::strerror(errno);
        return false;
    }
    // printed to memory first: libyang's file printer writes in very small pieces
    char *text = nullptr;
    bool ok = !tree || lyd_print_mem(&text, tree, LYD_JSON, LYD_PRINT_WITHSIBLINGS) == LY_SUCCESS;
    size_t len = text ? std::strlen(text) : 0, done = 0;
    // A short write resumes where it stopped: with len 10 and 6 written, the next call sends 4
    // from text + 6.
    while (ok && done < len) {
        ssize_t n = write(fd, text + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    free(text);
    ok = ok && fsync(fd) == 0;
    // close() comes first in the expression so the descriptor is released even after an earlier
    // failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = path + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    // From here the new file is already in place, so false means only that the rename may not
    // survive a crash.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dfd >= 0 && fsync(dfd) == 0;
    if (dfd >= 0) close(dfd);
    if (!ok) *error = dir + ": " + std::strerror(errno);
    return ok;
}

} // namespace octdev

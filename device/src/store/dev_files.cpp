// Byte-level file work of the state directory: see dev_files.hpp.
#include "store/dev_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace octdev {

namespace {

int sys_fdatasync(int fd) { return ::fdatasync(fd); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_ftruncate(int fd, off_t len) { return ::ftruncate(fd, len); }
int sys_rename(const char *a, const char *b) { return ::rename(a, b); }
ssize_t sys_pwrite(int fd, const void *p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); }

// The values stand in the member order of StoreIo. fdatasync and fsync have the same type, so
// exchanging those two here would still compile.
constexpr StoreIo kSystem{sys_pwrite, sys_fdatasync, sys_fsync, sys_ftruncate, sys_rename};

// temp_create and temp_sweep both build on this prefix, so temporaries are found again only while
// the two agree. For "journal" it gives ".journal.".
std::string temp_prefix(const std::string &name) { return "." + name + "."; }

} // namespace

// One mutable copy for the whole process, filled from kSystem on the first call. A swapped member
// takes effect for later calls of write_all, dir_sync and file_replace.
StoreIo &store_io() {
    static StoreIo io = kSystem;
    return io;
}

const StoreIo &store_io_system() { return kSystem; }

std::string errno_text(int err) { return std::strerror(err); }

// pwrite may store less than asked, so the loop goes on from done: of 100 bytes with 60 written,
// the next call asks for 40 at at + 60. After a failure the bytes already written stay in the
// file, and the caller has to cut or discard them.
bool write_all(int fd, const char *p, size_t n, off_t at, int *err) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = store_io().pwrite(fd, p + done, n - done, at + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *err = w < 0 ? errno : ENOSPC; // a write of nothing means no room
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// A missing file counts as success: the result is true with *missing set, *out empty and *error
// untouched, so callers have to look at *missing. Without follow, a symlink as the last path
// component makes the open fail.
bool file_read(const std::string &path, std::string *out, bool *missing, std::string *error, bool follow) {
    out->clear();
    *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        *missing = errno == ENOENT;
        if (!*missing) *error = path + ": " + errno_text(errno);
        return *missing;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    if (ok) out->resize(size_t(st.st_size));
    size_t done = 0;
    while (ok && done < out->size()) {
        ssize_t r = ::pread(fd, out->data() + done, out->size() - done, off_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = r == 0; // shorter than fstat said: keep what is there
            out->resize(done);
            break;
        }
        done += size_t(r);
    }
    if (!ok) *error = path + ": " + errno_text(errno);
    ::close(fd);
    return ok;
}

bool dir_sync(const std::string &dir, std::string *error) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && store_io().fsync(fd) == 0;
    // The message is built before the close, which could overwrite errno.
    if (!ok) *error = "cannot flush the directory " + dir + ": " + errno_text(errno);
    if (fd >= 0) ::close(fd);
    return ok;
}

std::string random_suffix() {
    unsigned char b[8] = {};
    if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        // no entropy source: the name only has to be unpredictable enough to miss a planted link,
        // and O_EXCL refuses whatever is there anyway
        uint64_t v = uint64_t(getpid()) << 32 ^ uint64_t(time(nullptr)) ^ uint64_t(uintptr_t(b));
        std::memcpy(b, &v, sizeof b);
    }
    // Two digits for each of 8 bytes, plus the terminator. Each snprintf also writes a NUL that
    // the next one overwrites; the last lands in hex[16].
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", b[i]);
    return hex;
}

int temp_create(const std::string &dir, const std::string &name, std::string *path, std::string *error,
                const std::function<std::string()> &suffix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        *path = dir + "/" + temp_prefix(name) + suffix() + ".tmp";
        int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Only a taken name is worth another suffix; an error such as a missing directory would
        // repeat on each attempt.
        if (errno != EEXIST) break;
    }
    *error = "cannot create a temporary file " + *path + ": " + errno_text(errno);
    return -1;
}

void temp_sweep(const std::string &dir, const std::string &name) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::string prefix = temp_prefix(name);
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The size test asks for at least one suffix character: ".journal." and ".tmp" make 13, so
        // a match has 14 or more.
        if (n.size() > prefix.size() + 4 && n.compare(0, prefix.size(), prefix) == 0 &&
            n.compare(n.size() - 4, 4, ".tmp") == 0)
            unlinkat(dirfd(d), n.c_str(), 0); // a link is removed, never followed
    }
    closedir(d);
}

Replaced file_replace(const std::string &dir, const std::string &name, const std::string &bytes,
                      std::string *error, int *keep_fd) {
    std::string tmp;
    int fd = temp_create(dir, name, &tmp, error);
    if (fd < 0) return Replaced::No;
    int err = 0;
    bool ok = write_all(fd, bytes.data(), bytes.size(), 0, &err);
    // The data has to be on disk before the rename. Otherwise a crash could leave the target name
    // on a file whose bytes never arrived, with the old content gone.
    if (ok && store_io().fdatasync(fd) != 0) ok = false, err = errno;
    std::string target = dir + "/" + name;
    if (ok && store_io().rename(tmp.c_str(), target.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        *error = "cannot write " + target + ": " + errno_text(err);
        ::close(fd);
        ::unlink(tmp.c_str());
        return Replaced::No;
    }
    // The descriptor is handed over before the directory flush, so the caller owns it on Maybe as
    // well as on Yes. On No, *keep_fd is left as it was.
    if (keep_fd) *keep_fd = fd;
    else ::close(fd);
    if (!dir_sync(dir, error)) {
        *error = target + " was replaced, but " + *error + ": the new file may or may not be on disk";
        return Replaced::Maybe;
    }
    return Replaced::Yes;
}

int dir_lock(const std::string &dir, std::string *error) {
    std::string path = dir + "/lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = path + ": " + errno_text(errno);
        return -1;
    }
    // The flock is what marks the directory as in use, not the presence of the file, which stays
    // behind after exit. LOCK_NB makes a second device fail at once instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since the pread and close below may change errno.
        int err = errno;
        char buf[32] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        ::close(fd);
        std::string pid = n > 0 ? std::string(buf, size_t(n)) : "";
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        if (err == EWOULDBLOCK)
            *error = "the state directory " + dir + " is in use by another device (" +
                     (pid.empty() ? "its pid is not written yet" : "pid " + pid) + ", lock file " + path + ")";
        else
            *error = path + ": cannot lock: " + errno_text(err);
        return -1;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    int err = 0;
    // The old pid is cut off before the new one is written: "99\n" over "12345\n" would otherwise
    // leave "99\n45\n". err stays 0 when ftruncate is what failed, and errno is then used.
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, pid.data(), pid.size(), 0, &err)) {
        *error = path + ": " + errno_text(err ? err : errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace octdev

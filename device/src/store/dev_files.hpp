// Files of the state directory at the level of bytes: whole writes, flushes, temporaries
// with random names that a symlink or an existing file cannot redirect, atomic
// replacement, and the directory's exclusive lock. The calls through which the disk fails
// (full, I/O error) go through one table, so that tests can inject those faults.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace octdev {

struct StoreIo {
    ssize_t (*pwrite)(int, const void *, size_t, off_t);
    int (*fdatasync)(int);
    int (*fsync)(int);
    int (*ftruncate)(int, off_t);
    int (*rename)(const char *, const char *);
};
StoreIo &store_io();             // the calls in use; tests swap members and put them back
const StoreIo &store_io_system(); // the system's own

std::string errno_text(int err);
// All n bytes at offset at, or false with *err.
bool write_all(int fd, const char *p, size_t n, off_t at, int *err);
// The whole file; *missing when it does not exist. Follows a symlink only with follow.
bool file_read(const std::string &path, std::string *out, bool *missing, std::string *error, bool follow = false);
bool dir_sync(const std::string &dir, std::string *error);

std::string random_suffix(); // 16 hex digits from the kernel's random source
// Creates DIR/.NAME.<suffix>.tmp with O_EXCL|O_NOFOLLOW, mode 0600, trying other suffixes
// while the name exists. Returns the descriptor, or -1 and *error.
int temp_create(const std::string &dir, const std::string &name, std::string *path, std::string *error,
                const std::function<std::string()> &suffix = random_suffix);
// Removes temporaries of NAME that a killed device left behind.
void temp_sweep(const std::string &dir, const std::string &name);

enum class Replaced {
    No,     // nothing changed: the old file stands
    Maybe,  // renamed, but the directory flush failed: the new file may or may not be on disk
    Yes,
};
// DIR/NAME becomes bytes: written to a temporary, flushed, renamed, directory flushed. With
// keep_fd the new file's descriptor (read-write) is handed back instead of closed.
Replaced file_replace(const std::string &dir, const std::string &name, const std::string &bytes,
                      std::string *error, int *keep_fd = nullptr);

// flock(LOCK_EX) of DIR/lock for the process's life; the file holds the holder's pid.
// Returns the descriptor, or -1 and *error naming the holder.
int dir_lock(const std::string &dir, std::string *error);

} // namespace octdev

// The store of the running configuration: opening (lock, import, damage rules), appends
// of record groups, and compaction into a snapshot.
#include "store/dev_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "store/dev_files.hpp"
#include "store/dev_format.hpp"

namespace octdev {

namespace {

constexpr const char *kSnapshot = "snapshot.json";
constexpr const char *kJournal = "journal";

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool is_reserved(RecordKind k) { return k != RecordKind::Change; }

} // namespace

std::unique_ptr<Store> Store::open(const std::string &dir, std::string *error) {
    struct stat st {};
    bool found = stat(dir.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        *error = "the state directory " + dir + ": " + (found ? "not a directory" : errno_text(errno));
        return nullptr;
    }
    std::unique_ptr<Store> s(new Store);
    s->dir_ = dir;
    s->lock_fd_ = dir_lock(dir, error);
    if (s->lock_fd_ < 0 || !s->load(error)) return nullptr;
    return s;
}

Store::~Store() {
    if (fd_ >= 0) ::close(fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_); // releases the lock
}

bool Store::load(std::string *error) {
    temp_sweep(dir_, kSnapshot);
    temp_sweep(dir_, kJournal);
    std::string snap, journal, err;
    bool snap_missing = false, journal_missing = false;
    if (!file_read(snapshot_path(), &snap, &snap_missing, error) ||
        !file_read(journal_path(), &journal, &journal_missing, error))
        return false;
    JournalScan scan;
    if (!journal_missing && !journal_scan(journal, &scan, &err)) {
        *error = journal_path() + ": " + err + "; the device does not start on a damaged journal";
        return false;
    }
    journal.clear();
    journal.shrink_to_fit();
    bool journal_empty = journal_missing || (scan.base_seq == 0 && scan.records.empty() && !scan.torn);
    if (snap_missing && journal_empty && exists(dir_ + "/running.json")) return import_running(error);
    if (journal_missing) {
        if (!snap_missing) {
            *error = journal_path() + " is missing beside " + snapshot_path() +
                     ": the changes after the snapshot cannot be known";
            return false;
        }
        end_ = kJournalHeader; // a new state directory
        return file_replace(dir_, kJournal, journal_header(0), error, &fd_) == Replaced::Yes;
    }
    if (snap_missing && scan.base_seq != 0) {
        *error = snapshot_path() + " is missing, and " + journal_path() + " continues from seq " +
                 std::to_string(scan.base_seq) + ": the configuration before it cannot be known";
        return false;
    }
    if (!snap_missing && !snapshot_decode(&snap, &snapshot_seq_, &err)) {
        *error = snapshot_path() + ": " + err + "; the device does not start on a damaged snapshot";
        return false;
    }
    snapshot_ = std::move(snap);
    return use_scan(scan, error);
}

bool Store::use_scan(JournalScan &scan, std::string *error) {
    if (scan.base_seq > snapshot_seq_) {
        *error = journal_path() + " continues from seq " + std::to_string(scan.base_seq) + ", but " +
                 snapshot_path() + " is at seq " + std::to_string(snapshot_seq_) + ": the changes between are missing";
        return false;
    }
    fd_ = ::open(journal_path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        *error = journal_path() + ": " + errno_text(errno);
        return false;
    }
    base_seq_ = scan.base_seq;
    end_ = scan.good_end;
    last_seq_ = snapshot_seq_;
    std::map<RecordKind, StoreRecord> before; // reserved records the snapshot does not hold
    for (size_t i = 0; i < scan.records.size(); ++i) {
        StoreRecord &r = scan.records[i];
        index_.push_back({r.seq, scan.offsets[i]});
        last_seq_ = std::max(last_seq_, r.seq);
        if (r.seq <= snapshot_seq_) {
            if (is_reserved(r.kind)) before[r.kind] = r;
            continue;
        }
        if (is_reserved(r.kind)) reserved_[r.kind] = r;
        loaded_.push_back(std::move(r)); // the payloads are not copied a second time
    }
    std::vector<StoreRecord> front;
    for (auto &[kind, r] : before) {
        if (!reserved_.count(kind)) reserved_[kind] = r;
        if (!r.payload.empty()) front.push_back(r);
    }
    std::stable_sort(front.begin(), front.end(), [](auto &a, auto &b) { return a.seq < b.seq; });
    loaded_.insert(loaded_.begin(), front.begin(), front.end());
    if (scan.torn) {
        notices_.push_back(journal_path() + ": cut off an incomplete group of records at byte " +
                           std::to_string(end_) + " (a stop during its write; it was never acknowledged)");
        cut_pending_ = !cut_back_locked();
    }
    settle_running();
    return true;
}

bool Store::import_running(std::string *error) {
    std::string running = dir_ + "/running.json", bytes;
    bool missing = false;
    if (!file_read(running, &bytes, &missing, error, true)) return false;
    // the journal first: a stop before the snapshot is written leaves the import to do again
    end_ = kJournalHeader;
    if (file_replace(dir_, kJournal, journal_header(0), error, &fd_) != Replaced::Yes ||
        file_replace(dir_, kSnapshot, snapshot_encode(bytes, 0), error) != Replaced::Yes)
        return false;
    snapshot_ = std::move(bytes);
    settle_running();
    return true;
}

// A running.json beside a snapshot: the end of an import (kept under another name), or a
// file the device no longer reads.
void Store::settle_running() {
    std::string running = dir_ + "/running.json", bytes, err;
    bool missing = false;
    if (!exists(running)) return;
    if (snapshot_seq_ != 0 || !loaded_.empty() || !file_read(running, &bytes, &missing, &err, true) ||
        bytes != snapshot_) {
        notices_.push_back(running + " is not read: the configuration is in " + snapshot_path() + " and " +
                           journal_path());
        return;
    }
    std::string kept = running + ".imported";
    for (int n = 1; exists(kept); ++n) kept = running + ".imported." + std::to_string(n);
    if (::rename(running.c_str(), kept.c_str()) != 0 || !dir_sync(dir_, &err)) {
        notices_.push_back("imported " + running + ", but could not rename it: " + err);
        return;
    }
    ::chmod(kept.c_str(), 0600);
    notices_.push_back("imported " + running + " into " + snapshot_path() + "; the file is kept as " + kept);
}

void Store::drop_loaded() {
    loaded_.clear();
    loaded_.shrink_to_fit();
}

void Store::drop_snapshot() {
    snapshot_.clear();
    snapshot_.shrink_to_fit();
}

uint64_t Store::snapshot_seq() const {
    std::lock_guard<std::mutex> g(mutex_);
    return snapshot_seq_;
}

uint64_t Store::journal_bytes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return end_;
}

bool Store::cut_back_locked() {
    return store_io().ftruncate(fd_, off_t(end_)) == 0 && store_io().fdatasync(fd_) == 0;
}

// Before an append: a failed group still in the file is cut off, a journal renamed in is
// known to be in the directory.
bool Store::ready_locked(std::string *error) {
    if (cut_pending_) {
        if (!cut_back_locked()) {
            *error = journal_path() + " still holds a failed change and cannot be cut back: " + errno_text(errno) +
                     "; that change may be on disk";
            return false;
        }
        cut_pending_ = false;
    }
    if (dir_sync_pending_) {
        if (!dir_sync(dir_, error)) {
            *error += " (the journal was renamed in by a compaction); the change is not stored";
            return false;
        }
        dir_sync_pending_ = false;
    }
    return true;
}

bool Store::append(const std::vector<StoreRecord> &group, std::string *error) {
    if (group.empty()) return true;
    std::lock_guard<std::mutex> g(mutex_);
    std::string bytes;
    uint64_t last = last_seq_;
    for (size_t i = 0; i < group.size(); ++i) {
        const StoreRecord &r = group[i];
        if (r.seq <= snapshot_seq_ || r.seq < last || r.kind < RecordKind::Change || r.kind > RecordKind::Candidate ||
            r.payload.size() > kMaxPayload) {
            *error = "record " + std::to_string(r.seq) + " refused: out of order, of an unknown kind or too large";
            return false;
        }
        last = r.seq;
        record_encode(r, i + 1 == group.size(), &bytes);
    }
    if (!ready_locked(error)) return false;
    int err = 0;
    bool written = write_all(fd_, bytes.data(), bytes.size(), off_t(end_), &err);
    if (written && store_io().fdatasync(fd_) != 0) written = false, err = errno;
    if (!written) {
        *error = "cannot write " + journal_path() + ": " + errno_text(err);
        if (cut_back_locked()) {
            *error += "; the change is not stored";
        } else {
            cut_pending_ = true;
            *error += "; the journal cannot be cut back (" + errno_text(errno) + "): the change may be on disk";
        }
        return false;
    }
    for (const StoreRecord &r : group) {
        index_.push_back({r.seq, end_});
        end_ += kRecordHeader + r.payload.size();
        if (is_reserved(r.kind)) reserved_[r.kind] = r;
    }
    last_seq_ = last;
    return true;
}

bool Store::compact(const std::string &snapshot_json, uint64_t upto_seq, std::string *error) {
    std::lock_guard<std::mutex> one(compact_mutex_);
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (upto_seq < snapshot_seq_) {
            *error = "a snapshot as of seq " + std::to_string(upto_seq) + " is older than the one at seq " +
                     std::to_string(snapshot_seq_);
            return false;
        }
    }
    Replaced r = file_replace(dir_, kSnapshot, snapshot_encode(snapshot_json, upto_seq), error);
    if (r == Replaced::No) return false;
    {
        // from here the new snapshot may be the one on disk: records up to upto_seq are in it
        std::lock_guard<std::mutex> g(mutex_);
        snapshot_seq_ = upto_seq;
        last_seq_ = std::max(last_seq_, upto_seq);
    }
    return r == Replaced::Yes && rewrite_journal(upto_seq, error);
}

// The journal again, from upto_seq: the latest reserved records it still needs, then the
// records after upto_seq as they are in the file.
bool Store::rewrite_journal(uint64_t upto_seq, std::string *error) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string bytes = journal_header(upto_seq);
    std::vector<Index> index;
    std::vector<const StoreRecord *> keep;
    for (auto &[kind, r] : reserved_)
        if (r.seq <= upto_seq && !r.payload.empty()) keep.push_back(&r);
    std::sort(keep.begin(), keep.end(), [](auto *a, auto *b) { return a->seq < b->seq; });
    for (const StoreRecord *r : keep) {
        index.push_back({r->seq, bytes.size()});
        record_encode(*r, true, &bytes);
    }
    auto first = std::find_if(index_.begin(), index_.end(), [&](const Index &i) { return i.seq > upto_seq; });
    if (first != index_.end()) {
        size_t from = first->offset, at = bytes.size();
        bytes.resize(at + (end_ - from));
        ssize_t n = ::pread(fd_, bytes.data() + at, end_ - from, off_t(from));
        if (n != ssize_t(end_ - from)) {
            *error = "cannot read " + journal_path() + ": " + (n < 0 ? errno_text(errno) : "short read");
            return false;
        }
        for (auto i = first; i != index_.end(); ++i) index.push_back({i->seq, i->offset - from + at});
    }
    int fd = -1;
    Replaced r = file_replace(dir_, kJournal, bytes, error, &fd);
    if (r == Replaced::No) return false; // the old journal stands, and agrees with the new snapshot
    ::close(fd_);
    fd_ = fd;
    end_ = bytes.size();
    index_ = std::move(index);
    base_seq_ = upto_seq;
    cut_pending_ = false;
    dir_sync_pending_ = r == Replaced::Maybe;
    return r == Replaced::Yes;
}

} // namespace octdev

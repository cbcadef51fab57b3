// The durable store of the running configuration: a snapshot plus a journal of the
// changes after it, in the state directory, held by an exclusive lock.
//
//   lock           the pid of the device holding the directory (flock on this file)
//   snapshot.json  the configuration as of one sequence number, with a checked trailer
//   journal        records after the snapshot: one write and one fdatasync per group
//
// The store knows bytes and files only; what a payload means is the core's business.
// docs/device.md describes the formats and the damage rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace octdev {

struct JournalScan;

// 2 and 3 are reserved: a confirmed commit's rollback point and the candidate's change set.
// A reserved record carries the whole state of its kind and replaces the one before it (an
// empty payload clears it); compaction keeps the latest one of each kind.
enum class RecordKind : uint8_t { Change = 1, RollbackPoint = 2, Candidate = 3 };

struct StoreRecord {
    RecordKind kind;
    uint64_t seq;        // never smaller than the record before it
    std::string payload; // bytes the core chose (a Change: the libyang diff as RFC 7951 JSON)
};

class Store {
public:
    // Takes the state directory's exclusive lock (a second device refuses, naming the
    // holder's pid), imports a lone running.json, reads the snapshot and the journal. A torn
    // last group is cut off and reported in notices(); any other damage fails the open with
    // a message naming the file and the byte offset. Null and *error on failure.
    static std::unique_ptr<Store> open(const std::string &dir, std::string *error);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const std::string &snapshot_json() const { return snapshot_; } // read at the open; "" = empty configuration
    uint64_t snapshot_seq() const; // moves on with each compaction
    // The latest record of each reserved kind as of the snapshot, then every record after
    // the snapshot, in order.
    const std::vector<StoreRecord> &loaded_records() const { return loaded_; }
    void drop_loaded();
    void drop_snapshot(); // frees snapshot_json()'s text once parsed
    // What the open did that the log should show (an import, a torn group cut off).
    const std::vector<std::string> &notices() const { return notices_; }
    std::string snapshot_path() const { return dir_ + "/snapshot.json"; }
    std::string journal_path() const { return dir_ + "/journal"; }

    // One group, one write and one fdatasync: durable when true. On failure none of the
    // group counts (the journal is cut back to the group before) and *error names the cause.
    // Every seq must be above snapshot_seq() and not below the last one appended.
    bool append(const std::vector<StoreRecord> &group, std::string *error);
    // A new snapshot as of upto_seq (temporary, flush, rename, directory flush), then a new
    // journal holding the latest reserved records and the records after upto_seq. Safe to
    // call from another thread than append's: it holds the journal only while it rewrites
    // the records after upto_seq. A kill at any moment leaves a state that opens to the same
    // configuration.
    bool compact(const std::string &snapshot_json, uint64_t upto_seq, std::string *error);
    uint64_t journal_bytes() const;

private:
    struct Index {
        uint64_t seq;
        uint64_t offset; // of the record in the journal
    };
    Store() = default;
    bool load(std::string *error);
    bool import_running(std::string *error);
    void settle_running();
    bool use_scan(JournalScan &scan, std::string *error); // takes the records
    bool cut_back_locked();
    bool ready_locked(std::string *error);
    bool rewrite_journal(uint64_t upto_seq, std::string *error);

    std::string dir_;
    int lock_fd_ = -1;
    int fd_ = -1; // the journal
    mutable std::mutex mutex_;  // the journal's state below
    std::mutex compact_mutex_;  // one compaction at a time
    uint64_t end_ = 0;          // end of the last durable group
    bool cut_pending_ = false;  // a failed group is still in the file
    bool dir_sync_pending_ = false; // the journal's rename is not known to be durable
    uint64_t base_seq_ = 0;     // the snapshot seq the journal continues from
    uint64_t snapshot_seq_ = 0;
    uint64_t last_seq_ = 0;
    std::vector<Index> index_;
    std::map<RecordKind, StoreRecord> reserved_; // the latest of each reserved kind
    std::string snapshot_;
    std::vector<StoreRecord> loaded_;
    std::vector<std::string> notices_;
};

} // namespace octdev

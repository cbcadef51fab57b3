// The device's durable side: the start from the store (snapshot, the journal's changes
// replayed, the checks of an edit), the journal records of each committed group and of a
// confirmed commit's rollback point, compaction into a new snapshot, and giving the memory
// of large replies back.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/dev_change.hpp"
#include "core/dev_device.hpp"
#include "core/dev_integrity.hpp"
#include "core/dev_replay.hpp"
#include "store/dev_store.hpp"
#include "store/dev_seed.hpp"

namespace octdev {

namespace {

bool file_exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string where(const RpcError &e) { return e.message + (e.path.empty() ? "" : " at " + e.path); }

} // namespace

bool Device::load_running(std::string *error) {
    // A lone running.json is imported by the store (and renamed): it is checked first, so
    // that a file that breaks the rules stays as it is.
    std::string running = store_path(dir_, StoreFile::Running);
    if (!file_exists(dir_ + "/snapshot.json") && file_exists(running)) {
        lyd_node *tree = nullptr;
        if (!store_load(ctx_, dir_, StoreFile::Running, &tree, error)) return false;
        MaybeError e = integrity_check_start(tree);
        lyd_free_all(tree);
        if (e) {
            *error = running + ": " + where(*e);
            return false;
        }
    }
    store_ = Store::open(dir_, error);
    if (!store_) return false;
    for (const std::string &n : store_->notices()) std::fprintf(stderr, "octelemetry-device: %s\n", n.c_str());
    // helpers fold the journal's changes while the snapshot is parsed here
    ReplayFold fold(ctx_, store_->loaded_records(), replay_helpers_, replay_min_bytes_);
    uint64_t snapshot_bytes = store_->snapshot_json().size();
    snapshot_seq_ = commit_seq_ = store_->snapshot_seq();
    take_journal_marks();
    // the folded changes are checked once, at the end; anything amiss and the start goes
    // again record by record, which names the file and the record at fault
    replay_helpers_used_ = 0;
    unsigned helpers = fold.helpers();
    if (fold.started() && parse_snapshot(nullptr) && replay_folded(&fold) && !integrity_check_start(running_))
        replay_helpers_used_ = helpers;
    else if (!replay_exact(error))
        return false;
    store_->drop_snapshot();
    store_->drop_loaded();
    refs_.rebuild(running_);
    {
        std::lock_guard<std::mutex> g(compact_mutex_);
        if (!compact_fixed_) compact_threshold_ = std::max<uint64_t>(snapshot_bytes, 1 << 20);
    }
    compact_thread_ = std::thread([this] { compactor(); });
    return true;
}

bool Device::parse_snapshot(std::string *error) {
    lyd_free_all(running_);
    running_ = nullptr;
    const std::string &snap = store_->snapshot_json();
    if (snap.empty() || lyd_parse_data_mem(ctx_, snap.c_str(), LYD_JSON,
                                           LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE, 0,
                                           &running_) == LY_SUCCESS)
        return true;
    const char *msg = ly_errmsg(ctx_);
    if (error) *error = store_->snapshot_path() + ": " + (msg ? msg : "cannot parse");
    return false;
}

void Device::take_journal_marks() {
    loaded_rollback_.snapshot_seq = snapshot_seq_;
    for (const StoreRecord &r : store_->loaded_records()) {
        // a reserved record is numbered after the last commit (see save_rollback_point)
        if (r.kind == RecordKind::Change) commit_seq_ = std::max(commit_seq_, r.seq);
        // a pending confirmed commit's rollback point, and the changes since, for its restore
        if (r.kind == RecordKind::RollbackPoint) loaded_rollback_.payload = r.payload;
        if (r.kind == RecordKind::Change && !loaded_rollback_.payload.empty())
            loaded_rollback_.changes.emplace_back(r.seq, r.payload);
    }
}

bool Device::replay_folded(ReplayFold *fold) {
    std::vector<ReplayFold::Share> shares;
    if (!fold->take(&shares)) return false;
    for (const ReplayFold::Share &share : shares) {
        lyd_node *diff = nullptr;
        std::string err;
        bool ok = change_parse(ctx_, share.net, &diff, &err) && change_apply(&running_, diff);
        lyd_free_all(diff);
        // the entries the records put at the end of their lists, in their order
        for (size_t i = 0; ok && i < share.moved.size(); ++i) {
            lyd_node *n = nullptr;
            ok = running_ && lyd_find_path(running_, share.moved[i].c_str(), 0, &n) == LY_SUCCESS && n;
            if (ok) tree_to_list_end(&running_, n);
        }
        if (!ok) return false;
    }
    return true;
}

bool Device::replay_exact(std::string *error) {
    if (!parse_snapshot(error)) return false;
    if (MaybeError e = integrity_check_start(running_)) {
        *error = store_->snapshot_path() + ": " + where(*e);
        return false;
    }
    // the journal's changes in order, each checked when it was committed
    for (const StoreRecord &r : store_->loaded_records()) {
        if (r.kind != RecordKind::Change) continue;
        lyd_node *diff = nullptr;
        std::string err;
        bool ok = change_parse(ctx_, r.payload, &diff, &err) && change_apply(&running_, diff);
        if (!ok && err.empty()) {
            const char *msg = ly_errmsg(ctx_);
            err = msg ? msg : "does not apply";
        }
        lyd_free_all(diff);
        if (!ok) {
            *error = store_->journal_path() + ": the change of seq " + std::to_string(r.seq) + " does not apply: " + err;
            return false;
        }
    }
    if (commit_seq_ != snapshot_seq_)
        if (MaybeError e = integrity_check_start(running_)) {
            *error = store_->journal_path() + ": " + where(*e);
            return false;
        }
    return true;
}

bool Device::load(std::string *error) {
    // A large reply (a whole get-config) allocates and frees hundreds of MiB on one of the
    // server's threads. Blocks of 1 MiB and more are mapped of their own, and free memory
    // above 1 MiB at the top of the heap goes back to the system, so that the peak stays
    // near the configuration's own size. (Set after the start: during the replay it would
    // give memory back after every record. The single arena is set when the device is made.)
    bool ok = load_running(error) && store_load(ctx_, dir_, StoreFile::Operational, &oper_, error) &&
              store_load(ctx_, dir_, StoreFile::Private, &priv_, error);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    return ok;
}

bool Device::compact(std::string *error) {
    if (!store_) return true;
    std::string json;
    uint64_t seq;
    {
        // readers go on; edits wait while the configuration is printed
        std::shared_lock<RwLock> g(data_mutex_);
        json = running_ ? change_print(running_) : "";
        seq = commit_seq_;
    }
    {
        std::lock_guard<std::mutex> g(compact_mutex_);
        if (seq == snapshot_seq_) return true;
    }
    if (!store_->compact(json, seq, error)) return false;
    std::lock_guard<std::mutex> g(compact_mutex_);
    snapshot_seq_ = seq;
    if (!compact_fixed_) compact_threshold_ = std::max<uint64_t>(json.size(), 1 << 20);
    return true;
}

void Device::compactor() {
    std::unique_lock<std::mutex> g(compact_mutex_);
    for (;;) {
        auto due = [this] { return trim_pending_ && std::chrono::steady_clock::now() >= trim_at_; };
        if (trim_pending_) compact_cv_.wait_until(g, trim_at_, [&] { return compact_wanted_ || stopping_ || due(); });
        else compact_cv_.wait(g, [this] { return compact_wanted_ || stopping_ || trim_pending_; });
        if (stopping_) return;
        if (due()) {
            trim_pending_ = false;
            g.unlock();
            malloc_trim(0);
            g.lock();
        }
        if (!compact_wanted_) continue;
        compact_wanted_ = false;
        g.unlock();
        std::string err;
        if (!compact(&err)) std::fprintf(stderr, "octelemetry-device: compaction failed: %s\n", err.c_str());
        g.lock();
    }
}

void Device::trim_soon() {
    std::lock_guard<std::mutex> g(compact_mutex_);
    trim_pending_ = true;
    trim_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    compact_cv_.notify_all();
}

bool Device::persist(const std::vector<const lyd_node *> &changes, std::string *error) {
    if (!store_) return true; // a device that was never loaded keeps nothing
    std::vector<StoreRecord> group;
    uint64_t seq = commit_seq_;
    for (const lyd_node *diff : changes) group.push_back(StoreRecord{RecordKind::Change, ++seq, change_print(diff)});
    for (const StoreRecord &r : group)
        if (r.payload.empty()) {
            *error = "cannot print the change";
            return false;
        }
    return store_->append(group, error);
}

bool Device::save_rollback_point(const std::function<std::string(uint64_t)> &make, std::string *error) {
    if (!store_) return true;
    std::shared_lock<RwLock> r(data_mutex_);
    std::string payload = make(commit_seq_);
    // numbered as the next commit will be: above the snapshot's seq even right after a
    // compaction, never below the last record appended, and the next change may share it
    return store_->append({StoreRecord{RecordKind::RollbackPoint, commit_seq_ + 1, payload}}, error);
}

} // namespace octdev

// The device: the native datastore, the operations on it and the lock.
//
// One tree holds the running configuration. An edit is applied to it in place while its
// changes are recorded (core/dev_change.hpp); a failed edit is undone exactly. Edits are
// committed in groups: the edits that arrive while one group is being made durable wait,
// then the next one of them applies them all in order (each against the state the ones
// before it left), makes their changes durable at once and answers them. Readers wait
// while a group is applied and flushed, so no reply shows a change before it is durable;
// a group waits only for the reads already running when it comes (core/dev_rwlock.hpp).
#pragma once

#include <libyang/libyang.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dev_author.hpp"
#include "core/dev_error.hpp"
#include "core/dev_integrity.hpp"
#include "core/dev_interfaces.hpp"
#include "core/dev_print.hpp"
#include "core/dev_rwlock.hpp"
#include "core/dev_tree.hpp"

namespace octdev {

class Translator;
class Changes;
class Store;
class ReplayFold;

struct EditOptions {
    Op default_op = Op::Merge;
    bool test_only = false;
};

// One step of a transaction: a client's configuration (native and OpenConfig roots, with
// ietf-netconf:operation metadata) applied with its default operation.
struct EditStep {
    const lyd_node *config = nullptr;
    Op default_op = Op::Merge;
};

// One committed change of the running configuration, handed to the commit listeners.
struct CommitEvent {
    uint64_t seq = 0;      // commit number, increasing by one per commit
    Author author;         // who made it
    int64_t time_ns = 0;   // CLOCK_REALTIME of the commit
    const lyd_node *diff = nullptr; // the native change in libyang's diff form, valid during the call
};
using CommitListener = std::function<void(const CommitEvent &)>;

// A live dynamic subscription of a front end, as the private operational model shows it.
struct DynamicSubscription {
    uint64_t id = 0;
    std::string destination_address, destination_port; // the subscriber's
    uint64_t sample_interval_ms = 0;   // the shortest sample interval, 0 for none
    uint64_t heartbeat_interval_s = 0; // 0 for none
    std::string protocol;              // "dialin"
    std::string encoding;              // "gnmi-json", "gnmi-proto"
    std::vector<std::string> paths;    // the sensor paths, each once
};

// Native operational state that lives outside the datastore (the open streams of
// persistent subscriptions), built at each read that includes state: top nodes of the
// native operational model, owned by the caller. for_openconfig: the tree goes to the
// mapping, which takes only the native model's own nodes. Called outside the data lock.
using LiveOper = std::function<lyd_node *(bool for_openconfig)>;

class Device {
public:
    Device(ly_ctx *ctx, std::string state_dir, Translator *translator);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Opens the state directory (its lock, the snapshot and the journal replayed), checks the
    // configuration with the rules of an edit, reads the seeded state files.
    bool load(std::string *error);
    // A compaction of the journal into a new snapshot, as after a clean stop; false and
    // *error when it failed (the journal then still holds every change).
    bool compact(std::string *error);
    // Compacts once the journal has grown past this many bytes (default: the size of the
    // last snapshot, at least 1 MiB).
    void set_compact_threshold(uint64_t bytes) {
        std::lock_guard<std::mutex> g(compact_mutex_);
        compact_threshold_ = bytes;
        compact_fixed_ = bytes != 0;
    }
    // At most this many helper processes fold a journal of at least min_bytes of changes at
    // the start (default: 4 on two cores or more, else none; 1 MiB); 0 replays in here.
    void set_replay_helpers(unsigned helpers, size_t min_bytes) {
        replay_helpers_ = helpers;
        replay_min_bytes_ = min_bytes;
    }
    // How many helpers folded the journal at the last load (0: replayed record by record).
    unsigned replay_helpers_used() const { return replay_helpers_used_; }
    ly_ctx *ctx() const { return ctx_; }

    // The selection of the running configuration (and, with state, of the operational
    // state) by the filter siblings; no filter (has_filter false) selects everything. The
    // simulated interfaces are read at at_ns (CLOCK_REALTIME ns; 0: now), and only when the
    // filter names them.
    MaybeError read(bool has_filter, const lyd_node *filter, bool with_state, lyd_node **out, int64_t at_ns = 0);
    // The simulated interfaces (by default Interfaces::kDefaultCount of them, from the
    // device's construction); replaced before the front ends start.
    const Interfaces &interfaces() const { return *interfaces_; }
    void set_interfaces(std::unique_ptr<Interfaces> ifs) { interfaces_ = std::move(ifs); }
    // The same read printed as XML into out straight from the datastore (under the data lock):
    // what the selection keeps whole is not copied.
    MaybeError read_xml(bool has_filter, const lyd_node *filter, bool with_state, XmlPrinter &out);
    MaybeError edit(const Author &who, const lyd_node *config, const EditOptions &opt);
    // The steps in order, each against the state the ones before it left, as one edit: all
    // or nothing, one durable commit. who is checked against the running lock (only its
    // holder's NETCONF session and the device itself pass it) and named in the commit event.
    MaybeError transact(const Author &who, const std::vector<EditStep> &steps, bool test_only);

    // Listeners are called after each commit is durable, in commit order, outside the data
    // lock (they may read); a listener must not edit. Returns the id for unsubscribe.
    uint64_t subscribe_commits(CommitListener listener);
    void unsubscribe_commits(uint64_t id);

    // Live entries of the private operational model's dynamic subscriptions (core/dev_dynamic.cpp):
    // put adds the entry of s (replacing one with its id), remove drops the entry of that
    // id, if any; the next id is above every id there (seeded ones too), 1 when none.
    MaybeError put_dynamic_subscription(const DynamicSubscription &s);
    void remove_dynamic_subscription(uint64_t id);
    uint64_t next_dynamic_subscription_id();
    // The allocator's free memory back to the system in a moment (after a front end let go
    // of much: a large reply sent, streams closed); calls close together make one trim.
    void trim_soon();
    // The one source of live native operational state (empty: none), read beside the
    // seeded operational tree; its entries are never saved.
    void set_live_oper(LiveOper source) {
        std::lock_guard<std::mutex> g(live_mutex_);
        live_oper_ = std::move(source);
    }
    MaybeError validate_running();
    MaybeError validate_config(const lyd_node *config);
    MaybeError lock(uint32_t sid);
    MaybeError unlock(uint32_t sid);
    void session_ended(uint32_t sid);
    uint32_t lock_holder();

    // ---- For the candidate datastore (defined in core/dev_candidate.cpp) ----
    // The steps applied to running as a transaction would apply them (references checked),
    // then undone: whether they would commit now. The running lock is not asked.
    MaybeError check_steps(const std::vector<EditStep> &steps);
    // A read (as read()) of running with the steps applied, then undone: the candidate's view.
    MaybeError read_with(const std::vector<EditStep> &steps, bool has_filter, const lyd_node *filter, lyd_node **out);
    // The confirmed commit's rollback point in the journal (its reserved record kind, which
    // compaction keeps): make(seq of the last commit) gives the payload ("" clears it);
    // durable when true (defined in core/dev_durable.cpp).
    bool save_rollback_point(const std::function<std::string(uint64_t)> &make, std::string *error);
    // What load() found: the latest rollback-point record, the seq of the snapshot, and the
    // changes replayed after it (seq, libyang diff JSON) while a rollback point was there.
    struct LoadedRollback {
        std::string payload;
        uint64_t snapshot_seq = 0;
        std::vector<std::pair<uint64_t, std::string>> changes;
    };
    LoadedRollback take_loaded_rollback() { return std::move(loaded_rollback_); }

private:
    struct Job;
    // Applies a client's config to *target: native parts as they are, OpenConfig parts
    // translated; with rec the changes are recorded there.
    MaybeError apply_config(lyd_node **target, const lyd_node *config, Op default_op, Changes *rec);
    // One transaction applied to the running tree, checked; undone on failure or test-only.
    MaybeError apply_job(Job &job);
    void run_group(const std::vector<Job *> &batch);
    // The kept changes of a group, in commit order, appended to the journal as one group.
    bool persist(const std::vector<const lyd_node *> &changes, std::string *error);
    void emit(const Job &job);
    bool load_running(std::string *error);
    bool parse_snapshot(std::string *error);
    void take_journal_marks();
    bool replay_folded(ReplayFold *fold);
    bool replay_exact(std::string *error);
    void compactor();
    MaybeError read_native(bool has_filter, const lyd_node *filter, const lyd_node *oper, bool with_state,
                           lyd_node **out);
    lyd_node *live_oper(bool has_filter, const lyd_node *filter, bool for_openconfig);
    // What a read takes from outside the datastore, built before its lock, and the locks it
    // reads under (core/dev_device.cpp).
    struct ReadOutside;
    struct ReadLocks;
    MaybeError read_outside(bool has_filter, const lyd_node *filter, bool with_state, int64_t at_ns,
                            ReadOutside *o);
    ReadLocks lock_read(bool has_filter, const lyd_node *filter);
    MaybeError read_oc_view(const ReadOutside &o, bool has_filter, const lyd_node *filter, bool with_state,
                            lyd_node **oc);
    MaybeError read_interfaces(bool has_filter, const lyd_node *filter, bool with_state, int64_t at_ns,
                               lyd_node **out);

    ly_ctx *ctx_;
    std::string dir_;
    Translator *translator_;
    std::unique_ptr<Interfaces> interfaces_; // immutable once the front ends run: read without a lock
    lyd_node *running_ = nullptr;
    lyd_node *oper_ = nullptr;
    lyd_node *priv_ = nullptr;
    std::mutex live_mutex_;
    LiveOper live_oper_;
    RefIndex refs_;
    RwLock data_mutex_; // writer-preferring, not reentrant: no reader takes it twice
    TurnLock oc_reads_; // reads that translate, one at a time, taken before data_mutex_
    // group commit: transactions queue here; one thread at a time commits a group of them
    std::mutex group_mutex_;
    std::condition_variable group_cv_;
    std::vector<Job *> queue_;
    bool committing_ = false;
    std::mutex lock_mutex_;
    uint32_t lock_sid_ = 0;
    std::mutex listen_mutex_; // held while listeners run: commit order, one event at a time
    std::map<uint64_t, CommitListener> listeners_;
    uint64_t next_listener_ = 1;
    uint64_t commit_seq_ = 0;
    std::unique_ptr<Store> store_;
    uint64_t snapshot_seq_ = 0;   // the commit the store's snapshot holds
    uint64_t compact_threshold_ = 0;
    bool compact_fixed_ = false; // set by set_compact_threshold(), else it follows the snapshot
    std::mutex compact_mutex_;
    std::condition_variable compact_cv_;
    bool compact_wanted_ = false, stopping_ = false, trim_pending_ = false;
    std::chrono::steady_clock::time_point trim_at_;
    std::thread compact_thread_;
    LoadedRollback loaded_rollback_; // filled by load() for the confirmed commit
    unsigned replay_helpers_, replay_helpers_used_ = 0;
    size_t replay_min_bytes_ = 1 << 20;
};

} // namespace octdev

// The device's operations: reads, transactions committed in groups, commit events, the
// dynamic subscriptions, validation and the lock. (Start-up, the journal's records and
// compaction are in dev_durable.cpp.)
#include "core/dev_device.hpp"
#include "core/dev_replay.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/dev_change.hpp"
#include "core/dev_edit.hpp"
#include "core/dev_filter.hpp"
#include "core/dev_integrity.hpp"
#include "core/dev_limits.hpp"
#include "store/dev_seed.hpp"
#include "store/dev_seed.hpp"
#include "core/dev_translator.hpp"
#include "ye_models.hpp"

namespace octdev {

namespace {

// An opaque node (one libyang could not match to a schema) has no schema and so belongs to no
// module.
bool in_module(const lyd_node *n, const char *module) {
    return n->schema ? !std::strcmp(n->schema->module->name, module) : false;
}

bool oc_node(const lyd_node *n) { return tree_ns(n) == std::string(Translator::kOcNs); }

// Looks at config and the siblings after it only, not at their children: one OpenConfig root is
// enough.
bool has_oc(const lyd_node *config) {
    for (const lyd_node *n = config; n; n = n->next)
        if (oc_node(n)) return true;
    return false;
}

lyd_node *dup_all(const lyd_node *t) {
    lyd_node *d = nullptr;
    if (t) lyd_dup_siblings(t, nullptr, LYD_DUP_RECURSIVE, &d);
    return d;
}

// Takes over more with the siblings that follow it. *to is passed back in as the result because
// libyang may put a new node in front, and *to has to stay the first sibling.
void append(lyd_node **to, lyd_node *more) {
    if (!more) return;
    if (!*to) *to = more;
    else lyd_insert_sibling(*to, more, to);
}

int64_t realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

Device::Device(ly_ctx *ctx, std::string state_dir, Translator *translator)
    : ctx_(ctx), dir_(std::move(state_dir)), translator_(translator),
      interfaces_(std::make_unique<Interfaces>(realtime_ns())), replay_helpers_(replay_helpers_default()) {
    // One allocator arena for every thread: a whole reply's memory, freed on one server
    // thread, is reused by the next reply on any other instead of staying in a thread's own
    // arena (which a trim does not return). Set before the front ends start their threads.
    mallopt(M_ARENA_MAX, 1);
}

Device::~Device() {
    if (compact_thread_.joinable()) {
        {
            // Set under the mutex so that the thread cannot miss it between testing its condition
            // and going to sleep. The join comes before the compaction and the frees below, which
            // work on data that thread may be using.
            std::lock_guard<std::mutex> g(compact_mutex_);
            stopping_ = true;
        }
        compact_cv_.notify_all();
        compact_thread_.join();
    }
    // a clean stop leaves the whole configuration in the snapshot and an empty journal
    std::string err;
    if (store_ && !compact(&err))
        std::fprintf(stderr, "octelemetry-device: compaction at the stop failed: %s\n", err.c_str());
    lyd_free_all(running_);
    lyd_free_all(oper_);
    lyd_free_all(priv_);
}

namespace {

// A tree the read owns, freed on every way out.
struct FreeTree {
    void operator()(lyd_node *n) const { lyd_free_all(n); }
};
using OwnedTree = std::unique_ptr<lyd_node, FreeTree>;

} // namespace

MaybeError Device::read_native(bool has_filter, const lyd_node *filter, const lyd_node *oper, bool with_state,
                               lyd_node **out) {
    const lyd_node *sources[] = {running_, with_state ? oper : nullptr, with_state ? priv_ : nullptr};
    for (const lyd_node *src : sources) {
        if (!src) continue;
        if (!has_filter) {
            append(out, dup_all(src));
        } else if (!filter_apply(filter, src, out)) {
            return rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
        }
    }
    return std::nullopt;
}

// The live source's tree merged into a copy of the seeded operational tree; null when
// there is nothing live (the seeded tree is read as it is) or the filter cannot select it
// (the native operational model's root, or OpenConfig telemetry for the mapping).
lyd_node *Device::live_oper(bool has_filter, const lyd_node *filter, bool for_openconfig) {
    bool wanted = !has_filter;
    const lys_module *oper = ly_ctx_get_module_implemented(ctx_, yangedge::kNativeOperModule);
    for (const lyd_node *n = filter; n && !wanted; n = n->next)
        wanted = for_openconfig ? oc_node(n) : oper && tree_ns(n) == oper->ns;
    if (!wanted) return nullptr;
    LiveOper source;
    {
        std::lock_guard<std::mutex> g(live_mutex_);
        source = live_oper_;
    }
    lyd_node *live = source ? source(for_openconfig) : nullptr;
    if (!live) return nullptr;
    lyd_node *all = nullptr;
    {
        std::shared_lock<RwLock> g(data_mutex_);
        all = dup_all(oper_);
    }
    if (!all) return live;
    if (lyd_merge_siblings(&all, live, LYD_MERGE_DESTRUCT) != LY_SUCCESS) {
        lyd_free_all(live);
        return all;
    }
    return all;
}

MaybeError Device::read_interfaces(bool has_filter, const lyd_node *filter, bool with_state, int64_t at_ns,
                                   lyd_node **out) {
    bool all = true;
    std::vector<std::string> names;
    IfParts parts;
    if (has_filter && !if_filter_names(filter, &all, &names, &parts)) return std::nullopt; // not asked for: no cost
    if (!interfaces_->size() || (!parts.config && !parts.state)) return std::nullopt;
    lyd_node *tree = interfaces_->tree(ctx_, at_ns ? at_ns : realtime_ns(), all ? nullptr : &names, with_state, parts);
    if (!tree) return rpc_error(ErrTag::OpFailed, "", "cannot build the interfaces");
    if (!has_filter) {
        append(out, tree);
        return std::nullopt;
    }
    bool ok = filter_apply(filter, tree, out);
    lyd_free_all(tree);
    if (!ok) return rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
    return std::nullopt;
}

// The interfaces are functions of the time, and the live state is built by its source:
// both outside the datastore and its lock.
struct Device::ReadOutside {
    OwnedTree live_native, live_oc; // the live operational state, for each view (null: none)
    OwnedTree ifs;                  // the selected interfaces
};

// The locks of a read: reads that translate take turns before the data lock (their libyang
// work is serialised by the context's dictionary anyway, and a writer then waits for the
// one inside alone), then the data lock, shared.
struct Device::ReadLocks {
    std::unique_lock<TurnLock> turn;
    std::shared_lock<RwLock> data;
};

MaybeError Device::read_outside(bool has_filter, const lyd_node *filter, bool with_state, int64_t at_ns,
                                ReadOutside *o) {
    o->live_native.reset(with_state ? live_oper(has_filter, filter, false) : nullptr);
    o->live_oc.reset(with_state && translator_ ? live_oper(has_filter, filter, true) : nullptr);
    lyd_node *ifs = nullptr;
    if (MaybeError e = read_interfaces(has_filter, filter, with_state, at_ns, &ifs)) return e;
    o->ifs.reset(ifs);
    // a whole read builds a reply of the configuration's size: what the last one left in the
    // threads' arenas goes back first, and this one's once the front end has sent it
    if (!has_filter) {
        malloc_trim(0);
        trim_soon();
    }
    return std::nullopt;
}

Device::ReadLocks Device::lock_read(bool has_filter, const lyd_node *filter) {
    ReadLocks l{std::unique_lock<TurnLock>(oc_reads_, std::defer_lock), std::shared_lock<RwLock>(data_mutex_, std::defer_lock)};
    if (translator_ && Translator::reads_oc(has_filter, filter)) l.turn.lock();
    l.data.lock();
    return l;
}

// The OpenConfig view of the native trees (with the live state when there is some).
MaybeError Device::read_oc_view(const ReadOutside &o, bool has_filter, const lyd_node *filter, bool with_state,
                                lyd_node **oc) {
    const lyd_node *oper = o.live_oc ? o.live_oc.get() : oper_;
    return translator_->read_oc(running_, with_state ? oper : nullptr, with_state ? priv_ : nullptr, has_filter,
                                filter, with_state, oc);
}

MaybeError Device::read(bool has_filter, const lyd_node *filter, bool with_state, lyd_node **out, int64_t at_ns) {
    *out = nullptr;
    ReadOutside o;
    if (MaybeError e = read_outside(has_filter, filter, with_state, at_ns, &o)) return e;
    ReadLocks locks = lock_read(has_filter, filter);
    // native filter nodes select from the native trees; OpenConfig ones go to the translator
    const lyd_node *oper = o.live_native ? o.live_native.get() : oper_;
    if (MaybeError e = read_native(has_filter, filter, oper, with_state, out)) return e;
    append(out, o.ifs.release());
    if (!translator_) return std::nullopt;
    lyd_node *oc = nullptr;
    if (MaybeError e = read_oc_view(o, has_filter, filter, with_state, &oc)) {
        lyd_free_all(*out);
        *out = nullptr;
        return e;
    }
    append(out, oc);
    return std::nullopt;
}

MaybeError Device::read_xml(bool has_filter, const lyd_node *filter, bool with_state, XmlPrinter &out) {
    ReadOutside o;
    if (MaybeError e = read_outside(has_filter, filter, with_state, 0, &o)) return e;
    lyd_node *oc = nullptr;
    MaybeError e;
    {
        ReadLocks locks = lock_read(has_filter, filter);
        const lyd_node *oper = o.live_native ? o.live_native.get() : oper_;
        const lyd_node *sources[] = {running_, with_state ? oper : nullptr, with_state ? priv_ : nullptr};
        for (const lyd_node *src : sources) {
            if (!src) continue;
            if (!has_filter) out.siblings(src);
            else if (!filter_print(filter, src, out)) return rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
        }
        if (o.ifs) out.siblings(o.ifs.get());
        if (translator_) e = read_oc_view(o, has_filter, filter, with_state, &oc);
    }
    if (!e && oc) out.siblings(oc);
    lyd_free_all(oc);
    if (!e && !out.ok()) e = rpc_error(ErrTag::OpFailed, "", "cannot print the reply");
    return e;
}

MaybeError Device::apply_config(lyd_node **target, const lyd_node *config, Op default_op, Changes *rec) {
    for (const lyd_node *n = config; n; n = n->next) {
        if (in_module(n, yangedge::kNativeCfgModule)) {
            if (MaybeError e = edit_apply_root(target, n, default_op, rec)) return e;
        } else if (oc_node(n) && translator_) {
            lyd_node *native = nullptr;
            MaybeError e = translator_->edit_to_native(n, default_op, *target, &native);
            // default operation none was judged on the OpenConfig edit; the native one merges
            if (!e) e = edit_apply(target, native, default_op == Op::None ? Op::Merge : default_op, rec);
            lyd_free_all(native);
            if (e) return e;
        } else if (in_module(n, kOcInterfacesModule)) {
            return rpc_error(ErrTag::OpNotSupported, tree_path(n),
                             "the interfaces are simulated: their configuration is the interface profile's "
                             "(--interfaces, --interfaces-profile) and cannot be edited");
        } else {
            return rpc_error(ErrTag::UnknownElem, tree_path(n),
                             std::string("not a configuration this device keeps: ") + tree_name(n));
        }
    }
    return std::nullopt;
}

struct Device::Job {
    const Author *who;
    const std::vector<EditStep> *steps;
    bool test_only;
    MaybeError result;
    bool done = false;
    std::unique_ptr<Changes> changes;
    lyd_node *diff = nullptr; // the kept change, for the commit event
    uint64_t seq = 0;
};

MaybeError Device::apply_job(Job &job) {
    const Author &who = *job.who;
    uint32_t holder = lock_holder();
    bool passes = who.protocol == Protocol::Device || (who.protocol == Protocol::Netconf && who.session == holder);
    if (holder && !passes) {
        return lock_denied("the running configuration is locked by session " + std::to_string(holder), holder);
    }
    job.changes = std::make_unique<Changes>(&running_);
    Changes &rec = *job.changes;
    bool any_oc = false;
    MaybeError e;
    for (const EditStep &step : *job.steps) {
        any_oc = any_oc || has_oc(step.config);
        if ((e = edit_check_nodes(step.config))) break;
        // the confirmed commit's way back restores what running held, whatever its lengths
        if (job.who->protocol != Protocol::Device && (e = edit_check_lengths(step.config))) break;
        if ((e = apply_config(&running_, step.config, step.default_op, &rec))) break;
    }
    if (!e && !rec.ok()) e = rpc_error(ErrTag::OpFailed, "", "cannot record the change (out of memory)");
    if (!e) e = refs_.check_and_count(running_, rec.diff(), any_oc);
    if (e) {
        rec.undo();
        return e;
    }
    if (job.test_only) {
        lyd_node *d = rec.take_diff();
        rec.undo();
        refs_.uncount(running_, d);
        lyd_free_all(d);
    }
    return std::nullopt;
}

void Device::run_group(const std::vector<Job *> &batch) {
    std::unique_lock<RwLock> w(data_mutex_);
    std::vector<Job *> kept;
    for (Job *job : batch) {
        job->result = apply_job(*job);
        if (job->result || job->test_only) continue;
        // an edit whose changes cancel out (a replace by the same content) has nothing to keep
        if (job->changes->diff()) kept.push_back(job);
        else job->changes->keep();
    }
    std::string err;
    std::vector<const lyd_node *> changes;
    for (const Job *job : kept) changes.push_back(job->changes->diff());
    if (!kept.empty() && !persist(changes, &err)) {
        // none of the group counts: undone newest first, each edit failed with the cause
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            lyd_node *d = (*it)->changes->take_diff();
            (*it)->changes->undo();
            refs_.uncount(running_, d);
            lyd_free_all(d);
            (*it)->result = rpc_error(ErrTag::OpFailed, "", "cannot save the running configuration: " + err);
        }
        kept.clear();
    }
    for (Job *job : kept) {
        job->diff = job->changes->take_diff();
        job->changes->keep();
        job->seq = ++commit_seq_;
    }
    if (store_ && !kept.empty()) {
        uint64_t bytes = store_->journal_bytes();
        std::lock_guard<std::mutex> g(compact_mutex_);
        if (bytes > compact_threshold_) {
            compact_wanted_ = true;
            compact_cv_.notify_all();
        }
    }
    // the event lock is taken before the data lock goes, so that events leave in commit order
    std::unique_lock<std::mutex> order(listen_mutex_);
    w.unlock();
    for (Job *job : kept) {
        emit(*job);
        lyd_free_all(job->diff);
        job->diff = nullptr;
    }
}

void Device::emit(const Job &job) {
    if (listeners_.empty() || !job.diff) return;
    CommitEvent ev;
    ev.seq = job.seq;
    ev.author = *job.who;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ev.time_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    ev.diff = job.diff;
    for (auto &[id, listener] : listeners_) listener(ev);
}

MaybeError Device::transact(const Author &who, const std::vector<EditStep> &steps, bool test_only) {
    Job job{&who, &steps, test_only, std::nullopt, false, nullptr, nullptr, 0};
    std::unique_lock<std::mutex> q(group_mutex_);
    queue_.push_back(&job);
    while (!job.done) {
        if (committing_) {
            group_cv_.wait(q);
            continue;
        }
        // this thread commits every transaction that has queued up, its own among them
        committing_ = true;
        std::vector<Job *> batch;
        batch.swap(queue_);
        q.unlock();
        run_group(batch);
        q.lock();
        for (Job *j : batch) j->done = true;
        committing_ = false;
        group_cv_.notify_all();
    }
    return std::move(job.result);
}

MaybeError Device::edit(const Author &who, const lyd_node *config, const EditOptions &opt) {
    return transact(who, {EditStep{config, opt.default_op}}, opt.test_only);
}

// Ids start at 1, so 0 can stand for no subscription.
uint64_t Device::subscribe_commits(CommitListener listener) {
    std::lock_guard<std::mutex> g(listen_mutex_);
    listeners_.emplace(next_listener_, std::move(listener));
    return next_listener_++;
}

// Waits for a running round of listeners, so the removed one is not called once this returns.
void Device::unsubscribe_commits(uint64_t id) {
    std::lock_guard<std::mutex> g(listen_mutex_);
    listeners_.erase(id);
}

MaybeError Device::validate_running() {
    std::shared_lock<RwLock> g(data_mutex_);
    return integrity_check(running_);
}

MaybeError Device::validate_config(const lyd_node *config) {
    if (MaybeError e = edit_check_nodes(config)) return e;
    if (MaybeError e = edit_check_lengths(config)) return e;
    lyd_node *tree = nullptr;
    MaybeError e;
    {
        std::shared_lock<RwLock> g(data_mutex_);
        e = apply_config(&tree, config, Op::Merge, nullptr);
    }
    if (!e) e = integrity_check(tree, has_oc(config));
    lyd_free_all(tree);
    return e;
}

// 0 means unlocked. apply_job calls this while holding data_mutex_, so code holding lock_mutex_
// must not ask for data_mutex_.
uint32_t Device::lock_holder() {
    std::lock_guard<std::mutex> g(lock_mutex_);
    return lock_sid_;
}

MaybeError Device::lock(uint32_t sid) {
    std::lock_guard<std::mutex> g(lock_mutex_);
    // Any holder refuses the request, the same session asking twice included.
    if (lock_sid_) {
        return lock_denied("the running configuration is locked by session " + std::to_string(lock_sid_), lock_sid_);
    }
    lock_sid_ = sid;
    return std::nullopt;
}

MaybeError Device::unlock(uint32_t sid) {
    std::lock_guard<std::mutex> g(lock_mutex_);
    if (lock_sid_ != sid)
        return unlock_refused(lock_sid_ ? "the lock is held by another session" : "the running configuration is not locked");
    lock_sid_ = 0;
    return std::nullopt;
}

void Device::session_ended(uint32_t sid) {
    std::lock_guard<std::mutex> g(lock_mutex_);
    // The lock of another session stays as it is.
    if (lock_sid_ == sid) lock_sid_ = 0;
}

} // namespace octdev

// Subscribe streams' work: their turns on the workers (the sync, changes, samples and
// heartbeats, polls, ONCE), their plans and replans, the budget of all streams' queues,
// and the live dynamic-subscription entries. The gRPC side of a stream (its reactor and
// queue) is gnmi_reactor.cpp; the types both share are in gnmi_stream.hpp.
#include "gnmi/gnmi_subscribe.hpp"

#include <algorithm>
#include <cstring>

#include "gnmi/gnmi_encode.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_peer.hpp"
#include "gnmi/gnmi_status.hpp"
#include "gnmi/gnmi_stream.hpp"

namespace octdev::gnmi {

namespace {

// entries read in one turn of a stream before another stream has its turn
constexpr size_t kTurnEntries = 32;

Resp sync_response() {
    Resp r;
    r.set_sync_response(true);
    return r;
}

} // namespace

void Hub::Impl::post_turn(const std::shared_ptr<Stream> &s) {
    std::shared_ptr<Impl> self = shared_from_this();
    uint64_t rank;
    bool heavy;
    {
        std::lock_guard<std::mutex> g(s->work_mutex);
        rank = s->rank();
        heavy = s->heavy();
    }
    (heavy ? heavy_pool : pool).post(rank, [self, s] { self->turn(s); });
}

// Takes the next pass: the sync first, then changes, samples, polls.
static void next_pass(Stream &s) {
    std::lock_guard<std::mutex> g(s.work_mutex);
    Pass p;
    if (s.want_sync) {
        s.want_sync = false;
        p.kind = Pass::Sync;
    } else if (s.want_once) {
        s.want_once = false;
        p.kind = Pass::Once;
        p.first = !s.answered;
        s.answered = true;
    } else if (s.change) {
        p.kind = Pass::Change;
        p.round = std::move(s.change);
        p.keys = std::move(s.change_keys);
        s.change_keys.clear();
    } else if (s.tick_due) {
        s.tick_due = false;
        p.kind = Pass::Tick;
    } else if (s.want_polls) {
        --s.want_polls;
        p.kind = Pass::Poll;
        p.first = !s.answered;
        s.answered = true;
    }
    p.now = mono_ns();
    s.pass = std::move(p);
}

static bool has_work(const Stream &s) {
    return s.pass.kind != Pass::None || s.want_sync || s.want_once || s.change || s.tick_due || s.want_polls;
}

thread_local int64_t t_write_ns = 0;

int64_t cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One turn of a stream: a part of its pass, then the next stream's turn.
void Hub::Impl::turn(const std::shared_ptr<Stream> &s) {
    int64_t start = cpu_ns(), writes = t_write_ns;
    if (!s->ended) {
        std::lock_guard<std::mutex> g(s->mutex);
        if (s->pass.kind == Pass::None) next_pass(*s);
        if (s->pass.kind != Pass::None) step(s);
    }
    bool more;
    {
        std::lock_guard<std::mutex> g(s->work_mutex);
        s->took(cpu_ns() - start - (t_write_ns - writes));
        more = !s->ended && !s->parked && has_work(*s);
        if (!more) s->scheduled = false;
    }
    if (more) post_turn(s);
}

// Up to kTurnEntries entries of the pass (with s->mutex); a full pass waits (parked)
// while the queue holds kPaceMessages or kPaceBytes, and goes on when the reactor has
// written some.
void Hub::Impl::step(const std::shared_ptr<Stream> &s) {
    Pass &p = s->pass;
    std::vector<Entry> &entries = s->plan.entries;
    size_t reads = 0;
    while (p.next < entries.size() && reads < kTurnEntries && !s->ended) {
        if (p.full() && !s->room()) {
            s->parked = true;
            if (!s->room() || !s->parked.exchange(false)) return; // the reactor wakes it
        }
        grpc::Status st = entry_step(*s, entries[p.next], &reads);
        if (!st.ok()) {
            s->finish(st);
            p = Pass{};
            return;
        }
        ++p.next;
    }
    if (p.next >= entries.size() && !s->ended) complete(s);
}

static void set_target(const Plan &plan, Resp *r) {
    if (!plan.target.empty()) r->mutable_update()->mutable_prefix()->set_target(plan.target);
}

// The first sample of a sampled entry after now (CLOCK_MONOTONIC): one interval later, or
// for an aligned entry the next multiple of the interval on the wall clock.
static int64_t first_sample(const Entry &e, int64_t now) {
    if (!e.aligned || !e.sample_ns) return now + int64_t(e.sample_ns);
    int64_t iv = int64_t(e.sample_ns), mono = mono_ns(); // both clocks read together
    return mono + (iv - now_ns() % iv);
}

grpc::Status Hub::Impl::entry_step(Stream &s, Entry &e, size_t *reads) {
    const Pass &p = s.pass;
    if (p.kind == Pass::Change) return change_entry(s, e, reads);
    bool beat = false, sample = false;
    if (p.kind == Pass::Tick) {
        beat = e.next_heartbeat && e.next_heartbeat <= p.now;
        sample = !e.on_change && e.next_sample <= p.now;
        if (!beat && !sample) return grpc::Status::OK;
    }
    ++*reads;
    if (sample && e.aligned && !e.suppress && s.plan.target.empty()) {
        std::shared_ptr<const Resp> r;
        if (grpc::Status st = shared_sample(s, e, &r); !st.ok()) return st;
        // a heartbeat due now finds what the sample found
        if ((r || beat) && e.heartbeat_ns) e.next_heartbeat = p.now + int64_t(e.heartbeat_ns);
        if (r) s.push(std::move(r));
        e.next_sample += int64_t(e.sample_ns) * ((p.now - e.next_sample) / int64_t(e.sample_ns) + 1);
        return grpc::Status::OK;
    }
    Resp r;
    bool any = false;
    bool full = p.kind != Pass::Tick || beat || !e.suppress;
    Snapshot snap;
    read(s, e.path, &snap);
    if (grpc::Status st = entry_notify(dev, e, s.plan.encoding, full, &snap, r.mutable_update(), &any); !st.ok())
        return st;
    set_target(s.plan, &r);
    // updates only: the first answer is the sync_response alone (a STREAM's sync still
    // primes the values its changes are told against)
    bool quiet = s.plan.updates_only && (p.kind == Pass::Sync || p.first);
    if (any && !quiet) s.push(std::move(r));
    if (p.kind == Pass::Sync) {
        e.next_sample = first_sample(e, p.now);
        e.next_heartbeat = e.heartbeat_ns ? p.now + int64_t(e.heartbeat_ns) : 0;
    }
    if (any && sample && e.beat_after_send && e.heartbeat_ns) e.next_heartbeat = p.now + int64_t(e.heartbeat_ns);
    if (sample) e.next_sample += int64_t(e.sample_ns) * ((p.now - e.next_sample) / int64_t(e.sample_ns) + 1);
    if (beat) e.next_heartbeat = p.now + int64_t(e.heartbeat_ns);
    return grpc::Status::OK;
}

// What changed at an ON_CHANGE entry that the change concerns. A path that more than
// one entry watches is read once for the round, and its notification made once for
// the entries that last sent the same values.
grpc::Status Hub::Impl::change_entry(Stream &s, Entry &e, size_t *reads) {
    const Pass &p = s.pass;
    if (!e.on_change || !entry_concerned(e, p.keys.empty() ? p.round->keys : p.keys)) return grpc::Status::OK;
    ++*reads;
    auto id = std::make_pair(e.path.origin, e.path.text);
    std::shared_ptr<Round::Slot> slot;
    {
        std::lock_guard<std::mutex> g(mutex);
        auto w = watched.find(id);
        if (w != watched.end() && w->second > 1) {
            std::lock_guard<std::mutex> r(p.round->mutex);
            auto &sl = p.round->slots[id];
            if (!sl) sl = std::make_shared<Round::Slot>();
            slot = sl;
        }
    }
    Round::Slot own;
    Round::Slot &sl = slot ? *slot : own;
    std::lock_guard<std::mutex> g(sl.mutex);
    if (!sl.snap) {
        sl.snap = std::make_unique<Snapshot>();
        read(s, e.path, sl.snap.get(), p.round->time_ns); // as of the change: the interfaces' values of that time
    }
    auto key = std::make_pair(int(s.plan.encoding), static_cast<const void *>(e.last.get()));
    auto it = sl.made.find(key);
    if (it == sl.made.end()) {
        Resp r;
        bool any = false;
        if (grpc::Status st = entry_notify(dev, e, s.plan.encoding, false, sl.snap.get(), r.mutable_update(), &any);
            !st.ok())
            return st;
        r.mutable_update()->set_timestamp(p.round->time_ns);
        it = sl.made.emplace(key, any ? std::make_shared<const Resp>(std::move(r)) : nullptr).first;
    } else { // the same values now as the entry that computed them
        e.last = sl.snap->flat;
        e.primed = true;
    }
    if (!it->second) return grpc::Status::OK;
    if (e.beat_after_send && e.heartbeat_ns) e.next_heartbeat = mono_ns() + int64_t(e.heartbeat_ns);
    if (s.plan.target.empty()) {
        s.push(it->second);
        return grpc::Status::OK;
    }
    Resp r(*it->second);
    set_target(s.plan, &r);
    s.push(std::move(r));
    return grpc::Status::OK;
}

void Hub::Impl::read(Stream &s, const ResolvedPath &p, Snapshot *snap, int64_t at_ns) {
    uint64_t rank;
    bool heavy;
    {
        std::lock_guard<std::mutex> g(s.work_mutex);
        rank = s.rank();
        heavy = s.heavy();
    }
    auto &waiting = lane_waiting[heavy];
    {
        std::unique_lock<std::mutex> g(gate_mutex);
        auto me = *waiting.emplace(rank, gate_seq++).first;
        gate_cv.wait(g, [&] {
            return !lane_busy[heavy] && *waiting.begin() == me &&
                   (!heavy || (!lane_busy[0] && lane_waiting[0].empty()));
        });
        waiting.erase(waiting.begin());
        lane_busy[heavy] = true;
    }
    snapshot_read(dev, p, snap, at_ns);
    std::lock_guard<std::mutex> g(gate_mutex);
    lane_busy[heavy] = false;
    gate_cv.notify_all();
}

// The end of a pass (with s->mutex).
void Hub::Impl::complete(const std::shared_ptr<Stream> &s) {
    Pass::Kind kind = s->pass.kind;
    s->pass = Pass{};
    switch (kind) {
    case Pass::Sync: {
        s->synced = true;
        s->push(sync_response());
        schedule(s);
        changed({std::to_string(s->dyn_id.load())}, now_ns()); // the entry is new in dynamic-subscriptions
        break;
    }
    case Pass::Once:
        s->push(sync_response());
        s->finish(grpc::Status::OK);
        break;
    case Pass::Poll:
        s->push(sync_response());
        s->polls.fetch_sub(1);
        break;
    case Pass::Tick: schedule(s); break;
    default: break;
    }
}

// The stream as a live dynamic subscription of the datastore.
DynamicSubscription Hub::Impl::dynamic_entry(const Stream &s, uint64_t id) {
    DynamicSubscription d;
    d.id = id;
    split_peer(s.peer, &d.destination_address, &d.destination_port);
    for (const Entry &e : s.plan.entries) {
        uint64_t sample_ms = e.sample_ns / 1000000;
        if (!e.on_change && (!d.sample_interval_ms || sample_ms < d.sample_interval_ms)) d.sample_interval_ms = sample_ms;
        if (e.heartbeat_ns && !d.heartbeat_interval_s) d.heartbeat_interval_s = e.heartbeat_ns / 1000000000;
        d.paths.push_back(e.path.text);
    }
    d.protocol = "dialin";
    d.encoding = s.plan.encoding == ::gnmi::PROTO ? "gnmi-proto" : "gnmi-json";
    return d;
}

void Hub::Impl::start_stream(const std::shared_ptr<Stream> &s) {
    std::vector<std::pair<std::string, std::string>> watching;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        for (const Entry &e : s->plan.entries)
            if (e.on_change) watching.emplace_back(e.path.origin, e.path.text);
    }
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!streams.count(s->key)) return; // cancelled meanwhile: closed() has run
        id = next_dyn_id++;
        if (!watching.empty()) on_change.insert(s->key);
        for (auto &w : watching) ++watched[w];
        s->watching = std::move(watching);
    }
    if (!s->watching.empty()) arm_flaps();
    DynamicSubscription entry;
    bool named;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        named = s->named;
        if (named) { // a persistent subscription's stream is a native operational entry
            live.put(id, {s->persistent, s->host, s->plan.encoding});
            s->dyn_id = id;
        } else {
            entry = dynamic_entry(*s, id);
        }
    }
    if (!named && !dev.put_dynamic_subscription(entry)) s->dyn_id = id;
    if (s->ended && s->dyn_id.exchange(0)) { // closed meanwhile
        if (named) live.remove(id);
        else dev.remove_dynamic_subscription(id);
    }
    // a change committed from now on waits for the sync, and sends what the sync's
    // reads did not see already
    want(s, [&] { s->want_sync = true; });
}

grpc::Status Hub::Impl::open_persistent(const std::shared_ptr<Stream> &s, const std::string &name,
                                        ::gnmi::Encoding enc) {
    auto config = std::make_shared<PersistentConfig>();
    std::unique_lock<std::mutex> g(s->mutex);
    if (s->subscribed) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a second subscription list on one stream");
    if (grpc::Status st = persistent_config(dev, name, config.get()); !st.ok()) return st;
    persistent_plan(dev.ctx(), *config, enc, &s->plan);
    std::string port;
    split_peer(s->peer, &s->host, &port);
    s->persistent = config;
    s->named = s->subscribed = true;
    g.unlock();
    // best effort: where the platform refuses, the stream goes unmarked
    if (config->dscp >= 0) mark_connection(s->peer, config->dscp);
    {
        std::lock_guard<std::mutex> h(mutex);
        persistent.insert(s->key);
    }
    start_stream(s);
    return grpc::Status::OK;
}

// A commit touching these key values: the persistent streams whose subscription or
// sensor groups it may concern take their configuration again, off the commit's thread.
void Hub::Impl::replan(const std::set<std::string> &keys) {
    std::shared_ptr<Impl> self = shared_from_this();
    pool.post(0, [self, keys] {
        std::vector<std::shared_ptr<Stream>> targets;
        {
            std::lock_guard<std::mutex> g(self->mutex);
            for (uint64_t k : self->persistent)
                if (auto it = self->streams.find(k); it != self->streams.end())
                    if (auto s = it->second.lock()) targets.push_back(s);
        }
        std::map<std::string, std::pair<grpc::Status, PersistentConfig>> configs; // one read per name
        for (auto &s : targets) {
            std::shared_ptr<const PersistentConfig> old;
            {
                std::lock_guard<std::mutex> g(s->mutex);
                old = s->persistent;
            }
            bool concerned = keys.count(old->name);
            for (const PersistentProfile &pr : old->profiles) concerned = concerned || keys.count(pr.group);
            if (!concerned || s->ended) continue;
            auto it = configs.find(old->name);
            if (it == configs.end()) {
                it = configs.emplace(old->name, std::make_pair(grpc::Status::OK, PersistentConfig{})).first;
                it->second.first = persistent_config(self->dev, old->name, &it->second.second);
            }
            self->replan_stream(s, it->second.first, it->second.second);
        }
    });
}

namespace {

// The entries of the new plan take over the schedule and last values of the old plan's
// entries of the same path, kind and intervals; new sampled entries are due one interval
// from now, new event-based ones send their values at once.
void carry_over(Device &dev, Stream &s, std::vector<Entry> &entries) {
    int64_t now = mono_ns();
    std::vector<bool> taken(s.plan.entries.size());
    for (Entry &e : entries) {
        size_t i = 0;
        for (; i < taken.size(); ++i) {
            const Entry &o = s.plan.entries[i];
            if (!taken[i] && o.path.text == e.path.text && o.on_change == e.on_change && o.sample_ns == e.sample_ns &&
                o.heartbeat_ns == e.heartbeat_ns)
                break;
        }
        if (i < taken.size()) {
            Entry &o = s.plan.entries[i];
            taken[i] = true;
            e.last = o.last;
            e.primed = o.primed;
            e.next_sample = o.next_sample;
            e.next_heartbeat = o.next_heartbeat;
            if (e.found) e.found->store(o.found ? o.found->load() : -1);
            continue;
        }
        e.next_sample = first_sample(e, now);
        e.next_heartbeat = e.heartbeat_ns ? now + int64_t(e.heartbeat_ns) : 0;
        if (!e.on_change) continue;
        Resp r;
        bool any = false;
        if (entry_notify(dev, e, s.plan.encoding, true, nullptr, r.mutable_update(), &any).ok() && any)
            s.push(std::move(r));
    }
}

} // namespace

// The stream's plan made again from its subscription's configuration now; a deleted
// subscription ends it.
void Hub::Impl::replan_stream(const std::shared_ptr<Stream> &s, const grpc::Status &st, const PersistentConfig &c) {
    if (!st.ok()) {
        s->finish(st.error_code() == grpc::StatusCode::NOT_FOUND
                      ? grpc::Status(grpc::StatusCode::NOT_FOUND, "the persistent subscription '" + c.name + "' was deleted")
                      : st);
        return;
    }
    auto config = std::make_shared<PersistentConfig>(c);
    for (PersistentProfile &pr : config->profiles) // each stream notes its own samples
        for (PersistentPath &pp : pr.paths) pp.found = std::make_shared<std::atomic<int>>(-1);
    bool remark = false;
    Pass old; // a pass in progress walked the old entries: a sync starts again, a change is taken again
    uint64_t id;
    std::vector<std::pair<std::string, std::string>> watching;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        Plan plan;
        persistent_plan(dev.ctx(), *config, s->plan.encoding, &plan);
        carry_over(dev, *s, plan.entries);
        s->plan.entries = std::move(plan.entries);
        old = std::move(s->pass);
        s->pass = Pass{};
        for (const Entry &e : s->plan.entries)
            if (e.on_change) watching.emplace_back(e.path.origin, e.path.text);
        remark = config->dscp >= 0 && config->dscp != s->persistent->dscp;
        s->persistent = config;
        id = s->dyn_id;
        if (id) live.put(id, {config, s->host, s->plan.encoding});
        schedule(s);
    }
    if (remark) mark_connection(s->peer, config->dscp);
    {
        std::lock_guard<std::mutex> g(mutex);
        for (auto &w : s->watching)
            if (auto it = watched.find(w); it != watched.end() && --it->second <= 0) watched.erase(it);
        for (auto &w : watching) ++watched[w];
        if (!watching.empty()) on_change.insert(s->key);
        else on_change.erase(s->key);
        s->watching = std::move(watching);
    }
    if (!s->watching.empty()) arm_flaps();
    want(s, [&] {
        if (old.kind == Pass::Sync) s->want_sync = true;
        if (old.kind != Pass::Change) return;
        const std::set<std::string> &keys = old.keys.empty() ? old.round->keys : old.keys;
        if (!s->change) {
            s->change = old.round;
            s->change_keys = old.keys;
            return;
        }
        if (s->change_keys.empty()) s->change_keys = s->change->keys;
        s->change_keys.insert(keys.begin(), keys.end());
    });
    if (id) changed({std::to_string(id)}, now_ns()); // its entry in the operational state changed
}

// The aligned sample of the entry's path due now: made by the first stream due then, the
// same message for the others (1 ms of clock skew between their schedules counts as one).
// A stream behind its schedule takes the newest sample made (on the same grid of the
// wall clock) and skips to it, as it skips the samples it missed: reading on its own
// would make its turns dearer and it later still.
grpc::Status Hub::Impl::shared_sample(Stream &s, Entry &e, std::shared_ptr<const Resp> *out) {
    constexpr int64_t kForgetNs = 60000000000; // what no stream asked for in a minute goes
    int64_t now = mono_ns();
    std::shared_ptr<SharedSample> c;
    {
        std::lock_guard<std::mutex> g(samples_mutex);
        if (now - shared_swept > kForgetNs) {
            for (auto it = shared_samples.begin(); it != shared_samples.end();)
                it = now - it->second->due > kForgetNs ? shared_samples.erase(it) : std::next(it);
            shared_swept = now;
        }
        auto &slot = shared_samples[{e.path.text, int(s.plan.encoding), e.sample_ns}];
        if (!slot) slot = std::make_shared<SharedSample>();
        c = slot;
    }
    std::lock_guard<std::mutex> g(c->mutex);
    if (c->due && c->due + 1000000 > e.next_sample) {
        if (c->due > e.next_sample) e.next_sample = c->due;
        if (e.found) e.found->store(c->resp ? 1 : 0);
        *out = c->resp;
        return grpc::Status::OK;
    }
    Snapshot snap;
    read(s, e.path, &snap);
    Resp r;
    bool any = false;
    if (grpc::Status st = entry_notify(dev, e, s.plan.encoding, true, &snap, r.mutable_update(), &any); !st.ok())
        return st;
    c->due = e.next_sample;
    c->resp = any ? std::make_shared<const Resp>(std::move(r)) : nullptr;
    *out = c->resp;
    return grpc::Status::OK;
}

// The next due sample or heartbeat wakes the stream (with s->mutex).
void Hub::Impl::schedule(const std::shared_ptr<Stream> &s) {
    int64_t due = 0;
    for (const Entry &e : s->plan.entries) {
        if (!e.on_change && (!due || e.next_sample < due)) due = e.next_sample;
        if (e.next_heartbeat && (!due || e.next_heartbeat < due)) due = e.next_heartbeat;
    }
    uint64_t gen = ++s->timer_gen;
    if (!due) return;
    std::weak_ptr<Stream> w = s;
    std::shared_ptr<Impl> self = shared_from_this();
    timers.at(due, [self, w, gen] {
        if (auto s = w.lock(); s && s->timer_gen == gen) self->want(s, [&] { s->tick_due = true; });
    });
}

// The timer of the next flap of an interface, unless one is set or no ON_CHANGE stream is open.
void Hub::Impl::arm_flaps() {
    int64_t now = now_ns(), at = 0;
    {
        std::lock_guard<std::mutex> g(mutex);
        if (flap_armed || on_change.empty() || stopping) return;
        if (!flap_after) flap_after = now; // a new stream's initial values hold the flaps before
        std::vector<size_t> which;
        at = dev.interfaces().next_flap(flap_after, &which);
        if (!at) return;
        flap_armed = true;
    }
    std::weak_ptr<Impl> w = weak_from_this();
    timers.at(mono_ns() + std::max<int64_t>(0, at - now), [w] {
        if (auto self = w.lock()) self->flaps_due();
    });
}

// The flaps that are due, each a change of its interfaces at its time; then the next timer.
void Hub::Impl::flaps_due() {
    constexpr int kMaxAtOnce = 64; // a backlog goes in turns, between the other jobs
    int64_t now = now_ns();
    std::vector<std::pair<int64_t, std::set<std::string>>> due;
    {
        std::lock_guard<std::mutex> g(mutex);
        flap_armed = false;
        if (on_change.empty()) return;
        if (!flap_after) flap_after = now; // the streams of before are gone: the new ones synced after
        std::vector<size_t> which;
        for (int i = 0; i < kMaxAtOnce; ++i) {
            int64_t at = dev.interfaces().next_flap(flap_after, &which);
            if (!at || at > now) break;
            std::set<std::string> names;
            for (size_t k : which) names.insert(dev.interfaces().spec(k).name);
            due.emplace_back(at, std::move(names));
            flap_after = at;
        }
    }
    for (auto &[at, names] : due) changed(std::move(names), at);
    arm_flaps();
}

void Hub::Impl::commit(const CommitEvent &ev) {
    bool any_change, any_persistent;
    {
        std::lock_guard<std::mutex> g(mutex);
        any_change = !on_change.empty();
        any_persistent = !persistent.empty();
    }
    if (!any_change && !any_persistent) return;
    std::set<std::string> keys = diff_keys(ev.diff);
    if (any_persistent) replan(keys); // the change is then sent by the new plans
    if (any_change) changed(std::move(keys), ev.time_ns);
}

// A change of the data touching these key values: recorded with every ON_CHANGE stream
// (with the changes it has not taken yet), which reads and sends in its own turns.
void Hub::Impl::changed(std::set<std::string> keys, int64_t time_ns) {
    auto round = std::make_shared<Round>();
    round->keys = std::move(keys);
    round->time_ns = time_ns;
    std::vector<std::shared_ptr<Stream>> targets;
    {
        std::lock_guard<std::mutex> g(mutex);
        for (uint64_t k : on_change)
            if (auto it = streams.find(k); it != streams.end())
                if (auto s = it->second.lock()) targets.push_back(std::move(s));
    }
    for (auto &s : targets)
        want(s, [&] {
            if (s->change) { // taken together: the keys of both, the newer time and reads
                if (s->change_keys.empty()) s->change_keys = s->change->keys;
                s->change_keys.insert(round->keys.begin(), round->keys.end());
            }
            s->change = round;
        });
}

// All streams together hold more than the budget: the streams holding the most are
// closed until the rest fit.
void Hub::Impl::enforce_budget() {
    std::lock_guard<std::mutex> b(budget_mutex);
    if (queued <= limits.queue_budget) return;
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::lock_guard<std::mutex> g(mutex);
        for (auto &[k, w] : streams)
            if (auto s = w.lock()) all.push_back(std::move(s));
    }
    std::vector<std::pair<size_t, Stream *>> held;
    for (auto &s : all) held.emplace_back(s->queued_bytes(), s.get());
    std::sort(held.begin(), held.end(), [](auto &a, auto &b) { return a.first > b.first; });
    for (auto &[bytes, s] : held) {
        size_t total = queued;
        if (total <= limits.queue_budget || !bytes) break;
        s->finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                               "the subscribers read too slowly: " + std::to_string(total) +
                                   " bytes waiting for all streams, more than " +
                                   std::to_string(limits.queue_budget) + " (--gnmi-queue-budget); this stream held " +
                                   std::to_string(bytes) + ", the most"));
    }
}

void Hub::Impl::closed(Stream &s) {
    uint64_t id = s.dyn_id.exchange(0);
    bool notify = false;
    {
        std::lock_guard<std::mutex> g(mutex);
        streams.erase(s.key);
        on_change.erase(s.key);
        persistent.erase(s.key);
        if (on_change.empty()) flap_after = 0; // no stream waits for the flaps until now
        for (auto &w : s.watching)
            if (auto it = watched.find(w); it != watched.end() && --it->second <= 0) watched.erase(it);
        s.watching.clear();
        if (--per_user[s.user] <= 0) per_user.erase(s.user);
        notify = !stopping;
    }
    if (id) {
        if (s.named) live.remove(id);
        else dev.remove_dynamic_subscription(id);
        if (notify) changed({std::to_string(id)}, now_ns());
    }
    dev.trim_soon(); // what its plan and queue held goes back to the system
}

Hub::Hub(Device &dev, const StreamLimits &limits) : impl_(std::make_shared<Impl>(dev, limits)) {
    // the first live id comes after every seeded one
    impl_->next_dyn_id = std::max<uint64_t>(dev.next_dynamic_subscription_id(), seeded_oper_max_id(dev) + 1);
    std::weak_ptr<Impl> w = impl_;
    dev.set_live_oper([w](bool for_openconfig) -> lyd_node * {
        auto i = w.lock();
        return i ? i->live.build(i->dev.ctx(), for_openconfig) : nullptr;
    });
    impl_->listener = dev.subscribe_commits([w](const CommitEvent &ev) {
        if (auto i = w.lock()) i->commit(ev);
    });
}

Hub::~Hub() {
    stop();
    impl_->dev.set_live_oper({});
    impl_->dev.unsubscribe_commits(impl_->listener);
    impl_->timers.stop();
    impl_->pool.stop();
    impl_->heavy_pool.stop();
}

grpc::ServerBidiReactor<Req, Resp> *Hub::open(grpc::CallbackServerContext *ctx, const std::string &user) {
    auto s = std::make_shared<Stream>();
    s->hub = impl_;
    s->user = user;
    s->peer = ctx->peer();
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (impl_->stopping) return new_refusal(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the device is stopping"));
        if (impl_->streams.size() >= size_t(Limits::kMaxStreams))
            return new_refusal(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "more than " + std::to_string(Limits::kMaxStreams) + " streams"));
        int &n = impl_->per_user[user];
        if (n >= Limits::kMaxStreamsPerUser)
            return new_refusal(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "more than " + std::to_string(Limits::kMaxStreamsPerUser) +
                                                " streams of user " + user));
        ++n;
        s->key = impl_->next_key++;
        impl_->streams[s->key] = s;
    }
    return new_reactor(s);
}

grpc::ServerBidiReactor<Req, Resp> *Hub::refuse(const grpc::Status &s) { return new_refusal(s); }

void Hub::stop() {
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        // A second call returns here, so the destructor can call stop after an earlier one.
        if (impl_->stopping) return;
        impl_->stopping = true;
        for (auto &[k, w] : impl_->streams)
            if (auto s = w.lock()) all.push_back(s);
    }
    // Done without the hub's mutex: an error finish leads to closed, which locks it and would
    // deadlock.
    for (auto &s : all) s->finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the device is stopping"));
}

} // namespace octdev::gnmi


// Subscribe streams, their queues, the two worker threads and the live
// dynamic-subscription entries.
#include "gnmi/gnmi_subscribe.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/dev_device.hpp"
#include "gnmi/gnmi_encode.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_persistent.hpp"
#include "gnmi/gnmi_server.hpp"
#include "gnmi/gnmi_subdata.hpp"
#include "gnmi/gnmi_worker.hpp"

namespace octdev::gnmi {

namespace {

using Req = ::gnmi::SubscribeRequest;
constexpr int kMaxPendingPolls = 16; // a client that polls faster than it is answered is closed
using Resp = ::gnmi::SubscribeResponse;


class Reactor;

// The state of one stream that outlives its reactor while jobs still refer to it.
struct Stream {
    std::shared_ptr<Hub::Impl> hub;
    std::string user, peer;
    uint64_t key = 0; // in the hub's table
    std::mutex mutex; // plan and entries
    Plan plan;
    bool subscribed = false, synced = false;
    uint64_t dyn_id = 0; // live dynamic-subscription entry, 0: none
    // a persistent subscription's stream: its configuration as the plan was made from it
    std::shared_ptr<const PersistentConfig> persistent;
    std::string host; // the collector's address
    bool named = false; // a persistent subscription's stream
    std::atomic<uint64_t> timer_gen{0}; // only the latest scheduled tick runs
    std::atomic<bool> ended{false}; // finished: no more work for it, its entry is gone
    std::atomic<int> polls{0};      // polls asked for and not yet answered
    std::mutex out_mutex;
    Reactor *reactor = nullptr; // null once the stream is done
    void push(Resp &&r) { push(std::make_shared<const Resp>(std::move(r))); }
    void push(std::shared_ptr<const Resp> r);
    void finish(const grpc::Status &s);
};

} // namespace

struct Hub::Impl : std::enable_shared_from_this<Hub::Impl> {
    explicit Impl(Device &d) : dev(d) {
        for (size_t i = 0; i < kPushers; ++i) pushers.push_back(std::make_unique<Worker>());
    }
    Device &dev;
    Worker changes, samples;
    // gRPC serializes, encrypts and sends a write in the thread that starts it: the
    // writes of one change to many subscribers are spread over eight threads (four
    // measured half as fast at 100 subscribers)
    static constexpr size_t kPushers = 8;
    std::vector<std::unique_ptr<Worker>> pushers;
    uint64_t listener = 0;
    std::mutex mutex;
    bool stopping = false;
    std::map<uint64_t, std::weak_ptr<Stream>> streams;
    std::set<uint64_t> on_change; // stream keys with ON_CHANGE entries
    std::set<uint64_t> persistent; // stream keys of persistent subscriptions
    LiveStreams live;             // their native operational entries
    std::map<std::string, int> per_user;
    uint64_t next_key = 1;
    uint64_t next_dyn_id = 1;
    // the last aligned sample of each path and encoding (the samples thread's alone): the
    // other streams due at the same time send the same message
    struct SharedSample {
        int64_t due = 0;
        std::shared_ptr<const Resp> resp; // null: the path had nothing
    };
    std::map<std::pair<std::string, int>, SharedSample> shared_samples;
    int64_t shared_swept = 0;
    // the interfaces' flaps, while ON_CHANGE streams are open: a timer at the next one
    bool flap_armed = false;
    int64_t flap_after = 0; // CLOCK_REALTIME: the flaps up to here are sent (0: from now on)

    void commit(const CommitEvent &ev);
    void changed(std::set<std::string> keys, int64_t time_ns);
    void arm_flaps();
    void flaps_due();
    void start_stream(const std::shared_ptr<Stream> &s);
    grpc::Status open_persistent(const std::shared_ptr<Stream> &s, const std::string &name, ::gnmi::Encoding enc);
    void replan(std::set<std::string> keys);
    void replan_stream(const std::shared_ptr<Stream> &s, const grpc::Status &st, const PersistentConfig &c);
    void schedule(const std::shared_ptr<Stream> &s);
    void tick(const std::shared_ptr<Stream> &s);
    grpc::Status shared_sample(Entry &e, ::gnmi::Encoding enc, std::shared_ptr<const Resp> *out);
    void closed(Stream &s);
    lyd_node *dynamic_entry(const Stream &s, uint64_t id);
};

namespace {

class Reactor final : public grpc::ServerBidiReactor<Req, Resp> {
public:
    Reactor(std::shared_ptr<Stream> s) : s_(std::move(s)) {
        s_->reactor = this;
        StartRead(&req_);
    }
    // A reactor that only refuses.
    explicit Reactor(const grpc::Status &refusal) {
        finished_ = final_sent_ = true;
        Finish(refusal);
    }

    // Called with the stream's out_mutex held. gRPC's operations are started after the
    // reactor's own lock is released.
    void enqueue(std::shared_ptr<const Resp> r) {
        std::unique_lock<std::mutex> g(mutex_);
        if (finished_) return;
        size_t bytes = r->ByteSizeLong();
        if (!queue_.empty() &&
            (queue_.size() >= Limits::kQueueMessages || queued_bytes_ + bytes > Limits::kQueueBytes)) {
            bool now = finish_locked(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                                  "the subscriber reads too slowly: more than " +
                                                      std::to_string(Limits::kQueueMessages) + " messages or " +
                                                      std::to_string(Limits::kQueueBytes >> 20) + " MiB waiting"));
            g.unlock();
            if (now) Finish(final_);
            release();
            return;
        }
        queued_bytes_ += bytes;
        queue_.push_back({std::move(r), bytes});
        if (writing_) return;
        writing_ = true;
        start_write(g);
    }
    void finish(const grpc::Status &s) {
        std::unique_lock<std::mutex> g(mutex_);
        bool now = finish_locked(s);
        g.unlock();
        if (now) Finish(final_);
        if (!s.ok()) release();
    }

    void OnReadDone(bool ok) override {
        if (!ok) { // the client is done sending (or gone): a POLL or unsubscribed stream ends
            std::lock_guard<std::mutex> g(s_->mutex);
            if (!s_->subscribed || s_->plan.mode == ::gnmi::SubscriptionList::POLL) finish(grpc::Status::OK);
            return;
        }
        grpc::Status st = handle();
        if (!st.ok()) {
            finish(st);
            return;
        }
        std::unique_lock<std::mutex> g(mutex_);
        bool more = !finished_;
        g.unlock();
        if (more) StartRead(&req_);
    }
    void OnWriteDone(bool ok) override {
        std::unique_lock<std::mutex> g(mutex_);
        queued_bytes_ -= queue_.front().second;
        queue_.pop_front();
        if (!ok) { // the client went away: nothing more can be written
            queue_.clear();
            queued_bytes_ = 0;
            writing_ = false;
            bool now = finish_locked(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the stream broke"));
            g.unlock();
            if (now) Finish(final_);
            release();
            return;
        }
        if (!queue_.empty() && !final_sent_) {
            start_write(g);
            return;
        }
        writing_ = false;
        if (!pending_finish_) return;
        pending_finish_ = false;
        final_sent_ = true;
        if (starting_) {
            finish_deferred_ = true;
            return;
        }
        g.unlock();
        Finish(final_);
    }
    // every call is finished, a cancelled one too: only then does OnDone come
    void OnCancel() override { finish(grpc::Status::CANCELLED); }
    void OnDone() override {
        if (s_) {
            {
                std::lock_guard<std::mutex> g(s_->out_mutex);
                s_->reactor = nullptr;
            }
            release();
        }
        delete this;
    }

private:
    // Starts the write of the queue's front outside the lock. A Finish asked for meanwhile
    // (another thread's cancel or error) waits until StartWrite is called: gRPC takes no
    // write after the Finish.
    void start_write(std::unique_lock<std::mutex> &g) {
        const Resp *front = queue_.front().first.get();
        ++starting_;
        g.unlock();
        StartWrite(front);
        g.lock();
        bool finish = --starting_ == 0 && finish_deferred_;
        if (finish) finish_deferred_ = false;
        g.unlock();
        if (finish) Finish(final_);
    }
    // Finishes at once on an error (true: the caller calls Finish); an OK status waits
    // until the queue is written.
    bool finish_locked(const grpc::Status &s) {
        if (finished_) return false;
        finished_ = true;
        final_ = s;
        if (s.ok() && writing_) {
            pending_finish_ = true;
            return false;
        }
        while (queue_.size() > (writing_ ? 1u : 0u)) { // the one in flight stays
            queued_bytes_ -= queue_.back().second;
            queue_.pop_back();
        }
        final_sent_ = true;
        if (starting_) { // the thread starting a write finishes once it has
            finish_deferred_ = true;
            return false;
        }
        return true;
    }

    grpc::Status handle();

    // The subscription is over (the call may still wait for its last write): its entry
    // and its place in the limits go now.
    void release() {
        if (s_ && !s_->ended.exchange(true)) s_->hub->closed(*s_);
    }

    std::shared_ptr<Stream> s_;
    Req req_;
    std::mutex mutex_;
    std::deque<std::pair<std::shared_ptr<const Resp>, size_t>> queue_; // a message may go to many streams
    size_t queued_bytes_ = 0;
    bool writing_ = false, finished_ = false, pending_finish_ = false, final_sent_ = false;
    int starting_ = 0;            // threads between deciding on a write and StartWrite
    bool finish_deferred_ = false; // a Finish for the last of them to call
    grpc::Status final_;
};

void Stream::push(std::shared_ptr<const Resp> r) {
    std::lock_guard<std::mutex> g(out_mutex);
    if (reactor) reactor->enqueue(std::move(r));
}

void Stream::finish(const grpc::Status &s) {
    std::lock_guard<std::mutex> g(out_mutex);
    if (reactor) reactor->finish(s);
}

// The first sample of a sampled entry after now (CLOCK_MONOTONIC): one interval later, or
// for an aligned entry the next multiple of the interval on the wall clock.
int64_t first_sample(const Entry &e, int64_t now) {
    if (!e.aligned || !e.sample_ns) return now + int64_t(e.sample_ns);
    int64_t iv = int64_t(e.sample_ns), mono = mono_ns(); // both clocks read together
    return mono + (iv - now_ns() % iv);
}

Resp sync_response() {
    Resp r;
    r.set_sync_response(true);
    return r;
}

// Every entry's full values, then sync_response (ONCE and POLL).
void send_all(Hub::Impl &hub, Stream &s) {
    std::lock_guard<std::mutex> g(s.mutex);
    for (Entry &e : s.plan.entries) {
        Resp r;
        bool any = false;
        grpc::Status st = entry_notify(hub.dev, e, s.plan.encoding, true, nullptr, r.mutable_update(), &any);
        if (!st.ok()) {
            s.finish(st);
            return;
        }
        if (!s.plan.target.empty()) r.mutable_update()->mutable_prefix()->set_target(s.plan.target);
        if (any) s.push(std::move(r));
    }
    s.push(sync_response());
}

grpc::Status Reactor::handle() {
    std::shared_ptr<Hub::Impl> hub = s_->hub;
    std::string name;
    grpc::Status named;
    if (persistent_request(req_, &name, &named))
        return named.ok() ? hub->open_persistent(s_, name, req_.subscribe().encoding()) : named;
    if (!req_.extension().empty()) return check_extensions(req_.extension());
    std::unique_lock<std::mutex> g(s_->mutex);
    if (req_.has_poll()) {
        if (!s_->subscribed || s_->plan.mode != ::gnmi::SubscriptionList::POLL)
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a poll on a stream that is not a POLL subscription");
        if (s_->polls.fetch_add(1) >= kMaxPendingPolls)
            return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                "more than " + std::to_string(kMaxPendingPolls) + " polls waiting for their answer");
        std::shared_ptr<Stream> s = s_;
        hub->samples.post([hub, s] {
            send_all(*hub, *s);
            s->polls.fetch_sub(1);
        });
        return grpc::Status::OK;
    }
    if (!req_.has_subscribe()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "an empty SubscribeRequest");
    if (s_->subscribed)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a second subscription list on one stream");
    if (grpc::Status st = plan_subscription(hub->dev.ctx(), req_.subscribe(), &s_->plan); !st.ok()) return st;
    s_->subscribed = true;
    std::shared_ptr<Stream> s = s_;
    switch (s_->plan.mode) {
    case ::gnmi::SubscriptionList::ONCE:
        hub->samples.post([hub, s] {
            send_all(*hub, *s);
            s->finish(grpc::Status::OK);
        });
        break;
    case ::gnmi::SubscriptionList::POLL: hub->samples.post([hub, s] { send_all(*hub, *s); }); break;
    default:
        g.unlock();
        hub->start_stream(s);
        break;
    }
    return grpc::Status::OK;
}

// host and port of a gRPC peer text ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000").
void split_peer(const std::string &peer, std::string *host, std::string *port) {
    std::string p = peer.substr(peer.find(':') + 1);
    size_t colon = p.rfind(':');
    *host = colon == std::string::npos ? p : p.substr(0, colon);
    *port = colon == std::string::npos ? "0" : p.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[') *host = host->substr(1, host->size() - 2);
}

} // namespace

lyd_node *Hub::Impl::dynamic_entry(const Stream &s, uint64_t id) {
    const ly_ctx *ctx = dev.ctx();
    std::string path = "/Kelpa-NABEK-PRIVATE-oc-telemetry-oper:octelemetry/telemetry-system/subscriptions/"
                       "dynamic-subscriptions/dynamic-subscription[id='" + std::to_string(id) + "']";
    lyd_node *top = nullptr, *entry = nullptr;
    if (lyd_new_path2(nullptr, ctx, path.c_str(), nullptr, 0, LYD_ANYDATA_STRING, 0, &top, &entry) != LY_SUCCESS)
        return nullptr;
    std::string host, port;
    split_peer(s.peer, &host, &port);
    uint64_t sample_ms = 0, heartbeat_s = 0;
    for (const Entry &e : s.plan.entries) {
        if (!e.on_change && (!sample_ms || e.sample_ns / 1000000 < sample_ms)) sample_ms = e.sample_ns / 1000000;
        if (e.heartbeat_ns && !heartbeat_s) heartbeat_s = e.heartbeat_ns / 1000000000;
    }
    bool ok = true;
    auto leaf = [&](const char *rel, const std::string &v) {
        ok = ok && lyd_new_path(entry, nullptr, rel, v.c_str(), 0, nullptr) == LY_SUCCESS;
    };
    leaf("dynamic-subscriptions-state/id", std::to_string(id));
    leaf("dynamic-subscriptions-state/destination-address", host);
    leaf("dynamic-subscriptions-state/destination-port", port);
    leaf("dynamic-subscriptions-state/sample-interval", std::to_string(sample_ms));
    leaf("dynamic-subscriptions-state/heartbeat-interval", std::to_string(heartbeat_s));
    leaf("dynamic-subscriptions-state/protocol", "dialin");
    leaf("dynamic-subscriptions-state/encoding", s.plan.encoding == ::gnmi::PROTO ? "gnmi-proto" : "gnmi-json");
    lyd_node *paths = nullptr;
    ok = ok && lyd_new_inner(entry, nullptr, "dynamic-subscriptions-sensor-paths", 0, &paths) == LY_SUCCESS;
    std::set<std::string> seen;
    for (const Entry &e : s.plan.entries) {
        if (!seen.insert(e.path.text).second) continue;
        lyd_node *sp = nullptr, *state = nullptr;
        ok = ok && lyd_new_list(paths, nullptr, "dynamic-subscriptions-sensor-path", 0, &sp, e.path.text.c_str()) == LY_SUCCESS &&
             lyd_new_inner(sp, nullptr, "state", 0, &state) == LY_SUCCESS &&
             lyd_new_term(state, nullptr, "path", e.path.text.c_str(), 0, nullptr) == LY_SUCCESS;
    }
    if (!ok) {
        lyd_free_all(top);
        return nullptr;
    }
    lyd_unlink_tree(entry);
    lyd_free_all(top);
    return entry;
}

void Hub::Impl::start_stream(const std::shared_ptr<Stream> &s) {
    std::shared_ptr<Impl> self = shared_from_this();
    bool any_change = false;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        for (const Entry &e : s->plan.entries) any_change = any_change || e.on_change;
    }
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(mutex);
        id = next_dyn_id++;
        if (any_change) on_change.insert(s->key);
    }
    if (any_change) arm_flaps();
    lyd_node *entry = nullptr;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        if (s->persistent) {
            live.put(id, {s->persistent, s->host, s->plan.encoding});
            s->dyn_id = id;
        } else {
            entry = dynamic_entry(*s, id);
        }
    }
    if (entry && !dev.put_dynamic_subscription(entry)) s->dyn_id = id;
    // in commit order with the changes: a commit before this job is in its read, one after it comes as a change
    changes.post([self, s, id] {
        {
            std::lock_guard<std::mutex> g(s->mutex);
            int64_t now = mono_ns();
            for (Entry &e : s->plan.entries) {
                Resp r;
                bool any = false;
                grpc::Status st = entry_notify(self->dev, e, s->plan.encoding, true, nullptr, r.mutable_update(), &any);
                if (!st.ok()) {
                    s->finish(st);
                    return;
                }
                if (!s->plan.target.empty()) r.mutable_update()->mutable_prefix()->set_target(s->plan.target);
                if (any && !s->plan.updates_only) s->push(std::move(r));
                e.next_sample = first_sample(e, now);
                e.next_heartbeat = e.heartbeat_ns ? now + int64_t(e.heartbeat_ns) : 0;
            }
            s->synced = true;
            s->push(sync_response());
        }
        self->schedule(s);
        self->changed({std::to_string(id)}, now_ns()); // the entry is new in dynamic-subscriptions
    });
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
// sensor groups it may concern take their configuration again, in commit order.
void Hub::Impl::replan(std::set<std::string> keys) {
    std::shared_ptr<Impl> self = shared_from_this();
    changes.post([self, keys = std::move(keys)] {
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

// The stream's plan made again: entries of a path, kind and intervals that stay keep their
// schedule and last values; new sampled entries are due one interval from now, new
// event-based ones send their values at once.
void Hub::Impl::replan_stream(const std::shared_ptr<Stream> &s, const grpc::Status &st, const PersistentConfig &c) {
    if (!st.ok()) {
        s->finish(st.error_code() == grpc::StatusCode::NOT_FOUND
                      ? grpc::Status(grpc::StatusCode::NOT_FOUND,
                                     "the persistent subscription '" + c.name + "' was deleted")
                      : st);
        return;
    }
    auto config = std::make_shared<PersistentConfig>(c);
    for (PersistentProfile &pr : config->profiles) // each stream notes its own samples
        for (PersistentPath &pp : pr.paths) pp.found = std::make_shared<std::atomic<int>>(-1);
    bool any_change = false, remark = false;
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        Plan plan;
        persistent_plan(dev.ctx(), *config, s->plan.encoding, &plan);
        int64_t now = mono_ns();
        std::vector<bool> taken(s->plan.entries.size());
        for (Entry &e : plan.entries) {
            size_t i = 0;
            for (; i < taken.size(); ++i) {
                const Entry &o = s->plan.entries[i];
                if (!taken[i] && o.path.text == e.path.text && o.on_change == e.on_change &&
                    o.sample_ns == e.sample_ns && o.heartbeat_ns == e.heartbeat_ns)
                    break;
            }
            any_change = any_change || e.on_change;
            if (i < taken.size()) {
                Entry &o = s->plan.entries[i];
                taken[i] = true;
                e.last = o.last;
                e.primed = o.primed;
                e.next_sample = o.next_sample;
                e.next_heartbeat = o.next_heartbeat;
                e.found->store(o.found ? o.found->load() : -1);
                continue;
            }
            e.next_sample = first_sample(e, now);
            e.next_heartbeat = e.heartbeat_ns ? now + int64_t(e.heartbeat_ns) : 0;
            if (!e.on_change) continue;
            Resp r;
            bool any = false;
            if (entry_notify(dev, e, s->plan.encoding, true, nullptr, r.mutable_update(), &any).ok() && any)
                s->push(std::move(r));
        }
        s->plan.entries = std::move(plan.entries);
        remark = config->dscp >= 0 && config->dscp != s->persistent->dscp;
        s->persistent = config;
        id = s->dyn_id;
        if (id) live.put(id, {config, s->host, s->plan.encoding});
    }
    if (remark) mark_connection(s->peer, config->dscp);
    {
        std::lock_guard<std::mutex> g(mutex);
        if (any_change) on_change.insert(s->key);
        else on_change.erase(s->key);
    }
    if (any_change) arm_flaps();
    schedule(s);
    if (id) changed({std::to_string(id)}, now_ns()); // its entry in the operational state changed
}

void Hub::Impl::schedule(const std::shared_ptr<Stream> &s) {
    int64_t due = 0;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        for (const Entry &e : s->plan.entries) {
            if (!e.on_change && (!due || e.next_sample < due)) due = e.next_sample;
            if (e.next_heartbeat && (!due || e.next_heartbeat < due)) due = e.next_heartbeat;
        }
    }
    uint64_t gen = ++s->timer_gen;
    if (!due) return;
    std::weak_ptr<Stream> w = s;
    std::shared_ptr<Impl> self = shared_from_this();
    samples.at(due, [self, w, gen] {
        if (auto s = w.lock(); s && s->timer_gen == gen) self->tick(s);
    });
}

// Samples and heartbeats that are due.
void Hub::Impl::tick(const std::shared_ptr<Stream> &s) {
    if (s->ended) return;
    std::vector<std::shared_ptr<const Resp>> shared; // written from the stream's pusher
    {
        std::lock_guard<std::mutex> g(s->mutex);
        int64_t now = mono_ns();
        for (Entry &e : s->plan.entries) {
            bool beat = e.next_heartbeat && e.next_heartbeat <= now;
            bool sample = !e.on_change && e.next_sample <= now;
            if (!beat && !sample) continue;
            if (sample && e.aligned && !e.suppress && s->plan.target.empty()) {
                std::shared_ptr<const Resp> r;
                if (grpc::Status st = shared_sample(e, s->plan.encoding, &r); !st.ok()) {
                    s->finish(st);
                    return;
                }
                // a heartbeat due now finds what the sample found
                if ((r || beat) && e.heartbeat_ns) e.next_heartbeat = now + int64_t(e.heartbeat_ns);
                if (r) shared.push_back(std::move(r));
                e.next_sample += int64_t(e.sample_ns) * ((now - e.next_sample) / int64_t(e.sample_ns) + 1);
                continue;
            }
            Resp r;
            bool any = false;
            grpc::Status st =
                entry_notify(dev, e, s->plan.encoding, beat || !e.suppress, nullptr, r.mutable_update(), &any);
            if (!st.ok()) {
                s->finish(st);
                return;
            }
            if (!s->plan.target.empty()) r.mutable_update()->mutable_prefix()->set_target(s->plan.target);
            if (any) s->push(std::move(r));
            if (any && sample && e.beat_after_send && e.heartbeat_ns) e.next_heartbeat = now + int64_t(e.heartbeat_ns);
            if (sample) e.next_sample += int64_t(e.sample_ns) * ((now - e.next_sample) / int64_t(e.sample_ns) + 1);
            if (beat) e.next_heartbeat = now + int64_t(e.heartbeat_ns);
        }
    }
    if (!shared.empty())
        pushers[s->key % pushers.size()]->post([s, shared = std::move(shared)] {
            for (auto &r : shared) s->push(r);
        });
    schedule(s);
}

// The aligned sample of the entry's path due now: made by the first stream due then, the
// same message for the others (1 ms of clock skew between their schedules counts as one).
grpc::Status Hub::Impl::shared_sample(Entry &e, ::gnmi::Encoding enc, std::shared_ptr<const Resp> *out) {
    int64_t now = mono_ns();
    if (now - shared_swept > 60000000000) { // what no stream asked for in a minute goes
        for (auto it = shared_samples.begin(); it != shared_samples.end();)
            it = now - it->second.due > 60000000000 ? shared_samples.erase(it) : std::next(it);
        shared_swept = now;
    }
    SharedSample &c = shared_samples[{e.path.text, int(enc)}];
    if (c.due && std::llabs(c.due - e.next_sample) < 1000000) {
        if (e.found) e.found->store(c.resp ? 1 : 0);
        *out = c.resp;
        return grpc::Status::OK;
    }
    Resp r;
    bool any = false;
    grpc::Status st = entry_notify(dev, e, enc, true, nullptr, r.mutable_update(), &any);
    if (!st.ok()) return st;
    c.due = e.next_sample;
    c.resp = any ? std::make_shared<const Resp>(std::move(r)) : nullptr;
    *out = c.resp;
    return grpc::Status::OK;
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
    samples.at(mono_ns() + std::max<int64_t>(0, at - now), [w] {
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
    if (any_persistent) replan(keys); // before the change: it is sent by the new plan
    if (any_change) changed(std::move(keys), ev.time_ns);
}

// A change of the data touching these key values: the ON_CHANGE entries it may concern
// read their path once per path and send what changed.
void Hub::Impl::changed(std::set<std::string> keys, int64_t time_ns) {
    std::shared_ptr<Impl> self = shared_from_this();
    changes.post([self, keys = std::move(keys), time_ns] {
        std::vector<std::shared_ptr<Stream>> targets;
        {
            std::lock_guard<std::mutex> g(self->mutex);
            for (uint64_t k : self->on_change)
                if (auto it = self->streams.find(k); it != self->streams.end())
                    if (auto s = it->second.lock()) targets.push_back(s);
        }
        std::map<std::string, std::unique_ptr<Snapshot>> reads; // one read per path text
        // entries of one path, encoding and last values send the same: computed once
        std::map<std::tuple<std::string, int, const void *>, std::shared_ptr<const Resp>> made; // null: nothing to send
        std::vector<std::pair<std::shared_ptr<Stream>, std::shared_ptr<const Resp>>> out;
        for (auto &s : targets) {
            std::lock_guard<std::mutex> g(s->mutex);
            if (!s->synced || s->ended) continue;
            for (Entry &e : s->plan.entries) {
                if (!e.on_change || !entry_concerned(e, keys)) continue;
                auto &snap = reads[e.path.text];
                if (!snap) { // read as of the change (the interfaces' values are those of that time)
                    snap = std::make_unique<Snapshot>();
                    snapshot_read(self->dev, e.path, snap.get(), time_ns);
                }
                auto key = std::make_tuple(e.path.text, int(s->plan.encoding), static_cast<const void *>(e.last.get()));
                auto it = made.find(key);
                if (it == made.end()) {
                    Resp r;
                    bool any = false;
                    grpc::Status st =
                        entry_notify(self->dev, e, s->plan.encoding, false, snap.get(), r.mutable_update(), &any);
                    if (!st.ok()) {
                        s->finish(st);
                        break;
                    }
                    r.mutable_update()->set_timestamp(time_ns);
                    it = made.emplace(key, any ? std::make_shared<const Resp>(std::move(r)) : nullptr).first;
                } else { // the same values now as the entry that computed them
                    e.last = snap->flat;
                    e.primed = true;
                }
                if (!it->second) continue;
                if (e.beat_after_send && e.heartbeat_ns) e.next_heartbeat = mono_ns() + int64_t(e.heartbeat_ns);
                if (s->plan.target.empty()) {
                    out.emplace_back(s, it->second);
                    continue;
                }
                auto r = std::make_shared<Resp>(*it->second);
                r->mutable_update()->mutable_prefix()->set_target(s->plan.target);
                out.emplace_back(s, std::move(r));
            }
        }
        // the writes start on the pushers, a stream always on the same one (its order kept)
        using Batch = std::vector<std::pair<std::shared_ptr<Stream>, std::shared_ptr<const Resp>>>;
        std::vector<Batch> batches(self->pushers.size());
        for (auto &o : out) batches[o.first->key % batches.size()].push_back(std::move(o));
        for (size_t i = 0; i < batches.size(); ++i) {
            if (batches[i].empty()) continue;
            auto batch = std::make_shared<Batch>(std::move(batches[i]));
            self->pushers[i]->post([batch] {
                for (auto &[st, r] : *batch) st->push(r);
            });
        }
    });
}

void Hub::Impl::closed(Stream &s) {
    uint64_t id = s.dyn_id;
    bool notify = false;
    {
        std::lock_guard<std::mutex> g(mutex);
        streams.erase(s.key);
        on_change.erase(s.key);
        persistent.erase(s.key);
        if (on_change.empty()) flap_after = 0; // no stream waits for the flaps until now
        if (--per_user[s.user] <= 0) per_user.erase(s.user);
        notify = !stopping;
    }
    if (id) {
        if (s.named) live.remove(id);
        else dev.remove_dynamic_subscription(id);
        if (notify) changed({std::to_string(id)}, now_ns());
    }
}

Hub::Hub(Device &dev) : impl_(std::make_shared<Impl>(dev)) {
    // the first live id comes after every seeded one
    lyd_node *tree = nullptr;
    ::gnmi::Path path;
    path.add_elem()->set_name("Kelpa-NABEK-PRIVATE-oc-telemetry-oper:octelemetry");
    ResolvedPath p;
    if (resolve_path(dev.ctx(), ::gnmi::Path(), path, &p).ok()) {
        std::vector<const lyd_node *> m;
        if (read_path(dev, p, DataKind::State, &tree, &m).ok())
            for (const lyd_node *t : m) {
                const lyd_node *n;
                LYD_TREE_DFS_BEGIN(t, n) {
                    if (n->schema && lysc_is_key(n->schema) && !std::strcmp(n->schema->name, "id") &&
                        !std::strcmp(n->parent->schema->name, "dynamic-subscription"))
                        impl_->next_dyn_id = std::max<uint64_t>(impl_->next_dyn_id, std::strtoull(lyd_get_value(n), nullptr, 10) + 1);
                    LYD_TREE_DFS_END(t, n);
                }
            }
        lyd_free_all(tree);
    }
    impl_->next_dyn_id = std::max<uint64_t>(impl_->next_dyn_id, seeded_oper_max_id(dev) + 1);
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
    impl_->changes.stop();
    impl_->samples.stop();
    for (auto &p : impl_->pushers) p->stop();
    for (auto &p : impl_->pushers) p->stop();
}

grpc::ServerBidiReactor<Req, Resp> *Hub::open(grpc::CallbackServerContext *ctx, const std::string &user) {
    auto s = std::make_shared<Stream>();
    s->hub = impl_;
    s->user = user;
    s->peer = ctx->peer();
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (impl_->stopping) return new Reactor(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the device is stopping"));
        if (impl_->streams.size() >= size_t(Limits::kMaxStreams))
            return new Reactor(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "more than " + std::to_string(Limits::kMaxStreams) + " streams"));
        int &n = impl_->per_user[user];
        if (n >= Limits::kMaxStreamsPerUser)
            return new Reactor(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "more than " + std::to_string(Limits::kMaxStreamsPerUser) +
                                                " streams of user " + user));
        ++n;
        s->key = impl_->next_key++;
        impl_->streams[s->key] = s;
    }
    return new Reactor(s);
}

grpc::ServerBidiReactor<Req, Resp> *Hub::refuse(const grpc::Status &s) { return new Reactor(s); }

void Hub::stop() {
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (impl_->stopping) return;
        impl_->stopping = true;
        for (auto &[k, w] : impl_->streams)
            if (auto s = w.lock()) all.push_back(s);
    }
    for (auto &s : all) s->finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the device is stopping"));
}

} // namespace octdev::gnmi

// The subscription machinery's own types, shared by its two halves: Stream (one
// Subscribe stream's state, which outlives its reactor while jobs still refer to it), the
// Pass and Round it works through, and Hub::Impl (the table of streams, the workers, the
// budget and the read gate). gnmi_reactor.cpp owns the gRPC side of a stream (its queue
// and writes), gnmi_subscribe.cpp the turns, plans and changes. Not for other modules.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/dev_device.hpp"
#include "gnmi/gnmi_persistent.hpp"
#include "gnmi/gnmi_subdata.hpp"
#include "gnmi/gnmi_subscribe.hpp"
#include "gnmi/gnmi_worker.hpp"

namespace octdev::gnmi {

using Req = ::gnmi::SubscribeRequest;
using Resp = ::gnmi::SubscribeResponse;
// a full pass (sync, poll, ONCE) waits while its stream's queue holds this much: enough
// to keep the client busy, little against the budget of all streams
constexpr size_t kPaceMessages = 64;
constexpr size_t kPaceBytes = 1u << 20;
// a stream whose turns take more CPU time than this has them beside light streams' (on
// threads and a read gate of their own), not before them
constexpr int64_t kHeavyTurnNs = 5000000;

// The CPU time of this thread: a turn's work, without its waits (at the read gate).
int64_t cpu_ns();
// CPU time this thread spent starting writes (gRPC serializes and encrypts a message in
// the thread that starts its write): a turn's weight leaves it out, so that a reader of
// a large message shared by many streams (a persistent subscription's sample) stays a
// light stream, and only reading and encoding make a stream heavy.
extern thread_local int64_t t_write_ns;

class Reactor; // gnmi_reactor.cpp

// One change of the data as the streams see it: the key values it touches, and the
// reads and notifications of the paths that more than one ON_CHANGE entry watches,
// made by the first stream that needs them.
struct Round {
    std::set<std::string> keys;
    int64_t time_ns = 0;
    struct Slot {
        std::mutex mutex;
        std::unique_ptr<Snapshot> snap;
        // entries of one encoding and last values send the same: computed once (null: nothing)
        std::map<std::pair<int, const void *>, std::shared_ptr<const Resp>> made;
    };
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Slot>> slots; // by origin and path text
};

// A pass over the plan's entries, done in turns: the initial sync, a poll or ONCE, a
// change, the due samples and heartbeats.
struct Pass {
    enum Kind { None, Sync, Once, Poll, Change, Tick } kind = None;
    size_t next = 0;              // the next entry
    int64_t now = 0;              // Sync and Tick: CLOCK_MONOTONIC ns at the start
    std::shared_ptr<Round> round; // Change
    std::set<std::string> keys;   // Change: the keys of several rounds taken together
    bool first = false;           // Once and Poll: the stream's first answer
    bool full() const { return kind == Sync || kind == Once || kind == Poll; }
};

// The state of one stream that outlives its reactor while jobs still refer to it.
struct Stream {
    std::shared_ptr<Hub::Impl> hub;
    std::string user, peer;
    uint64_t key = 0; // in the hub's table
    std::mutex mutex; // plan, entries and the pass in progress
    Plan plan;
    Pass pass;
    bool subscribed = false, synced = false;
    std::atomic<uint64_t> dyn_id{0}; // live dynamic-subscription entry, 0: none
    // a persistent subscription's stream: its configuration as the plan was made from it
    std::shared_ptr<const PersistentConfig> persistent;
    std::string host; // the collector's address
    bool named = false; // a persistent subscription's stream
    std::atomic<uint64_t> timer_gen{0}; // only the latest scheduled tick runs
    std::vector<std::pair<std::string, std::string>> watching; // ON_CHANGE paths (hub's mutex)
    std::atomic<bool> ended{false}; // finished: no more work for it, its entry is gone
    std::atomic<int> polls{0};      // polls asked for and not yet answered
    // what its next turns do (work_mutex; taken after mutex, never before it)
    std::mutex work_mutex;
    bool scheduled = false; // a turn is posted or running
    bool want_sync = false, want_once = false, tick_due = false;
    int want_polls = 0;
    bool answered = false; // a poll or ONCE answered before
    std::shared_ptr<Round> change;   // the latest change not yet taken
    std::set<std::string> change_keys; // with the keys of earlier ones not taken, if any
    std::atomic<bool> parked{false}; // a full pass waits for room in the queue
    // the CPU time of its turns, a moving average (work_mutex): a new stream counts as
    // heavy until its first turn is measured; then it turns heavy above twice the
    // threshold and light again below it (a turn's time varies)
    double turn_ns = double(kHeavyTurnNs);
    bool measured = false, is_heavy = true;
    void took(int64_t ns) {
        turn_ns = measured ? 0.7 * turn_ns + 0.3 * double(ns) : double(ns);
        if (!measured) is_heavy = turn_ns >= double(kHeavyTurnNs);
        else if (is_heavy ? turn_ns < double(kHeavyTurnNs) : turn_ns > 2.0 * double(kHeavyTurnNs)) is_heavy = !is_heavy;
        measured = true;
    }
    uint64_t rank() const { return uint64_t(turn_ns); }
    bool heavy() const { return is_heavy; }
    std::mutex out_mutex;
    Reactor *reactor = nullptr; // null once the stream is done
    void push(Resp &&r) { push(std::make_shared<const Resp>(std::move(r))); }
    void push(std::shared_ptr<const Resp> r);
    void finish(const grpc::Status &s);
    bool room();          // the queue holds less than a full pass waits for
    size_t queued_bytes(); // bytes waiting in its queue
};

// A stream's reactor, and one that only refuses with this status (gnmi_reactor.cpp).
grpc::ServerBidiReactor<Req, Resp> *new_reactor(std::shared_ptr<Stream> s);
grpc::ServerBidiReactor<Req, Resp> *new_refusal(const grpc::Status &s);

struct Hub::Impl : std::enable_shared_from_this<Hub::Impl> {
    Impl(Device &d, const StreamLimits &l) : dev(d), limits(l) {}
    Device &dev;
    const StreamLimits limits;
    Worker timers; // due samples and heartbeats wake their streams
    // gRPC serializes, encrypts and sends a write in the thread that starts it: the
    // streams' turns are spread over eight threads (four measured half as fast for the
    // writes of one change to 100 subscribers). A turn's rank is the CPU time its
    // stream's turns take: a stream with little to do (a reader of a small path, an
    // ON_CHANGE subscriber) goes before one with much (a large sync, large samples
    // nobody reads).
    static constexpr size_t kWorkers = 8;
    FairPool pool{kWorkers};
    FairPool heavy_pool{2}; // the turns of heavy streams: they never hold up all of the pool
    uint64_t listener = 0;
    std::mutex mutex;
    bool stopping = false;
    std::map<uint64_t, std::weak_ptr<Stream>> streams;
    std::set<uint64_t> on_change; // stream keys with ON_CHANGE entries
    std::map<std::pair<std::string, std::string>, int> watched; // ON_CHANGE entries by origin and path text
    std::map<std::string, int> per_user;
    uint64_t next_key = 1;
    uint64_t next_dyn_id = 1;
    std::set<uint64_t> persistent; // stream keys of persistent subscriptions
    LiveStreams live;             // their native operational entries
    // the last aligned sample of each path, encoding and interval: the other streams due
    // at the same time send the same message
    struct SharedSample {
        std::mutex mutex; // held while the first stream due reads it
        std::atomic<int64_t> due{0};
        std::shared_ptr<const Resp> resp; // null: the path had nothing
    };
    std::mutex samples_mutex; // the table
    std::map<std::tuple<std::string, int, uint64_t>, std::shared_ptr<SharedSample>> shared_samples;
    int64_t shared_swept = 0;
    // the interfaces' flaps, while ON_CHANGE streams are open: a timer at the next one
    bool flap_armed = false;
    int64_t flap_after = 0; // CLOCK_REALTIME: the flaps up to here are sent (0: from now on)
    std::atomic<size_t> queued{0}; // bytes waiting for all streams (closed ones not counted)
    std::mutex budget_mutex;       // one closing round at a time
    // the workers read the data through a gate of two lanes, one for heavy streams and
    // one for light ones, each lane one read at a time, the least rank first; a heavy
    // read starts only while no light one waits or runs (the core translates one read
    // at a time: a light read then waits for one heavy read at most). A commit (which
    // waits for no reader) gets its turn between reads; the encoding and the writes run
    // side by side.
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool lane_busy[2] = {false, false};                       // light, heavy
    std::set<std::pair<uint64_t, uint64_t>> lane_waiting[2]; // rank, order
    uint64_t gate_seq = 0;

    void commit(const CommitEvent &ev);
    void changed(std::set<std::string> keys, int64_t time_ns);
    void arm_flaps();
    void flaps_due();
    void start_stream(const std::shared_ptr<Stream> &s);
    grpc::Status open_persistent(const std::shared_ptr<Stream> &s, const std::string &name, ::gnmi::Encoding enc);
    void replan(const std::set<std::string> &keys);
    void replan_stream(const std::shared_ptr<Stream> &s, const grpc::Status &st, const PersistentConfig &c);
    grpc::Status shared_sample(Stream &s, Entry &e, std::shared_ptr<const Resp> *out);
    template <typename F> void want(const std::shared_ptr<Stream> &s, F &&set);
    void post_turn(const std::shared_ptr<Stream> &s);
    void turn(const std::shared_ptr<Stream> &s);
    void step(const std::shared_ptr<Stream> &s);
    grpc::Status entry_step(Stream &s, Entry &e, size_t *reads);
    grpc::Status change_entry(Stream &s, Entry &e, size_t *reads);
    void complete(const std::shared_ptr<Stream> &s);
    void schedule(const std::shared_ptr<Stream> &s);
    void enforce_budget();
    void read(Stream &s, const ResolvedPath &p, Snapshot *snap, int64_t at_ns = 0);
    void closed(Stream &s);
    DynamicSubscription dynamic_entry(const Stream &s, uint64_t id);
};

// The stream gets more to do (set under its work lock), and a turn if it has none coming.
template <typename F> void Hub::Impl::want(const std::shared_ptr<Stream> &s, F &&set) {
    {
        std::lock_guard<std::mutex> g(s->work_mutex);
        set();
        if (s->scheduled) return;
        s->scheduled = true;
    }
    post_turn(s);
}

} // namespace octdev::gnmi

// The gRPC side of one Subscribe stream: its reactor, the bounded queue of responses
// and their writes, the finish (at once on an error, after the queue on OK), and the
// requests it reads (the subscription list, polls, a persistent subscription's name).
#include <deque>
#include <string>

#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_status.hpp"
#include "gnmi/gnmi_stream.hpp"

namespace octdev::gnmi {

namespace {

constexpr int kMaxPendingPolls = 16; // a client that polls faster than it is answered is closed

} // namespace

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
    // reactor's own lock is released. True: all streams together hold more than the budget.
    bool enqueue(std::shared_ptr<const Resp> r) {
        std::unique_lock<std::mutex> g(mutex_);
        if (finished_) return false;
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
            return false;
        }
        queued_bytes_ += bytes;
        bool over = (s_->hub->queued += bytes) > s_->hub->limits.queue_budget;
        queue_.push_back({std::move(r), bytes});
        if (writing_) return over;
        writing_ = true;
        start_write(g);
        return over;
    }
    void finish(const grpc::Status &s) {
        std::unique_lock<std::mutex> g(mutex_);
        bool now = finish_locked(s);
        g.unlock();
        if (now) Finish(final_);
        if (!s.ok()) release();
    }
    bool room() {
        std::lock_guard<std::mutex> g(mutex_);
        return has_room();
    }
    size_t queued_bytes() {
        std::lock_guard<std::mutex> g(mutex_);
        return finished_ && !pending_finish_ ? 0 : queued_bytes_;
    }

    void OnReadDone(bool ok) override {
        if (!ok) { // the client is done sending (or gone): a POLL or unsubscribed stream ends
            std::lock_guard<std::mutex> g(s_->mutex);
            if (!s_->subscribed || s_->plan.mode == ::gnmi::SubscriptionList::POLL) finish(grpc::Status::OK);
            return;
        }
        grpc::Status st = handle();
        Req().Swap(&req_); // a large subscription list's memory goes now, not at the next read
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
        uncount(queue_.front().second);
        queue_.pop_front();
        if (!ok) { // the client went away: nothing more can be written
            while (!queue_.empty()) {
                uncount(queue_.front().second);
                queue_.pop_front();
            }
            writing_ = false;
            bool now = finish_locked(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the stream broke"));
            g.unlock();
            if (now) Finish(final_);
            release();
            return;
        }
        bool wake = s_->parked && has_room();
        if (!queue_.empty() && !final_sent_) {
            start_write(g);
        } else {
            writing_ = false;
            bool fin = pending_finish_;
            pending_finish_ = false;
            final_sent_ = final_sent_ || fin;
            if (fin && starting_) { // the thread starting a write finishes once it has
                finish_deferred_ = true;
                fin = false;
            }
            g.unlock();
            if (fin) Finish(final_);
        }
        if (wake && s_->parked.exchange(false)) s_->hub->want(s_, [] {});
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
            s_->hub->dev.trim_soon(); // what the stream held goes back to the system
        }
        delete this;
    }

private:
    bool has_room() const { return queue_.size() < kPaceMessages && queued_bytes_ < kPaceBytes; }
    void uncount(size_t bytes) {
        queued_bytes_ -= bytes;
        if (!detached_) s_->hub->queued -= bytes;
    }
    // Finishes at once on an error (true: the caller calls Finish), dropping what waits
    // (an OK finish still waiting for its queue too); an OK status waits until the queue
    // is written.
    bool finish_locked(const grpc::Status &s) {
        if (finished_ && !(pending_finish_ && !s.ok())) return false;
        finished_ = true;
        final_ = s;
        if (s.ok() && writing_) {
            pending_finish_ = true;
            return false;
        }
        pending_finish_ = false;
        while (queue_.size() > (writing_ ? 1u : 0u)) { // the one in flight stays
            uncount(queue_.back().second);
            queue_.pop_back();
        }
        // the one in flight no longer counts in the budget: the stream is closed
        if (s_ && !detached_) s_->hub->queued -= queued_bytes_;
        detached_ = true;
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

    // Starts the write of the queue's front outside the lock (g held on entry, released on
    // return). A Finish asked for meanwhile (another thread's cancel or error) waits until
    // StartWrite is called: gRPC takes no write after the Finish.
    void start_write(std::unique_lock<std::mutex> &g) {
        const Resp *front = queue_.front().first.get();
        ++starting_;
        g.unlock();
        int64_t t0 = cpu_ns();
        StartWrite(front);
        t_write_ns += cpu_ns() - t0;
        g.lock();
        bool finish = --starting_ == 0 && finish_deferred_;
        if (finish) finish_deferred_ = false;
        g.unlock();
        if (finish) Finish(final_);
    }

    std::shared_ptr<Stream> s_;
    Req req_;
    std::mutex mutex_;
    std::deque<std::pair<std::shared_ptr<const Resp>, size_t>> queue_; // a message may go to many streams
    size_t queued_bytes_ = 0;
    bool writing_ = false, finished_ = false, pending_finish_ = false, final_sent_ = false;
    bool detached_ = false; // its bytes are out of the hub's count
    int starting_ = 0;             // threads between deciding on a write and StartWrite
    bool finish_deferred_ = false; // a Finish for the last of them to call
    grpc::Status final_;
};

void Stream::push(std::shared_ptr<const Resp> r) {
    bool over = false;
    {
        std::lock_guard<std::mutex> g(out_mutex);
        if (reactor) over = reactor->enqueue(std::move(r));
    }
    if (over) hub->enforce_budget();
}

void Stream::finish(const grpc::Status &s) {
    std::lock_guard<std::mutex> g(out_mutex);
    if (reactor) reactor->finish(clipped(s));
}

bool Stream::room() {
    std::lock_guard<std::mutex> g(out_mutex);
    return !reactor || reactor->room();
}

size_t Stream::queued_bytes() {
    std::lock_guard<std::mutex> g(out_mutex);
    return reactor ? reactor->queued_bytes() : 0;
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
        g.unlock();
        hub->want(s_, [this] { ++s_->want_polls; });
        return grpc::Status::OK;
    }
    if (!req_.has_subscribe()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "an empty SubscribeRequest");
    if (s_->subscribed)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a second subscription list on one stream");
    size_t paths = size_t(req_.subscribe().subscription_size());
    if (paths > hub->limits.max_paths)
        return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                            "a subscription list of " + std::to_string(paths) + " paths: more than " +
                                std::to_string(hub->limits.max_paths) + " (--gnmi-max-paths)");
    if (grpc::Status st = plan_subscription(hub->dev.ctx(), req_.subscribe(), &s_->plan); !st.ok()) return st;
    s_->subscribed = true;
    g.unlock();
    switch (s_->plan.mode) {
    case ::gnmi::SubscriptionList::ONCE: hub->want(s_, [this] { s_->want_once = true; }); break;
    case ::gnmi::SubscriptionList::POLL: hub->want(s_, [this] { s_->want_polls = 1; }); break;
    default: hub->start_stream(s_); break;
    }
    return grpc::Status::OK;
}

grpc::ServerBidiReactor<Req, Resp> *new_reactor(std::shared_ptr<Stream> s) { return new Reactor(std::move(s)); }

grpc::ServerBidiReactor<Req, Resp> *new_refusal(const grpc::Status &s) { return new Reactor(s); }

} // namespace octdev::gnmi

// The threads of the gNMI front end. A Worker runs jobs in the order posted, and jobs
// due at a time (CLOCK_MONOTONIC ns). A FairPool's threads run the job of least rank
// first (its owner's recent work, see Hub: an owner that used little goes before one
// that used much), equal ranks in the order posted. Jobs left at the stop are dropped
// undone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace octdev::gnmi {

// The monotonic clock does not jump when the wall clock is set, so due times keep their distance.
inline int64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() { stop(); }
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> g(mutex_);
        if (stop_) return;
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    void at(int64_t due, std::function<void()> job) {
        std::lock_guard<std::mutex> g(mutex_);
        if (stop_) return;
        // A multimap keeps jobs with the same due time in the order they were added.
        timed_.emplace(due, std::move(job));
        cv_.notify_one();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
            cv_.notify_one();
        }
        // The join waits for a job already running, so stop() must not be called from a job. After
        // the first stop the thread is no longer joinable, which lets the destructor call stop()
        // again.
        if (thread_.joinable()) thread_.join();
        // jobs left undone hold references (to the hub among others): dropped here
        std::deque<std::function<void()>> jobs;
        std::multimap<int64_t, std::function<void()>> timed;
        {
            std::lock_guard<std::mutex> g(mutex_);
            jobs.swap(jobs_);
            timed.swap(timed_);
        }
    }

private:
    void run() {
        std::unique_lock<std::mutex> g(mutex_);
        while (!stop_) {
            std::function<void()> job;
            // Posted jobs go first: a timed job that is due waits until jobs_ is empty.
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (!timed_.empty() && timed_.begin()->first <= mono_ns()) {
                job = std::move(timed_.begin()->second);
                timed_.erase(timed_.begin());
            } else if (!timed_.empty()) {
                // The wait can end early, on a notify or spuriously, so the loop looks again at
                // everything; that is how a newly added job with an earlier due time shortens the
                // wait.
                cv_.wait_for(g, std::chrono::nanoseconds(timed_.begin()->first - mono_ns()));
                continue;
            } else {
                cv_.wait(g);
                continue;
            }
            // The job runs without the lock, so it can itself call post() or at().
            g.unlock();
            job();
            g.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::multimap<int64_t, std::function<void()>> timed_;
    bool stop_ = false;
    // Declared last on purpose: the thread starts run() at once, and the members above must
    // already be constructed by then.
    std::thread thread_;
};

class FairPool {
public:
    explicit FairPool(size_t threads) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~FairPool() { stop(); }
    void post(uint64_t rank, std::function<void()> job) {
        std::lock_guard<std::mutex> g(mutex_);
        if (stop_) return;
        jobs_.emplace(std::make_pair(rank, seq_++), std::move(job));
        cv_.notify_one();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
            cv_.notify_all();
        }
        for (auto &t : threads_)
            if (t.joinable()) t.join();
        std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> jobs;
        std::lock_guard<std::mutex> g(mutex_);
        jobs.swap(jobs_);
    }

private:
    void run() {
        std::unique_lock<std::mutex> g(mutex_);
        while (!stop_) {
            if (jobs_.empty()) {
                cv_.wait(g);
                continue;
            }
            auto first = jobs_.begin();
            std::function<void()> job = std::move(first->second);
            jobs_.erase(first);
            g.unlock();
            job();
            job = nullptr; // what it holds goes outside the lock
            g.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> jobs_; // by rank, then order posted
    uint64_t seq_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace octdev::gnmi

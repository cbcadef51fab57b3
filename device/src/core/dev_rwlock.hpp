// The data lock of the device: a reader/writer lock that readers cannot use to starve a
// writer, nor writers to starve readers.
//
// A writer that arrives waits for the readers already inside; readers that come after it
// wait behind it. When a writer leaves, every reader waiting at that moment is let in at
// once, ahead of the next writer, so a reader waits for at most the writer inside and
// those queued before it. Writers go in the order they came. The lock is not reentrant: a
// thread holding it shared must not take it again (with a writer waiting, that would wait
// forever).
//
// It meets the SharedMutex requirements, for std::unique_lock and std::shared_lock.
//
// TurnLock: a mutex whose holders go in the order they came (Lockable without try_lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace octdev {

class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock &) = delete;
    RwLock &operator=(const RwLock &) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    // Fails while a writer is inside or waiting.
    bool try_lock_shared();
    void unlock_shared();

    // Writers inside or waiting, for tests.
    unsigned writers() const;

private:
    mutable std::mutex m_;
    std::condition_variable readers_cv_, writers_cv_;
    unsigned readers_ = 0;         // readers inside
    unsigned readers_waiting_ = 0; // readers waiting for the writer inside or waiting to leave
    bool writer_ = false;          // a writer inside
    uint64_t next_ticket_ = 0;     // writers' order of arrival
    uint64_t serving_ = 0;         // the ticket of the next writer to go in
    uint64_t releases_ = 0;        // writers gone: a waiting reader goes in when this changes
};

class TurnLock {
public:
    TurnLock() = default;
    TurnLock(const TurnLock &) = delete;
    TurnLock &operator=(const TurnLock &) = delete;

    void lock();
    void unlock();

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t next_ = 0;    // the next ticket handed out
    uint64_t serving_ = 0; // the ticket that holds the lock, or goes in next
};

} // namespace octdev

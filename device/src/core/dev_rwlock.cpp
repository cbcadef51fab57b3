// The data lock: writers in order of arrival, readers let in by batches between them; the
// turn lock.
#include "core/dev_rwlock.hpp"

namespace octdev {

void RwLock::lock() {
    std::unique_lock<std::mutex> g(m_);
    const uint64_t ticket = next_ticket_++;
    writers_cv_.wait(g, [&] { return ticket == serving_ && !writer_ && readers_ == 0; });
    writer_ = true;
}

bool RwLock::try_lock() {
    std::lock_guard<std::mutex> g(m_);
    if (next_ticket_ != serving_ || readers_) return false;
    ++next_ticket_;
    writer_ = true;
    return true;
}

void RwLock::unlock() {
    {
        std::lock_guard<std::mutex> g(m_);
        writer_ = false;
        ++serving_;
        ++releases_;
        // the readers that waited go in now, before the next writer
        readers_ += readers_waiting_;
        readers_waiting_ = 0;
    }
    readers_cv_.notify_all();
    writers_cv_.notify_all();
}

void RwLock::lock_shared() {
    std::unique_lock<std::mutex> g(m_);
    if (next_ticket_ == serving_) {
        ++readers_;
        return;
    }
    // a writer is inside or waiting: in with the batch its leaving lets in (counted there)
    ++readers_waiting_;
    const uint64_t seen = releases_;
    readers_cv_.wait(g, [&] { return releases_ != seen; });
}

bool RwLock::try_lock_shared() {
    std::lock_guard<std::mutex> g(m_);
    if (next_ticket_ != serving_) return false;
    ++readers_;
    return true;
}

void RwLock::unlock_shared() {
    bool wake;
    {
        std::lock_guard<std::mutex> g(m_);
        wake = --readers_ == 0 && next_ticket_ != serving_;
    }
    if (wake) writers_cv_.notify_all();
}

unsigned RwLock::writers() const {
    std::lock_guard<std::mutex> g(m_);
    return unsigned(next_ticket_ - serving_);
}

void TurnLock::lock() {
    std::unique_lock<std::mutex> g(m_);
    const uint64_t ticket = next_++;
    cv_.wait(g, [&] { return ticket == serving_; });
}

void TurnLock::unlock() {
    {
        std::lock_guard<std::mutex> g(m_);
        ++serving_;
    }
    cv_.notify_all();
}

} // namespace octdev

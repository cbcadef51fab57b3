// The data lock: a writer gets in while readers keep coming, readers that come after a
// waiting writer wait behind it, and neither side starves the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/dev_rwlock.hpp"

using octdev::RwLock;
using namespace std::chrono_literals;

namespace {

// Waits (bounded, generously) until pred holds.
template <class Pred> bool eventually(Pred pred) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms))
        if (pred()) return true;
    return pred();
}

TEST(RwLock, AWaitingWriterHoldsBackNewReadersAndGetsInWhenTheOnesInsideLeave) {
    RwLock l;
    l.lock_shared(); // a reader inside
    std::promise<void> writer_in, writer_may_leave;
    std::thread w([&] {
        l.lock();
        writer_in.set_value();
        writer_may_leave.get_future().wait();
        l.unlock();
    });
    ASSERT_TRUE(eventually([&] { return l.writers() == 1; }));
    // a reader coming now waits behind the writer, also while the first one is still inside
    EXPECT_FALSE(l.try_lock_shared());
    std::atomic<bool> late_in{false};
    std::thread late([&] {
        l.lock_shared();
        late_in = true;
        l.unlock_shared();
    });
    l.unlock_shared();
    ASSERT_EQ(writer_in.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(late_in); // the writer is inside
    EXPECT_FALSE(l.try_lock_shared());
    writer_may_leave.set_value();
    w.join();
    late.join();
    EXPECT_TRUE(late_in);
    EXPECT_TRUE(l.try_lock_shared());
    EXPECT_FALSE(l.try_lock());
    l.unlock_shared();
    EXPECT_TRUE(l.try_lock());
    l.unlock();
}

// Eight readers that always overlap (each takes the lock again at once) and two writers:
// every writer's turn comes, and the readers still get through between the writers.
TEST(RwLock, NeitherLoopingReadersNorLoopingWritersStarveTheOtherSide) {
    RwLock l;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    long shared_value = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                l.lock_shared();
                volatile long seen = shared_value;
                (void)seen;
                std::this_thread::yield();
                l.unlock_shared();
                ++reads;
            }
        });
    ASSERT_TRUE(eventually([&] { return reads > 100; }));
    const int writes_each = 200;
    auto writer = [&] {
        for (int i = 0; i < writes_each; ++i) {
            l.lock();
            ++shared_value;
            l.unlock();
        }
    };
    auto w1 = std::async(std::launch::async, writer), w2 = std::async(std::launch::async, writer);
    bool writers_done = w1.wait_for(60s) == std::future_status::ready && w2.wait_for(60s) == std::future_status::ready;
    stop = true;
    for (auto &t : readers) t.join();
    ASSERT_TRUE(writers_done);
    EXPECT_EQ(shared_value, 2 * writes_each);
    // writers that never pause still let readers in between them
    reads = 0;
    stop = false;
    std::atomic<bool> writers_stop{false};
    auto busy = [&] {
        while (!writers_stop) {
            l.lock();
            ++shared_value;
            l.unlock();
        }
    };
    std::thread b1(busy), b2(busy);
    std::thread r([&] {
        for (int i = 0; i < 200; ++i) {
            l.lock_shared();
            l.unlock_shared();
            ++reads;
        }
    });
    bool readers_done = eventually([&] { return reads == 200; });
    writers_stop = true;
    b1.join();
    b2.join();
    r.join();
    EXPECT_TRUE(readers_done);
}

} // namespace

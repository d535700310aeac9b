/*
 * Checks that a mutex knows which thread holds it, works with the standard lock types and keeps
 * other threads out, both directly and through a guarded value. Where OV_DEBUG_LOCKS is defined,
 * death tests also require a second lock by the holder to abort with a message.
 */
#include "common/checked_mutex.h"
#include "common/guarded.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace ov {
namespace {

TEST(CheckedMutex, WorksWithStandardLockTypes) {
    CheckedMutex m;
    {
        std::lock_guard g(m);
        EXPECT_TRUE(m.held_by_this_thread());
    }
    EXPECT_FALSE(m.held_by_this_thread());
    std::unique_lock u(m, std::try_to_lock);
    EXPECT_TRUE(u.owns_lock());
    // Another thread cannot take it while it is held, and is not mistaken for the holder.
    bool other_got_it = true;
    // The result starts as true, so only a refused try_lock in the other thread can make it false.
    // join() comes before the read.
    std::thread([&] { other_got_it = m.try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
}

TEST(CheckedMutex, ExcludesOtherThreads) {
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The temporary from lock() lives to the end of the statement, so the whole increment
            // is guarded. A lost update would leave less than 4 × 10000.
            for (int i = 0; i < 10000; ++i) ++*counter.lock();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(*counter.lock(), 40000);
}

#ifdef OV_DEBUG_LOCKS
TEST(CheckedMutexDeathTest, LockingTwiceOnOneThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CheckedMutex m;
    EXPECT_DEATH(
        {
            std::lock_guard outer(m);
            std::lock_guard inner(m);
        },
        "lock taken again by the thread that holds it");
    // try_lock by the holder is the same mistake.
    EXPECT_DEATH(
        {
            std::lock_guard outer(m);
            (void)m.try_lock();
        },
        "lock taken again");
}

TEST(CheckedMutexDeathTest, GuardedValueLockedTwiceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Guarded<int> value(1);
    EXPECT_DEATH(
        {
            auto first = value.lock();
            auto second = value.lock();
        },
        "lock taken again");
}
#endif

}  // namespace
}  // namespace ov

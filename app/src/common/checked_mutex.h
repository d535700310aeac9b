#pragma once
// A mutex that is not re-entrant and says so. Code here relies on rules such as "never call
// load_settings while holding the database lock"; with OV_DEBUG_LOCKS defined (debug and test
// builds) breaking such a rule aborts with a message instead of deadlocking.

#include <atomic>
#include <mutex>
#include <thread>

namespace ov {

class CheckedMutex {
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // True when the calling thread holds the lock (always false without OV_DEBUG_LOCKS).
    bool held_by_this_thread() const;

private:
    std::mutex mutex_;
#ifdef OV_DEBUG_LOCKS
    std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace ov

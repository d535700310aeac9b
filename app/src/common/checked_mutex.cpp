/*
 * Wraps a std::mutex and, when OV_DEBUG_LOCKS is defined, records the id of the holding thread
 * beside it. Locking again from the holder, or unlocking from another thread, then prints a
 * message and aborts. Without the define the calls go straight to the mutex.
 */
#include "common/checked_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace ov {

#ifdef OV_DEBUG_LOCKS
namespace {
[[noreturn]] void lock_misuse(const char* what) {
    std::fprintf(stderr, "CheckedMutex: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace

void CheckedMutex::lock() {
    // Relaxed order is enough: a thread finds its own id here only if it stored it itself, and the
    // mutex orders the protected data.
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        lock_misuse("lock taken again by the thread that holds it");
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool CheckedMutex::try_lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        lock_misuse("lock taken again by the thread that holds it");
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void CheckedMutex::unlock() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        lock_misuse("unlocked by a thread that does not hold it");
    // Cleared while the mutex is still held; after the unlock it could wipe out the id of the next
    // holder.
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

bool CheckedMutex::held_by_this_thread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
#else
void CheckedMutex::lock() { mutex_.lock(); }
bool CheckedMutex::try_lock() { return mutex_.try_lock(); }
void CheckedMutex::unlock() { mutex_.unlock(); }
bool CheckedMutex::held_by_this_thread() const { return false; }
#endif

}  // namespace ov

#pragma once
// A value that can only be reached while its CheckedMutex is held:
//   auto db = state.db.lock();   // holds the lock until `db` goes out of scope
//   db->prepare(...);

#include <mutex>
#include <utility>

#include "common/checked_mutex.h"

namespace ov {

template <class T>
class Guarded {
public:
    class Lock {
    public:
        explicit Lock(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        T& get() const { return *value_; }

    private:
        std::unique_lock<CheckedMutex> lock_;
        T* value_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Lock lock() { return Lock(*this); }
    CheckedMutex& mutex() { return mutex_; }

private:
    CheckedMutex mutex_;
    T value_;
};

}  // namespace ov

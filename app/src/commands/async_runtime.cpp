/*
 * Runs queued tasks in order of arrival on detached worker threads, which are started on demand
 * and then wait for more work. One mutex guards the queue and both counters: spawn decides under
 * it whether to wake a worker or start another, and worker_loop gives it up while a task runs.
 */
#include "commands/async_runtime.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

namespace ov::commands {

TaskPool::TaskPool(std::string thread_name, std::size_t max_threads)
    : name_(std::move(thread_name)), max_threads_(max_threads) {}

bool TaskPool::spawn(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(fn));
    // The queue already holds fn here. With one idle worker and two queued tasks a new thread
    // starts, because a woken worker still counts as idle until it has the lock back.
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        cv_.notify_one();
        return true;
    }
    ++threads_;
    lock.unlock();
    try {
        std::thread([this] { worker_loop(); }).detach();
    } catch (const std::system_error&) {
        lock.lock();
        --threads_;
        if (threads_ == 0) {  // nobody will ever run it
            queue_.pop_back();
            return false;
        }
        // Other workers exist, so fn stays queued for one of them and still counts as accepted.
        cv_.notify_one();
    }
    return true;
}

void TaskPool::worker_loop() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            fn();
        } catch (...) {
            // A task reports its own failures through its reply; nothing escapes into the pool.
        }
        lock.lock();
    }
}

TaskPool& async_pool() {
    static auto* pool = new TaskPool("async", 32);  // never destroyed: workers outlive main
    return *pool;
}

TaskPool& blocking_pool() {
    static auto* pool = new TaskPool("blocking", 64);
    return *pool;
}

}  // namespace ov::commands

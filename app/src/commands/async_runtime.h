#pragma once
// The async runtime for slow commands: detached tasks on a pool of worker threads that grows when
// every worker is busy (so one long download never starves another command), and a blocking pool
// for the blocking parts of those tasks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace ov::commands {

class TaskPool {
public:
    TaskPool(std::string thread_name, std::size_t max_threads);
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Workers are detached and live as long as the process (the pools are process-wide).
    ~TaskPool() = default;

    // Queues fn; returns false when no thread can run it (the pool is full and cannot grow and no
    // worker could be started at all).
    bool spawn(std::function<void()> fn);

private:
    void worker_loop();

    std::string name_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// The process-wide pools.
TaskPool& async_pool();
TaskPool& blocking_pool();

// Runs fn on the blocking pool and returns its result's future. A failure to run it, or an
// exception inside it, surfaces as an exception from the future's get().
template <class F>
auto run_blocking(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    if (!blocking_pool().spawn([task] { (*task)(); })) {
        std::promise<R> p;
        p.set_exception(std::make_exception_ptr(std::runtime_error("could not start a blocking task")));
        return p.get_future();
    }
    return fut;
}

}  // namespace ov::commands

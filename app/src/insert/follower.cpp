// The foreground follower and the last real target window.

#include "insert/follower.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "applog/log.h"
#include "common/thread_name.h"
#include "platform/insertion/insertion.h"

namespace ov::insert {
namespace {

std::atomic<WindowId> g_last_target{0};

// The follower thread with the watch it waits on. A joinable `thread` counts as running, and
// `watch` is set whenever the thread is. Start and stop change both under `mutex`.
struct Follower {
    std::mutex mutex;
    std::unique_ptr<platform::insertion::ForegroundWatch> watch;
    std::thread thread;

    // A program that ends without stopping the follower must not end in std::terminate.
    ~Follower() {
        if (!thread.joinable()) return;
        watch->stop();
        thread.join();
    }
};

Follower& follower() {
    static Follower f;
    return f;
}

}  // namespace

WindowId last_target_window() { return g_last_target.load(); }

void reset_last_target_window() { g_last_target.store(0); }

void remember_target_window(platform::insertion::Desktop& desktop, WindowId window, std::uint32_t own_process_id) {
    if (window == 0) return;
    auto info = desktop.describe(window, false);
    if (!info) return;
    // A process id of 0 turns this check off, so no window is taken for the program's own.
    if (own_process_id != 0 && info->process_id == own_process_id) return;
    if (info->shell_surface || is_shell_window_class(info->window_class)) return;
    g_last_target.store(window);
}

void start_foreground_follower(platform::insertion::Desktop& desktop, std::uint32_t own_process_id) {
    auto& f = follower();
    std::lock_guard<std::mutex> guard(f.mutex);
    if (f.thread.joinable()) return;
    remember_target_window(desktop, desktop.active_window(), own_process_id);
    auto watch = desktop.watch_foreground();
    if (!watch) {
        applog::log_line("insert: can't follow the foreground window");
        return;
    }
    // The thread gets a raw pointer because `watch` moves into `f` only once the thread exists. If
    // the spawn throws, the local owner frees the watch and `f` stays as it was. `desktop` is
    // captured by reference and must outlive the thread.
    auto* source = watch.get();
    try {
        f.thread = spawn_named("foreground", [&desktop, source, own_process_id] {
            while (auto window = source->wait_change()) remember_target_window(desktop, *window, own_process_id);
        });
    } catch (const std::system_error& e) {
        applog::log_line(std::string("insert: can't follow the foreground window: ") + e.what());
        return;
    }
    f.watch = std::move(watch);
}

void stop_foreground_follower() {
    auto& f = follower();
    std::lock_guard<std::mutex> guard(f.mutex);
    if (!f.thread.joinable()) return;
    // The order matters: the loop ends only when `wait_change` returns nothing, so the watch is
    // stopped before the join, and it is destroyed only when the thread can no longer use it.
    // Holding `mutex` across the join can't deadlock, since the thread's loop never takes it.
    f.watch->stop();
    f.thread.join();
    f.watch.reset();
}

}  // namespace ov::insert

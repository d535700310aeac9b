/*
 * Brings fatal errors and std::terminate together in report_and_abort, which passes one
 * description of the failure to the current hook and then aborts. The hook and the two flags are
 * atomics, so threads can fail or install hooks at the same time without a lock.
 */
#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/thread_name.h"

namespace ov {

namespace {
std::atomic<FatalHook> g_hook{&default_fatal_report};
std::atomic<bool> g_reporting{false};
std::atomic<bool> g_terminate_installed{false};

void report_and_abort(std::string_view message, std::string_view file, unsigned line) {
    // A second abort while the first is being reported (or from inside a hook) must not loop.
    if (g_reporting.exchange(true)) std::abort();
    const std::string name = thread_name();
    // FatalInfo holds views, and the thread name lives in the local string above, so a hook must
    // copy what it wants to keep.
    FatalInfo info{name, message, file, line};
    if (FatalHook hook = g_hook.load()) hook(info);
    std::abort();
}

[[noreturn]] void on_terminate() {
    std::string message;
    if (auto ex = std::current_exception()) {
        try {
            // Rethrowing is how the type of the exception is found, so that what() can be read.
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown exception";
        }
    } else {
        message = "terminate called";
    }
    report_and_abort(message, "?", 0);
    std::abort();
}
}  // namespace

// A null hook puts the standard report back. The exchange returns the earlier hook in the same
// step, so a caller can chain to it.
FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook ? hook : &default_fatal_report); }

void default_fatal_report(const FatalInfo& info) {
    const std::string text = "thread '" + std::string(info.thread) + "' panicked at " + std::string(info.file) + ":" +
                             std::to_string(info.line) + ":\n" + std::string(info.message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void fatal_error(std::string_view message, SourceLocation where) {
    report_and_abort(message, where.file_name(), where.line());
    std::abort();
}

void install_terminate_handler() {
    if (!g_terminate_installed.exchange(true)) std::set_terminate(&on_terminate);
}

}  // namespace ov

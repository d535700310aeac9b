/*
 * Keeps a thread's full name in thread-local storage, hands the system a shortened copy, and
 * starts threads whose bodies run under run_guarded. spawn_named sets the name inside the new
 * thread before the body runs, so a fatal report from that body can carry it.
 */
#include "common/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>

#include "common/fatal.h"

namespace ov {

namespace {
thread_local std::string t_name;
thread_local bool t_named = false;

// The system keeps 15 bytes; cut at a character boundary so the name stays valid UTF-8.
std::string system_name(const std::string& name) {
    if (name.size() <= 15) return name;
    // Byte n is the first one cut off. While it is a continuation byte the cut moves back, so a
    // two-byte character at bytes 14 and 15 is dropped whole and 14 bytes remain.
    std::size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

// On Linux the main thread's id equals the process id.
bool is_main_thread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }
}  // namespace

void set_thread_name(std::string name) {
    ::pthread_setname_np(::pthread_self(), system_name(name).c_str());
    t_name = std::move(name);
    t_named = true;
}

std::string thread_name() {
    if (t_named) return t_name;
    return is_main_thread() ? "main" : "?";
}

void run_guarded(const std::function<void()>& body, SourceLocation where) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        fatal_error(e.what(), where);
    } catch (...) {
        fatal_error("unknown exception", where);
    }
}

std::thread spawn_named(std::string name, std::function<void()> body, SourceLocation where) {
    return std::thread([name = std::move(name), body = std::move(body), where]() mutable {
        set_thread_name(std::move(name));
        run_guarded(body, where);
    });
}

std::thread spawn_thread(std::function<void()> body, SourceLocation where) {
    return std::thread([body = std::move(body), where] { run_guarded(body, where); });
}

}  // namespace ov

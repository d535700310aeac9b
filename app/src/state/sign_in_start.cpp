/*
 * Keeps one process-wide SignInStart behind a mutex and forwards the settings' calls to it.
 */
#include "state/sign_in_start.h"

#include <mutex>

namespace ov::state {

namespace {
std::mutex g_mutex;
std::shared_ptr<SignInStart> g_impl;

// Returns a copy, so enabled() and set() run without the mutex and a replacement meanwhile cannot
// destroy the object in use.
std::shared_ptr<SignInStart> current() {
    std::lock_guard lock(g_mutex);
    return g_impl;
}
}  // namespace

void install_sign_in_start(std::shared_ptr<SignInStart> impl) {
    std::lock_guard lock(g_mutex);
    g_impl = std::move(impl);
}

bool start_with_windows_enabled() {
    const auto impl = current();
    return impl ? impl->enabled() : false;
}

std::optional<std::string> set_start_with_windows(bool on) {
    const auto impl = current();
    if (!impl) return std::string("startup_failed: start at sign-in is not available");
    return impl->set(on);
}

}  // namespace ov::state

// The process's tray hooks, replaceable once the tray exists.

#include "dictation/tray_hooks.h"

#include <mutex>

namespace ov::dictation {
namespace {
std::mutex g_mutex;
std::shared_ptr<TrayHooks> g_hooks;
}  // namespace

void set_tray_hooks(std::shared_ptr<TrayHooks> hooks) {
    std::lock_guard lk(g_mutex);
    g_hooks = std::move(hooks);
}

std::shared_ptr<TrayHooks> tray_hooks() {
    std::lock_guard lk(g_mutex);
    if (!g_hooks) g_hooks = std::make_shared<TrayHooks>();
    return g_hooks;
}

}  // namespace ov::dictation

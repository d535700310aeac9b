// The process-wide typing notice slot.

#include "insert/typing_notice.h"

#include <memory>
#include <mutex>

namespace ov::insert {
namespace {

std::mutex g_source_mutex;
std::shared_ptr<const std::function<std::uint32_t(WindowId)>> g_source;

}  // namespace

TypingNotice& typing_notice() {
    static TypingNotice notice;
    return notice;
}

void set_window_process_source(std::function<std::uint32_t(WindowId)> source) {
    // An empty function is stored as a null pointer, which note_typing can test before calling.
    auto next = source ? std::make_shared<const std::function<std::uint32_t(WindowId)>>(std::move(source)) : nullptr;
    std::lock_guard<std::mutex> guard(g_source_mutex);
    g_source = std::move(next);
}

void note_typing(WindowId window, std::uint8_t kind) {
    std::shared_ptr<const std::function<std::uint32_t(WindowId)>> source;
    {
        std::lock_guard<std::mutex> guard(g_source_mutex);
        // Copying the pointer lets the source run outside the lock and keeps it alive if another
        // thread replaces it meanwhile.
        source = g_source;
    }
    // Process 0 makes names() decide by the window id alone.
    const std::uint32_t pid = window != 0 && source ? (*source)(window) : 0;
    typing_notice().store(window, pid, kind);
}

}  // namespace ov::insert

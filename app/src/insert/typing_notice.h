#pragma once
// The hook host's last typing notice: in which window the user last pressed a key, and whether it
// typed text. The hotkey-link thread stores each notice; every insertion reads it (to put a space
// between what the user typed and the dictated text) and rewrites it. The members are written and
// read whole without a lock; a notice arriving during an insertion may be overwritten.
//
// X11 hands a closed window's id to a window created later, often by another program, so a notice
// also names the process that owned the window: a window of the same id in another process is a
// new window, and what was typed in the old one does not count there.

#include <atomic>
#include <cstdint>
#include <functional>

#include "insert/target_window.h"

namespace ov::insert {

struct TypingNotice {
    std::atomic<WindowId> window{0};
    // The process owning `window` when the notice was taken; 0 when unknown (then the id alone
    // decides).
    std::atomic<std::uint32_t> process{0};
    // 1: the user typed a text key in `window` (or the last insertion there ended in a non-space);
    // 0: any other key (or the last insertion ended in white space).
    std::atomic<std::uint8_t> kind{0};

    // Whether the notice is about this very window (the same id in the same process).
    bool names(const TargetWindow& target) const {
        if (window.load() != target.window) return false;
        const std::uint32_t p = process.load();
        return p == 0 || target.process_id == 0 || p == target.process_id;
    }
    void store(WindowId w, std::uint32_t pid, std::uint8_t k) {
        window.store(w);
        process.store(pid);
        kind.store(k);
    }
};

// The process-wide slot. Any thread.
TypingNotice& typing_notice();

// Where note_typing learns which process owns a window (0: unknown); set once at start-up by the
// program's inserter. Without it notices carry no process.
void set_window_process_source(std::function<std::uint32_t(WindowId)> source);

// Stores one notice from the hook host, with the process that owns the window now. Any thread
// (the hotkey-link thread).
void note_typing(WindowId window, std::uint8_t kind);

}  // namespace ov::insert

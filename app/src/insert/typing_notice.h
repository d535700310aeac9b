#pragma once
// The hook host's last typing notice: in which window the user last pressed a key, and whether it
// typed text. The hotkey-link thread stores each notice; every insertion reads it (to put a space
// between what the user typed and the dictated text) and rewrites it. Both members are written
// and read whole without a lock; a notice arriving during an insertion may be overwritten.

#include <atomic>
#include <cstdint>

#include "insert/target_window.h"

namespace ov::insert {

struct TypingNotice {
    std::atomic<WindowId> window{0};
    // 1: the user typed a text key in `window` (or the last insertion there ended in a non-space);
    // 0: any other key (or the last insertion ended in white space).
    std::atomic<std::uint8_t> kind{0};
};

// The process-wide slot. Any thread.
TypingNotice& typing_notice();

// Stores one notice from the hook host. Any thread (the hotkey-link thread).
inline void note_typing(WindowId window, std::uint8_t kind) {
    typing_notice().window.store(window);
    typing_notice().kind.store(kind);
}

}  // namespace ov::insert

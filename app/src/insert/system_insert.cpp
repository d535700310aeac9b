// The program's inserter on the X11 desktop, and the follower on the same desktop.

#include "insert/system_insert.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "applog/log.h"
#include "insert/follower.h"
#include "insert/typing_notice.h"
#include "platform/insertion/insertion.h"

namespace ov::insert {
namespace {

namespace pi = platform::insertion;

// Stands in when there is no display: nothing is in front, nothing can be copied or pasted.
class NoDesktop final : public pi::Desktop {
public:
    bool available() override { return false; }
    // Inserter reads 0 as no target, so an insertion goes straight to the copy, which fails below
    // with "clipboard_busy".
    pi::WindowId active_window() override { return 0; }
    std::optional<pi::WindowInfo> describe(pi::WindowId, bool) override { return std::nullopt; }
    void activate(pi::WindowId) override {}
    std::unique_ptr<pi::ForegroundWatch> watch_foreground() override { return nullptr; }
    Result<pi::SavedSelection> save_selection(pi::Selection) override { return Error("clipboard_busy", "no display"); }
    void prefetch_selection(pi::Selection) override {}
    Result<std::uint64_t> own_text(pi::Selection, const std::string&) override {
        return Error("clipboard_busy", "no display");
    }
    Result<void> own_saved(pi::Selection, pi::SavedSelection) override { return Error("clipboard_busy", "no display"); }
    bool still_owner(pi::Selection, std::uint64_t) override { return false; }
    bool wait_fetched(pi::Selection, std::uint64_t, std::chrono::milliseconds, std::chrono::milliseconds) override {
        return false;
    }
    void hand_to_clipboard_manager() override {}
    // An empty list ends the inserter's held-key wait before its first sleep.
    std::vector<std::uint32_t> held_modifiers() override { return {}; }
    void release_keys(const std::vector<std::uint32_t>&, bool) override {}
    Result<void> send_paste(pi::PasteKeys) override { return Error("no_display"); }
    Result<void> type_text(const std::string&) override { return Error("no_display"); }
};

std::mutex g_source_mutex;
std::function<WindowId()> g_setup_source;

pi::Desktop& system_desktop() {
    static std::unique_ptr<pi::Desktop> desktop = [] {
        auto opened = pi::open_desktop();
        if (opened) return std::move(*opened);
        applog::log_line("insert: no desktop: " + opened.error().text());
        // Spelled as the base pointer because both returns of the lambda must deduce the same
        // type.
        return std::unique_ptr<pi::Desktop>(std::make_unique<NoDesktop>());
    }();
    return *desktop;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace

// May itself open the desktop, if nothing has used it yet.
bool system_insertion_available() { return system_desktop().available(); }

void set_setup_window_source(std::function<WindowId()> source) {
    std::lock_guard<std::mutex> guard(g_source_mutex);
    g_setup_source = std::move(source);
}

Inserter& system_inserter() {
    // The desktop is built as an argument, so it is complete before the inserter and is destroyed
    // after it; the inserter keeps only a reference to it.
    static Inserter inserter(system_desktop(), [] {
        InserterConfig config;
        config.own_process_id = own_pid();
        config.setup_window = [] {
            std::function<WindowId()> source;
            {
                std::lock_guard<std::mutex> guard(g_source_mutex);
                // Copied under the lock but called outside it, so a slow source does not hold up
                // set_setup_window_source, and a source that calls it does not deadlock.
                source = g_setup_source;
            }
            // With no source set this gives 0, which insert() does not match against a target.
            return source ? source() : WindowId{0};
        };
        return config;
    }());
    return inserter;
}

void start_system_follower() {
    // Typing notices name the window's process too: X11 gives a closed window's id to new windows.
    set_window_process_source([](WindowId window) -> std::uint32_t {
        auto info = system_desktop().describe(window, false);
        // A window that can no longer be described yields process id 0.
        return info ? info->process_id : 0;
    });
    start_foreground_follower(system_desktop(), own_pid());
}

void finish_system_insertion() {
    stop_foreground_follower();
    // Runs a pending restore before the hand-over, so the clipboard manager gets the user's saved
    // data instead of the pasted text when we still own the clipboard.
    system_inserter().finish_at_quit();
}

}  // namespace ov::insert

// The insertion facility on X11: windows, selections and keys, each on its own display.

#include <memory>

#include "platform/insertion/insertion.h"
#include "platform/insertion/x11_keys.h"
#include "platform/insertion/x11_selection.h"
#include "platform/insertion/x11_util.h"
#include "platform/insertion/x11_windows.h"

namespace ov::platform::insertion {
namespace {

// Joins three helpers for windows, selections and keys behind the one Desktop interface, and
// nearly every call goes straight to the helper that owns the matter. Pasting is the exception,
// since it touches both selections and keys. A paste runs own_text, send_paste, wait_fetched, then
// own_saved, with the generation from own_text tying the wait to that ownership.
class X11Desktop final : public Desktop {
public:
    X11Desktop(std::unique_ptr<X11Windows> windows, std::unique_ptr<X11Selections> selections,
               std::unique_ptr<X11Keys> keys)
        : windows_(std::move(windows)), selections_(std::move(selections)), keys_(std::move(keys)) {}

    bool available() override { return keys_->xtest_present() && selections_->xfixes_present(); }

    WindowId active_window() override { return windows_->active_window(); }
    std::optional<WindowInfo> describe(WindowId window, bool full) override { return windows_->describe(window, full); }
    void activate(WindowId window) override { windows_->activate(window); }
    std::unique_ptr<ForegroundWatch> watch_foreground() override { return windows_->watch_foreground(); }

    Result<SavedSelection> save_selection(Selection which) override { return selections_->save(which); }
    void prefetch_selection(Selection which) override { selections_->prefetch(which); }
    Result<std::uint64_t> own_text(Selection which, const std::string& text) override {
        return selections_->own_text(which, text);
    }
    // The saved data is moved along because it can be as large as the 64 MiB save cap. With
    // had_owner false its targets are ignored and the selection is given up.
    Result<void> own_saved(Selection which, SavedSelection saved) override {
        return selections_->own_saved(which, std::move(saved));
    }
    bool still_owner(Selection which, std::uint64_t generation) override {
        return selections_->still_owner(which, generation);
    }
    // With a bound of 2000 ms and a grace of 150 ms, a single small fetch at 300 ms gives true at
    // about 450 ms; another fetch at 400 ms moves that to 550 ms.
    bool wait_fetched(Selection which, std::uint64_t generation, std::chrono::milliseconds bound,
                      std::chrono::milliseconds grace) override {
        return selections_->wait_fetched(which, generation, bound, grace);
    }
    void hand_to_clipboard_manager() override { selections_->hand_to_clipboard_manager(); }

    std::vector<std::uint32_t> held_modifiers() override { return keys_->held_modifiers(); }
    void release_keys(const std::vector<std::uint32_t>& keys, bool dummy_first) override {
        keys_->release_keys(keys, dummy_first);
    }
    Result<void> send_paste(PasteKeys keys) override {
        // Must come before the keys go out: resetting the count afterwards could erase a quick
        // fetch, and wait_fetched would then sit out its whole bound.
        selections_->forget_fetches();  // only a fetch the paste asks for lets the restore go ahead
        return keys_->send_paste(keys);
    }
    Result<void> type_text(const std::string& text) override { return keys_->type_text(text); }

private:
    std::unique_ptr<X11Windows> windows_;
    std::unique_ptr<X11Selections> selections_;
    std::unique_ptr<X11Keys> keys_;
};

}  // namespace

Result<std::unique_ptr<Desktop>> open_desktop() {
    Display* wdpy = open_quiet_display();
    if (!wdpy) return Error("no_display", "the X display cannot be opened");
    auto windows = std::make_unique<X11Windows>(wdpy);
    Display* kdpy = open_quiet_display();
    if (!kdpy) return Error("no_display", "the X display cannot be opened");
    // Wrapped at once, so that the return below closes this display through the destructor when
    // the selections fail to open.
    auto keys = std::make_unique<X11Keys>(kdpy);
    // Opens two displays of its own, and is also null when its eventfd or owner thread cannot be
    // created.
    auto selections = X11Selections::open();
    if (!selections) return Error("no_display", "the X display cannot be opened");
    return std::unique_ptr<Desktop>(
        std::make_unique<X11Desktop>(std::move(windows), std::move(selections), std::move(keys)));
}

}  // namespace ov::platform::insertion

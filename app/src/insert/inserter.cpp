// Text insertion: the target checks, the held-key wait, the smart space, the paste through the
// clipboard with the user's clipboard put back afterwards, typing as the fallback, and paste-last's
// refocus.

#include "insert/inserter.h"

#include <thread>
#include <vector>

#include "applog/log.h"
#include "insert/restore.h"
#include "insert/text_prep.h"
#include "insert/typing_notice.h"
#include "platform/insertion/insertion.h"

namespace ov::insert {
namespace {

using platform::insertion::PasteKeys;
using platform::insertion::Selection;

constexpr std::chrono::milliseconds kPollMs{10};
constexpr std::uint32_t kLeftWin = 91;
constexpr std::uint32_t kRightWin = 92;

std::string key_list(const std::vector<std::uint32_t>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(keys[i]);
    }
    return out + "]";
}

}  // namespace

struct Inserter::Impl {
    platform::insertion::Desktop& desktop;
    InserterConfig config;
    std::shared_ptr<RestoreState> restore;

    Impl(platform::insertion::Desktop& d, InserterConfig c)
        : desktop(d),
          config(std::move(c)),
          restore(std::make_shared<RestoreState>(d, kRestoreBoundMs, kRestoreGraceMs)) {
        if (!config.sleep) config.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    }

    std::optional<TargetWindow> describe(WindowId window) {
        if (window == 0) return std::nullopt;
        auto info = desktop.describe(window, true);
        if (!info) return std::nullopt;
        TargetWindow t;
        t.exe_name = info->exe_name;
        t.app_name = info->app_name.empty() ? info->exe_name : info->app_name;
        t.window_class = info->window_class;
        t.window = info->window;
        t.process_id = info->process_id;
        t.shell_surface = info->shell_surface;
        if (own_window(t)) t.app_name = std::string(kOwnAppName);
        return t;
    }

    bool own_window(const TargetWindow& t) const {
        return config.own_process_id != 0 && t.process_id == config.own_process_id;
    }

    // Copies the text for a "not inserted" outcome; the text is meant to stay on the clipboard.
    InsertOutcome copy_with_reason(const std::string& text, std::string_view reason) {
        auto copied = copy(text);
        return InsertOutcome::not_inserted(copied ? reason : kClipboardBusy);
    }

    Result<void> copy(const std::string& text) {
        auto guard = restore->lock();
        auto owned = desktop.own_text(Selection::clipboard, text);
        if (!owned) return owned.error();
        // An earlier paste's restore must not take this text away again; what it holds of the
        // primary selection goes back now.
        auto rest = restore->take_rest();
        std::vector<RestoreState::Held> others;
        for (auto& h : rest) {
            if (h.which != Selection::clipboard) others.push_back(std::move(h));
        }
        restore->restore_now(others);
        return {};
    }

    void release_held_modifiers() {
        const auto start = config.now();
        auto held = desktop.held_modifiers();
        while (!held.empty()) {
            if (config.now() - start >= kHeldKeysWaitMs) {
                applog::log_line("insert: releasing held keys " + key_list(held));
                bool win = false;
                for (auto k : held) win = win || k == kLeftWin || k == kRightWin;
                desktop.release_keys(held, win);
                return;
            }
            config.sleep(kPollMs);
            const auto now_held = desktop.held_modifiers();
            std::vector<std::uint32_t> still;
            for (auto k : held) {
                for (auto n : now_held) {
                    if (n == k) {
                        still.push_back(k);
                        break;
                    }
                }
            }
            held = std::move(still);
        }
    }

    // Saves and takes the selections the paste needs; on success records the pending restore.
    // Answers the restore serial, or the reason the paste cannot go on (the user's data is back).
    Result<std::uint64_t> take_selections(const std::string& text, bool console) {
        std::vector<Selection> needed{Selection::clipboard};
        if (console) needed.push_back(Selection::primary);
        auto guard = restore->lock();
        std::vector<RestoreState::Held> held;
        // The user's data per selection; generation 0 for data saved just now, else the earlier
        // paste's ownership it was taken over from (still ours).
        std::vector<RestoreState::Held> saved;
        for (auto which : needed) {
            if (auto reused = restore->take_over(which)) {
                saved.push_back(std::move(*reused));
                continue;
            }
            auto fresh = desktop.save_selection(which);
            if (!fresh) {
                applog::log_line(std::string("insert: the ") +
                                 (which == Selection::clipboard ? "clipboard" : "primary selection") +
                                 " cannot be saved (" + fresh.error().detail + "), leaving it alone");
                // Nothing is taken: a selection that cannot be saved stays its owner's, and the paste
                // key would read that owner's data, not the text (a terminal's silent primary owner
                // too). What was taken over from a pending restore, and whatever else it holds,
                // keeps waiting for its own turn.
                std::vector<RestoreState::Held> taken_over;
                for (auto& h : saved) {
                    if (h.generation != 0) taken_over.push_back(std::move(h));
                }
                restore->give_back(std::move(taken_over));
                return Error(std::string(kClipboardBusy), fresh.error().detail);
            }
            saved.push_back({which, std::move(*fresh), 0});
        }
        for (std::size_t k = 0; k < saved.size(); ++k) {
            auto gen = desktop.own_text(saved[k].which, text);
            if (!gen) {
                // Undo what was taken so far and give back what earlier pastes still hold.
                std::vector<RestoreState::Held> back = std::move(held);
                for (std::size_t j = k; j < saved.size(); ++j) {
                    if (saved[j].generation != 0) back.push_back(std::move(saved[j]));
                }
                for (auto& r : restore->take_rest()) back.push_back(std::move(r));
                restore->restore_now(back);
                return Error(std::string(kClipboardBusy), gen.error().detail);
            }
            saved[k].generation = *gen;
            held.push_back(std::move(saved[k]));
        }
        bool primary_held = false;
        for (const auto& h : held) primary_held = primary_held || h.which == Selection::primary;
        auto rest = restore->take_rest();
        for (auto& r : rest) held.push_back(std::move(r));
        return restore->record(std::move(held), primary_held ? Selection::primary : Selection::clipboard);
    }

    // Puts the user's data back at once (the paste key could not be sent).
    void undo_paste(std::uint64_t serial) {
        auto guard = restore->lock();
        auto rest = restore->take_rest();
        restore->restore_now(rest);
        (void)serial;
    }

    // Whether the target is still the window in front (checked again right before any key goes out:
    // the held-key wait and the clipboard save take time, and the user may click elsewhere).
    bool still_in_front(const TargetWindow& target) {
        const WindowId front = desktop.active_window();
        return front != 0 && front == target.window;
    }

    void note_inserted(const TargetWindow& target, const std::string& prepared) {
        typing_notice().store(target.window, target.process_id, ends_with_whitespace(prepared) ? 0 : 1);
    }

    InsertResult type_instead(const std::string& text, const std::string& prepared, const TargetWindow& target,
                              const std::string& reason, bool clipboard_saved) {
        if (!still_in_front(target)) {
            applog::log_line("insert: another window came to the front, not typing");
            // Without a saved clipboard, copying the text would lose the user's data.
            if (!clipboard_saved) return {InsertOutcome::not_inserted(kClipboardBusy), {}};
            return {copy_with_reason(text, kFocusMoved), {}};
        }
        applog::log_line("insert: paste failed (" + reason + "), typing instead");
        auto typed = desktop.type_text(prepared);
        if (typed) {
            note_inserted(target, prepared);
            return {InsertOutcome::inserted_into(target.app_name), {}};
        }
        applog::log_line("insert: typing failed: " + typed.error().text());
        // The owner of the clipboard never answered: copying would lose the user's data.
        if (!clipboard_saved) return {InsertOutcome::not_inserted(kClipboardBusy), {}};
        return {copy_with_reason(prepared, kPasteFailed), {}};
    }

    InsertResult insert(const std::string& raw, const std::optional<TargetWindow>& target) {
        const std::string text = clean_text(raw);
        if (!target) return {copy_with_reason(text, kNoWindow), {}};
        if (target->window != 0 && target->window == config.setup_window()) {
            return {InsertOutcome::inserted_into_setup_window(), {}};
        }
        if (own_window(*target) || is_shell_window(*target)) return {copy_with_reason(text, kNoWindow), {}};
        if (!still_in_front(*target)) return {copy_with_reason(text, kFocusMoved), {}};

        release_held_modifiers();
        applog::log_line("insert: into " + target->app_name + " (" + target->exe_name + "), focus " +
                         target->focus_class + " in " + target->window_class);

        const bool console = is_console_target(*target);
        // In a terminal every CR and every LF is a space of its own (a CR LF pair gives two).
        std::string prepared = console ? clean_text(console_line_breaks_to_spaces(raw)) : text;
        const auto& notice = typing_notice();
        if (!console && notice.names(*target) && notice.kind.load() == 1 && !starts_with_whitespace(prepared)) {
            prepared.insert(0, 1, ' ');
        }

        auto serial = take_selections(prepared, console);
        if (!serial) return type_instead(text, prepared, *target, serial.error().code, false);
        if (!still_in_front(*target)) {
            // The focus moved while the keys were waited for or the clipboard was saved.
            applog::log_line("insert: another window came to the front before the paste key");
            return {copy_with_reason(text, kFocusMoved), {}};
        }
        auto pasted = desktop.send_paste(console ? PasteKeys::shift_insert : PasteKeys::ctrl_v);
        if (!pasted) {
            undo_paste(*serial);
            return type_instead(text, prepared, *target, pasted.error().text(), true);
        }
        note_inserted(*target, prepared);
        return {InsertOutcome::inserted_into(target->app_name), ClipboardRestore(restore, *serial)};
    }
};

Inserter::Inserter(platform::insertion::Desktop& desktop, InserterConfig config)
    : impl_(std::make_unique<Impl>(desktop, std::move(config))) {}

Inserter::~Inserter() = default;

std::optional<TargetWindow> Inserter::describe_foreground() {
    auto target = impl_->describe(impl_->desktop.active_window());
    if (target && !impl_->own_window(*target) && !is_shell_window(*target)) {
        // The paste usually follows: read the user's clipboard while the text is being made.
        impl_->desktop.prefetch_selection(Selection::clipboard);
        if (is_console_target(*target)) impl_->desktop.prefetch_selection(Selection::primary);
    }
    return target;
}

InsertResult Inserter::insert_text(const std::string& text, const std::optional<TargetWindow>& target) {
    return impl_->insert(text, target);
}

InsertResult Inserter::paste_into_remembered(const std::string& text, WindowId remembered) {
    auto& d = impl_->desktop;
    auto current = describe_foreground();
    const bool bring_back = !current || impl_->own_window(*current) || is_shell_window(*current);
    if (!bring_back) return insert_text(text, current);
    if (remembered == 0 || !d.describe(remembered, false)) return insert_text(text, current);

    d.activate(remembered);
    const auto start = impl_->config.now();
    auto in_front = [&] {
        if (d.active_window() != remembered) return false;
        auto info = d.describe(remembered, false);
        return info && !info->minimised;
    };
    while (!in_front() && impl_->config.now() - start < kRefocusWaitMs) {
        impl_->config.sleep(kPollMs);
    }
    impl_->config.sleep(kRefocusSettleMs);
    auto target = describe_foreground();
    if (!target || target->window != remembered) {
        // Never paste into whatever else came to the front.
        return {impl_->copy_with_reason(clean_text(text), kFocusMoved), {}};
    }
    return insert_text(text, target);
}

Result<void> Inserter::copy_to_clipboard(const std::string& text) { return impl_->copy(clean_text(text)); }

void Inserter::finish_at_quit() {
    impl_->restore->run_pending_now();
    impl_->desktop.hand_to_clipboard_manager();
}

}  // namespace ov::insert

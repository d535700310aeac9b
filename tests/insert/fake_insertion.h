#pragma once
// A recording stand-in for the insertion facility: scripted windows, selections with generations,
// held keys and failures on cue, and a log of every call that changes something, so the core's
// decisions run without a display.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/insertion/insertion.h"

namespace ov::test {

namespace pi = ov::platform::insertion;

class FakeDesktop final : public pi::Desktop {
public:
    // What another program holds in a selection; `ours` is the text or saved data we serve.
    struct SelectionState {
        bool owned_by_us = false;
        std::uint64_t generation = 0;
        pi::SavedSelection other;  // the other owner's data when !owned_by_us
        pi::SavedSelection ours;   // what we serve (text as one UTF8_STRING target, or saved data)
        bool save_fails = false;   // the owner never answers its target list
        bool own_fails = false;
    };

    std::map<pi::WindowId, pi::WindowInfo> windows;
    pi::WindowId front = 0;
    // Window that comes to the front when activated; 0: activation changes nothing.
    std::map<pi::WindowId, pi::WindowId> activation_result;
    std::map<pi::Selection, SelectionState> selections;
    std::vector<std::vector<std::uint32_t>> held_script;  // one answer per held_modifiers() call; last repeats
    bool paste_fails = false;
    bool type_fails = false;
    bool fetched = true;  // wait_fetched's answer
    bool has_watch = true;
    // Runs inside every save_selection, as the user would act while the owner is being read.
    std::function<void()> during_save;

    std::vector<std::string> calls;  // "paste ctrl_v", "type <text>", "own_text clipboard <text>", ...
    std::vector<std::string> typed;  // texts typed
    std::vector<std::uint32_t> released;
    bool released_with_dummy = false;
    int save_calls = 0;

    // Another program copies `text` now.
    void other_program_copies(pi::Selection which, const std::string& text) {
        auto& s = selections[which];
        s.owned_by_us = false;
        s.other = text_selection(text);
    }

    static pi::SavedSelection text_selection(const std::string& text) {
        pi::SavedSelection saved;
        saved.had_owner = true;
        saved.targets.push_back({"UTF8_STRING", "UTF8_STRING", 8, text});
        return saved;
    }

    // What a paste would read from the selection now.
    std::string visible_text(pi::Selection which) {
        auto& s = selections[which];
        const auto& sel = s.owned_by_us ? s.ours : s.other;
        for (const auto& t : sel.targets) {
            if (t.target == "UTF8_STRING") return t.data;
        }
        return {};
    }
    const pi::SavedSelection& visible(pi::Selection which) {
        auto& s = selections[which];
        return s.owned_by_us ? s.ours : s.other;
    }

    bool available() override { return true; }
    pi::WindowId active_window() override { return front; }
    std::optional<pi::WindowInfo> describe(pi::WindowId window, bool full) override {
        auto it = windows.find(window);
        if (it == windows.end()) return std::nullopt;
        auto info = it->second;
        if (!full) {
            info.exe_name.clear();
            info.app_name.clear();
        }
        return info;
    }
    void activate(pi::WindowId window) override {
        calls.push_back("activate " + std::to_string(window));
        auto it = activation_result.find(window);
        if (it != activation_result.end() && it->second != 0) front = it->second;
    }

    class Watch final : public pi::ForegroundWatch {
    public:
        std::optional<pi::WindowId> wait_change() override {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return stopped || !queue.empty(); });
            if (stopped) return std::nullopt;
            auto w = queue.front();
            queue.pop_front();
            ++taken;
            cv.notify_all();
            return w;
        }
        void stop() override {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
            cv.notify_all();
        }
        void push(pi::WindowId w) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(w);
            cv.notify_all();
        }
        // Waits until every pushed change was taken and handled up to the next wait.
        void drain() {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return queue.empty(); });
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<pi::WindowId> queue;
        bool stopped = false;
        int taken = 0;
    };
    Watch* last_watch = nullptr;
    std::unique_ptr<pi::ForegroundWatch> watch_foreground() override {
        if (!has_watch) return nullptr;
        auto w = std::make_unique<Watch>();
        last_watch = w.get();
        return w;
    }

    Result<pi::SavedSelection> save_selection(pi::Selection which) override {
        ++save_calls;
        if (during_save) during_save();
        auto& s = selections[which];
        if (s.owned_by_us) return s.ours;
        if (s.save_fails) return Error("clipboard_busy", "the owner did not answer");
        return s.other;
    }
    int prefetches = 0;
    void prefetch_selection(pi::Selection) override { ++prefetches; }
    Result<std::uint64_t> own_text(pi::Selection which, const std::string& text) override {
        auto& s = selections[which];
        if (s.own_fails) return Error("clipboard_busy", "cannot own");
        calls.push_back(std::string("own_text ") + name(which) + " " + text);
        s.owned_by_us = true;
        s.ours = text_selection(text);
        return ++s.generation;
    }
    Result<void> own_saved(pi::Selection which, pi::SavedSelection saved) override {
        auto& s = selections[which];
        calls.push_back(std::string("own_saved ") + name(which));
        ++s.generation;
        if (!saved.had_owner) {
            s.owned_by_us = false;
            s.other = {};
            return {};
        }
        s.owned_by_us = true;
        s.ours = std::move(saved);
        return {};
    }
    bool still_owner(pi::Selection which, std::uint64_t generation) override {
        auto& s = selections[which];
        return s.owned_by_us && s.generation == generation;
    }
    bool wait_fetched(pi::Selection which, std::uint64_t, std::chrono::milliseconds,
                      std::chrono::milliseconds) override {
        calls.push_back(std::string("wait_fetched ") + name(which));
        return fetched;
    }
    void hand_to_clipboard_manager() override { calls.push_back("hand_to_clipboard_manager"); }

    std::vector<std::uint32_t> held_modifiers() override {
        if (held_script.empty()) return {};
        auto answer = held_script.front();
        if (held_script.size() > 1) held_script.erase(held_script.begin());
        return answer;
    }
    void release_keys(const std::vector<std::uint32_t>& keys, bool dummy_first) override {
        released = keys;
        released_with_dummy = dummy_first;
        calls.push_back("release_keys");
    }
    Result<void> send_paste(pi::PasteKeys keys) override {
        calls.push_back(keys == pi::PasteKeys::ctrl_v ? "paste ctrl_v" : "paste shift_insert");
        if (paste_fails) return Error("paste_failed", "XTest refused");
        return {};
    }
    Result<void> type_text(const std::string& text) override {
        calls.push_back("type " + text);
        if (type_fails) return Error("type_failed", "no spare keycode");
        typed.push_back(text);
        return {};
    }

    static const char* name(pi::Selection which) { return which == pi::Selection::clipboard ? "clipboard" : "primary"; }
};

}  // namespace ov::test

/*
 * Stands in for the desktop tray and keeps what it is told in plain public fields. Work handed to
 * post waits in a queue until the test calls drain, which runs it on the test's own thread. That
 * work calls the setters, which change config in place, and the test then looks items up by id.
 * Only the queue is guarded by the mutex; the menu, icon, ticker and counters are not, so use them
 * from the draining thread.
 */
#pragma once
// A tray backend that keeps the menu and icon in memory: queued work runs when the test drains
// it, as the main loop would, and each change can be read back.
#include <deque>
#include <map>
#include <mutex>

#include "platform/tray/tray.h"

namespace ov::test {

class FakeTray final : public platform::tray::Tray {
public:
    using MenuItem = platform::tray::MenuItem;

    // The parameters have the members' names: outside the brackets config is the member, inside
    // them the parameter.
    FakeTray(platform::tray::TrayConfig config, platform::tray::TrayEvents events)
        : config(std::move(config)), events(std::move(events)) {}

    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    // Runs queued work until none is left (work may queue more).
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs after the lock's scope has ended. The mutex is not recursive, so work that
            // posts more work would otherwise block on itself.
            fn();
        }
    }
    void set_icon(const platform::tray::Icon& icon) override {
        config.icon = icon;
        // Counts calls, not differences: setting the same icon twice adds two.
        ++icon_changes;
    }
    void update_item(const MenuItem& item) override {
        // An unknown id is ignored. For a known one only these four fields are copied; the item's
        // kind and children stay as they were.
        if (MenuItem* m = find(item.id)) {
            m->label = item.label;
            m->shortcut = item.shortcut;
            m->enabled = item.enabled;
            m->checked = item.checked;
        }
    }
    void replace_children(std::string_view id, const std::vector<MenuItem>& children) override {
        if (MenuItem* m = find(id)) {
            // Assigning the list invalidates pointers and references to the old children, so look
            // items up again after a replacement.
            m->children = children;
            ++replaced[std::string(id)];
        }
    }
    void set_ticker(std::function<void()> fn, int interval_ms) override {
        // The function is only stored. No timer runs here, so a test calls tick itself and reads
        // the interval from tick_ms.
        tick = std::move(fn);
        tick_ms = interval_ms;
    }
    bool shown() const override { return true; }

    MenuItem* find(std::string_view id) { return find_in(config.menu, id); }
    const MenuItem& item(std::string_view id) {
        // An unknown id gives this shared empty item, so a test's comparison fails with a message
        // instead of reading through a null pointer.
        static const MenuItem none;
        const MenuItem* m = find(id);
        return m ? *m : none;
    }
    std::vector<std::string> labels(std::string_view submenu) {
        std::vector<std::string> out;
        for (const auto& c : item(submenu).children)
            out.push_back(c.kind == platform::tray::ItemKind::separator ? "-" : c.label);
        return out;
    }

    platform::tray::TrayConfig config;  // the menu and icon as they stand
    platform::tray::TrayEvents events;
    std::function<void()> tick;
    int tick_ms = 0;
    int icon_changes = 0;
    std::map<std::string, int> replaced;

private:
    // Searches depth first, testing an item before its children, so with a repeated id the first
    // in menu order is returned. The pointer leads into the menu itself, which is how the setters
    // change it in place.
    static MenuItem* find_in(std::vector<MenuItem>& items, std::string_view id) {
        for (auto& m : items) {
            if (m.id == id) return &m;
            if (MenuItem* c = find_in(m.children, id)) return c;
        }
        return nullptr;
    }
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace ov::test

// The tray record's registration, the dictation state on the tray and its animation, and the
// sink for the tray's requests to the dictation thread.
#include "tray/tray_state.h"

#include <mutex>

#include "tray/menu_model.h"
#include "tray/tray_animation.h"
#include "tray/tray_record.h"

namespace ov::tray {
namespace {

// Holds the process's tray record and the dictation sink, each behind its own mutex, and turns
// reported changes into menu and icon work on the main loop. Callers get the record from
// find_tray, change its guarded fields and post a closure that shares ownership of it. While the
// activity is not idle, a ticker calls step, which picks the next icon from the same animation
// state.
std::mutex g_tray_mutex;
std::shared_ptr<TrayState> g_tray;

std::mutex g_sink_mutex;
DictationSink g_sink;

constexpr int kFrameIntervalMs = 100;

// Main thread: one animation step.
void step(TrayState& t) {
    auto anim = t.animation.lock();
    // A tick that arrives after the activity went back to idle stops here; the empty check also
    // keeps the modulo below from dividing by zero.
    if (anim->activity == TrayActivity::idle || t.frames.empty()) return;
    anim->frame = (anim->frame + 1) % t.frames.size();
    t.view->set_icon(t.frames[anim->frame]);
}

}  // namespace

void register_tray(std::shared_ptr<TrayState> tray) {
    std::lock_guard lock(g_tray_mutex);
    g_tray = std::move(tray);
}

std::shared_ptr<TrayState> find_tray() {
    std::lock_guard lock(g_tray_mutex);
    return g_tray;
}

void set_tray_state(TrayActivity activity) {
    auto t = find_tray();
    if (!t) return;
    auto anim = t->animation.lock();
    if (anim->activity == activity) return;
    anim->activity = activity;
    anim->frame = 0;
    std::string hotkey = *t->hotkey_text.lock();
    // Queued while the state lock is held, so the screen follows the states in their order.
    t->view->post([t, activity, hotkey = std::move(hotkey)] {
        t->view->update_item(status_item(activity));
        t->view->update_item(start_item(activity, hotkey));
        if (activity == TrayActivity::idle) {
            t->view->set_ticker({}, 0);
            t->view->set_icon(t->idle_icon);
        } else {
            // The record owns the view, so a ticker holding a shared_ptr to the record could keep
            // both alive in a cycle.
            std::weak_ptr<TrayState> weak = t;
            t->view->set_ticker(
                [weak] {
                    if (auto s = weak.lock()) step(*s);
                },
                kFrameIntervalMs);
        }
    });
}

void advance_tray_frame() {
    auto t = find_tray();
    if (!t) return;
    t->view->post([t] { step(*t); });
}

TrayActivity tray_activity() {
    auto t = find_tray();
    if (!t) return TrayActivity::idle;
    return t->animation.lock()->activity;
}

void set_tray_hotkey_text(std::string text) {
    auto t = find_tray();
    if (!t) return;
    // Held until the post, as in set_tray_state, so start item updates are queued in the order of
    // the changes.
    auto anim = t->animation.lock();
    *t->hotkey_text.lock() = text;
    t->view->post(
        [t, activity = anim->activity, text = std::move(text)] { t->view->update_item(start_item(activity, text)); });
}

void set_dictation_sink(DictationSink sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void send_tray_request(TrayRequest request) {
    DictationSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        // Called from a copy after the lock is released, so a sink may itself call
        // set_dictation_sink without deadlock.
        sink = g_sink;
    }
    if (sink) sink(request);
}

}  // namespace ov::tray

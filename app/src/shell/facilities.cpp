/*
 * Fills the bridge with the operations that pages call by a name with a colon, and carries program
 * events the other way, to the pages. Each operation is a plain function of the caller's label and
 * arguments. The window operations turn that label into a window through own, so a page cannot
 * name another window as the target. They touch the window directly and so belong on the main
 * thread, whereas the event sink posts its delivery there.
 */
#include "shell/facilities.h"

#include "app_config.h"
#include "common/events.h"
#include "shell/snap_layout.h"
#include "shell/window_state.h"
#include "platform/monitors/monitors.h"
#include "platform/webview/web_shell.h"

namespace ov::shell {

using commands::Args;
using commands::Reply;
using platform::webview::WebShell;
using platform::webview::WebWindow;

namespace {

// Finds the window behind the caller's label. The BridgeError thrown for an unknown label is
// caught in Bridge::handle and becomes a failure reply, so the operations below need no check of
// their own.
platform::webview::WebWindow& own(std::string_view label) {
    platform::webview::WebWindow* w = platform::webview::WebShell::get().find(label);
    if (!w) throw commands::BridgeError("the calling web view is not a window");
    return *w;
}

// Gives the monitor's full bounds as position and size, and the part left for windows as workArea
// with the same two fields inside. The three monitor operations share it, so a page sees one shape
// from each of them.
nlohmann::ordered_json monitor_json(const platform::monitors::Monitor& m) {
    nlohmann::ordered_json j;
    j["position"] = {{"x", m.bounds.x}, {"y", m.bounds.y}};
    j["size"] = {{"width", m.bounds.width}, {"height", m.bounds.height}};
    j["workArea"] = {{"position", {{"x", m.work_area.x}, {"y", m.work_area.y}}},
                     {"size", {{"width", m.work_area.width}, {"height", m.work_area.height}}}};
    j["scaleFactor"] = m.scale;
    return j;
}

using Op = Reply (*)(std::string_view, const Args&);

}  // namespace

void add_shell_facilities(Bridge& b) {
    // The entries are captureless lambdas that convert to the plain function pointer Op, so an
    // entry cannot keep state between calls; what it needs must come from the label, the arguments
    // or a global.
    const std::pair<const char*, Op> ops[] = {
        {"window:show",
         [](std::string_view l, const Args&) {
             own(l).show();
             return Reply::success();
         }},
        {"window:minimize",
         [](std::string_view l, const Args&) {
             own(l).minimize();
             return Reply::success();
         }},
        {"window:toggle_maximize",
         [](std::string_view l, const Args&) {
             own(l).toggle_maximize();
             return Reply::success();
         }},
        {"window:internal_toggle_maximize",
         [](std::string_view l, const Args&) {
             // Does the same as window:toggle_maximize under a second name. The names are separate
             // entries in the bridge, so the permission check is asked about each by itself.
             own(l).toggle_maximize();
             return Reply::success();
         }},
        {"window:close",
         [](std::string_view l, const Args&) {
             own(l).request_close();
             return Reply::success();
         }},
        {"window:start_dragging",
         [](std::string_view l, const Args&) {
             own(l).start_dragging();
             return Reply::success();
         }},
        {"window:set_fullscreen",
         [](std::string_view l, const Args& a) {
             own(l).set_fullscreen(a.flag("fullscreen"));
             return Reply::success();
         }},
        {"window:is_maximized", [](std::string_view l, const Args&) { return Reply::success(own(l).is_maximized()); }},
        {"window:is_minimized", [](std::string_view l, const Args&) { return Reply::success(own(l).is_minimized()); }},
        {"window:is_fullscreen",
         [](std::string_view l, const Args&) { return Reply::success(own(l).is_fullscreen()); }},
        {"window:is_visible", [](std::string_view l, const Args&) { return Reply::success(own(l).is_visible()); }},
        {"window:is_focused", [](std::string_view l, const Args&) { return Reply::success(own(l).is_focused()); }},
        {"window:is_decorated", [](std::string_view l, const Args&) { return Reply::success(own(l).is_decorated()); }},
        {"window:scale_factor", [](std::string_view l, const Args&) { return Reply::success(own(l).scale_factor()); }},
        {"window:theme",
         [](std::string_view l, const Args&) { return Reply::success(own(l).dark_theme() ? "dark" : "light"); }},
        {"window:outer_size",
         [](std::string_view l, const Args&) {
             // The rectangle is optional: before the window has one, the page gets a failure text
             // and not a size of zero. The position operation below does the same.
             auto r = own(l).outer_rect();
             if (!r) return Reply::failure("the window has no size yet");
             return Reply::success(nlohmann::ordered_json{{"width", r->width}, {"height", r->height}});
         }},
        {"window:outer_position",
         [](std::string_view l, const Args&) {
             auto r = own(l).outer_rect();
             if (!r) return Reply::failure("the window has no position yet");
             return Reply::success(nlohmann::ordered_json{{"x", r->x}, {"y", r->y}});
         }},
        {"window:current_monitor",
         [](std::string_view l, const Args&) {
             auto m = platform::monitors::monitor_of_window(own(l).gtk_window());
             // A window on no known monitor is a success with null, not a failure, so the page has
             // to test the result before it reads the fields. The primary monitor is answered in
             // the same way.
             return Reply::success(m ? monitor_json(*m) : nlohmann::ordered_json(nullptr));
         }},
        {"window:primary_monitor",
         [](std::string_view, const Args&) {
             auto m = platform::monitors::primary_monitor();
             return Reply::success(m ? monitor_json(*m) : nlohmann::ordered_json(nullptr));
         }},
        {"window:available_monitors",
         [](std::string_view, const Args&) {
             // Starts as an explicit array, so that with no monitors the page receives an empty
             // list and not null.
             nlohmann::ordered_json list = nlohmann::ordered_json::array();
             for (const auto& m : platform::monitors::all_monitors()) list.push_back(monitor_json(m));
             return Reply::success(std::move(list));
         }},
        {"event:listen", [](std::string_view, const Args&) { return Reply::success(); }},
        {"event:unlisten", [](std::string_view, const Args&) { return Reply::success(); }},
        {"event:emit", [](std::string_view, const Args&) { return Reply::success(); }},
        {"event:emit_to", [](std::string_view, const Args&) { return Reply::success(); }},
        {"app:name", [](std::string_view, const Args&) { return Reply::success("Orvanta"); }},
        {"app:version",
         [](std::string_view, const Args&) { return Reply::success(std::string(config::identity().version)); }},
        {"app:identifier", [](std::string_view, const Args&) { return Reply::success("com.kelbrook.orvanta"); }},
        {"window-state:filename", [](std::string_view, const Args&) { return Reply::success(".window-state.json"); }},
        {"snap:update_snap_bounds",
         [](std::string_view l, const Args& a) {
             // Called only for its check: a caller that is not a window gets the BridgeError
             // before the fallback runs.
             own(l);
             return snap_update_bounds_fallback(a);
         }},
        {"snap:detach_snap_bounds",
         [](std::string_view l, const Args&) {
             own(l);
             return snap_detach_bounds_fallback();
         }},
    };
    for (const auto& [name, op] : ops) {
        // The pointer op is captured by value because the ops array is gone once this function
        // returns, while the bridge keeps the handler.
        b.add_facility(name, [op](std::string_view label, const Args& args) { return op(label, args); });
    }
}

void install_page_event_sink() {
    ov::set_event_sink([](std::optional<std::string> label, std::string event, std::string payload) {
        // The sink may be called from a thread other than the main one, so the label, event and
        // payload are moved into the posted call, which owns them until it runs. The emitter goes
        // on at once. An absent label is handed on as it is, for deliver_event to interpret.
        platform::webview::WebShell::post(
            [label = std::move(label), event = std::move(event), payload = std::move(payload)] {
                platform::webview::WebShell::get().deliver_event(label, event, payload);
            });
    });
}

}  // namespace ov::shell

// The tray's construction, its menu handler and the first filling of the Microphone submenu.
#include "tray/tray_menu.h"

#include <system_error>
#include <thread>

#include "applog/contained.h"
#include "cleanup/styles.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "tray/menu_model.h"
#include "tray/tray_animation.h"
#include "tray/tray_icons.h"
#include "tray/tray_record.h"
#include "tray/tray_refresh.h"

namespace ov::tray {
namespace {

using nlohmann::json;

// Creates the tray and carries out what the user picks in its menu. build_tray prepares the
// pictures, opens the view, registers the shared TrayState and then has the submenus filled, the
// microphones from a thread of their own. Later each chosen id reaches on_tray_menu_event, which
// opens a window, sends a dictation request or stores a setting through the given actions. After a
// setting is tried, the matching part of the menu is refreshed, whether or not it was stored.
void show_and_navigate(const TrayActions& a, std::string_view route) {
    if (a.show_main_window) a.show_main_window();
    if (a.navigate) a.navigate(route);
}

std::optional<std::string> store(const TrayActions& a, std::string_view key, const json& value) {
    // An empty result means the value was stored and a text is the error, so callers test for
    // success with !store(...).
    if (!a.set_setting) return std::string("failed: no settings");
    return a.set_setting(key, value);
}

void choose_style(const TrayActions& a, const std::shared_ptr<TrayState>& t, std::string_view id) {
    // Verbatim is not stored as a style: it only switches cleanup off, which current_style then
    // reports as "verbatim".
    if (id == "verbatim") {
        store(a, "cleanup_on", false);  // the stored style stays
        refresh_style_menu();
        return;
    }
    const state::Settings s = state::load_settings(*t->app);
    // A refused style stops here: turning cleanup on would run the old style under the new name.
    if (!store(a, "style", std::string(id))) {
        if (!s.cleanup_model) {
            show_and_navigate(a, "settings:cleanup");  // cleanup stays off until a model is chosen
        } else {
            store(a, "cleanup_on", true);
        }
    }
    refresh_style_menu();
}

void choose_language(const TrayActions& a, const std::shared_ptr<TrayState>& t, std::size_t n) {
    std::optional<std::string> code;
    {
        auto codes = t->languages.lock();
        // The list may be shorter than when the item was built, so the position is checked. The
        // code is copied out to let the lock go before the setting is stored.
        if (n < codes->size()) code = (*codes)[n];
    }
    if (code) store(a, "language_now", *code);
    refresh_language_menu();
}

void choose_mic(const TrayActions& a, const std::shared_ptr<TrayState>& t, std::size_t n) {
    // An empty entry is a real choice, the system default, so a separate flag marks a position
    // that does not exist. The default is stored as null, and an unknown position stores nothing.
    bool found = false;
    std::optional<std::string> entry;
    {
        auto rec = t->microphones.lock();
        if (n < rec->entries.size()) {
            found = true;
            entry = rec->entries[n];
        }
    }
    if (found) store(a, "mic", entry ? json(*entry) : json(nullptr));
    refresh_mic_menu(std::nullopt);
}

// The microphone thread: fills the submenu once; the dictation thread follows the devices later.
// When the devices cannot be listed, the submenu offers what it can without them (the system
// default and the chosen microphone).
void fill_mic_menu(const std::function<std::vector<std::string>()>& list) {
    applog::run_contained(
        "tray", "filling the microphone menu", [&] { refresh_mic_menu(list()); },
        [](const std::string&) { refresh_mic_menu(std::nullopt); });
}

}  // namespace

void on_tray_menu_event(const TrayActions& a, std::string_view id) {
    // Events that come before the tray is registered are dropped here.
    auto t = find_tray();
    if (!t) return;
    if (id == "open") {
        if (a.show_main_window) a.show_main_window();
    } else if (id == "quit") {
        if (a.quit) a.quit();
    } else if (id == "start") {
        send_tray_request(TrayRequest::toggle);
    } else if (id == "paste_last") {
        send_tray_request(TrayRequest::paste_last);
    } else if (id == "settings") {
        show_and_navigate(a, "settings");
    } else if (id == "feedback") {
        show_and_navigate(a, "settings:about:feedback");
    } else if (id == "lang_settings") {
        show_and_navigate(a, "settings:speech");
    } else if (id == "incognito") {
        // The new value is the opposite of the stored one, not of the check mark shown. The
        // refresh then sets the mark from what was really stored.
        const bool on = state::load_settings(*t->app).incognito;
        store(a, "incognito", !on);
        refresh_tray_items();
    } else if (id.starts_with("style:")) {
        // The six characters of "style:" are cut off and the rest is the style's id as it is. The
        // two branches below parse a number instead, and a malformed one matches no branch.
        choose_style(a, t, id.substr(6));
    } else if (auto n = item_position(id, "lang:")) {
        choose_language(a, t, *n);
    } else if (auto m = item_position(id, "mic:")) {
        choose_mic(a, t, *m);
    }
}

std::optional<std::string> build_tray(std::shared_ptr<state::AppState> app, TrayActions actions, const OpenTray& open) {
    auto t = std::make_shared<TrayState>();
    t->app = std::move(app);
    t->idle_icon = idle_icon();
    t->frames = load_tray_frames();

    platform::tray::TrayConfig config{"orvanta", "Orvanta", "Orvanta", t->idle_icon, initial_menu()};
    // Both callbacks hold this pointer, so the actions outlive build_tray for as long as the view
    // keeps its events.
    auto shared_actions = std::make_shared<TrayActions>(std::move(actions));
    platform::tray::TrayEvents events;
    events.menu_chosen = [shared_actions](const std::string& id) { on_tray_menu_event(*shared_actions, id); };
    events.activated = [shared_actions] {
        if (shared_actions->show_main_window) shared_actions->show_main_window();
    };
    t->view = open(std::move(config), std::move(events));
    // A failed open returns before registration, so find_tray never hands out a tray without a
    // view.
    if (!t->view) return std::string("the tray icon could not be created");
    // Registration comes before the refreshes, because they are given no tray and the menu handler
    // looks it up too.
    register_tray(t);

    refresh_language_menu();
    refresh_style_menu();
    cleanup::set_styles_changed_listener([] { refresh_style_menu(); });

    if (shared_actions->list_devices) {
        try {
            // The thread is detached and has its own copy of the listing function, so it needs
            // nothing from this call after it returns. Listing devices here would hold up the
            // caller.
            spawn_thread([list = shared_actions->list_devices] { fill_mic_menu(list); }).detach();
        } catch (const std::system_error&) {
            fatal_error("failed to spawn thread");
        }
    }
    return std::nullopt;
}

}  // namespace ov::tray

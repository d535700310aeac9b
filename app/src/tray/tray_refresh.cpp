// The refresh functions: settings read on the caller's thread, menu changes on the main loop.
#include "tray/tray_refresh.h"

#include "cleanup/styles.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "tray/menu_model.h"
#include "tray/tray_record.h"

namespace ov::tray {

void refresh_tray_items() {
    auto t = find_tray();
    if (!t) return;
    const state::Settings s = state::load_settings(*t->app);
    t->view->post([t, paste = s.paste_hotkey, incognito = s.incognito] {
        t->view->update_item(paste_last_item(paste));
        t->view->update_item(incognito_item(incognito));
    });
}

void refresh_tray_hotkeys() {
    auto t = find_tray();
    if (!t) return;
    set_tray_hotkey_text(hotkey::hotkey_display_text(state::load_settings(*t->app).hotkey));
    refresh_tray_items();
}

void refresh_style_menu() {
    auto t = find_tray();
    if (!t) return;
    const std::string current = current_style(state::load_settings(*t->app));
    std::vector<cleanup::Style> styles;
    try {
        auto db = t->app->db.lock();
        styles = cleanup::list_styles(*db);
    } catch (const std::exception&) {
        styles.clear();  // an unreadable list empties the submenu; its label still names the style
    }
    MenuItem menu;
    menu.id = "style";
    menu.kind = ItemKind::submenu;
    menu.label = style_menu_label(styles, current);
    t->view->post([t, items = style_items(styles, current), menu = std::move(menu)] {
        t->view->replace_children("style", items);
        t->view->update_item(menu);
    });
}

void refresh_language_menu() {
    auto t = find_tray();
    if (!t) return;
    const state::Settings s = state::load_settings(*t->app);
    std::vector<std::string> codes = state::menu_languages(s);
    MenuItem menu;
    menu.id = "language";
    menu.kind = ItemKind::submenu;
    menu.label = language_menu_label(s.language_now);
    auto items = language_items(codes, s.language_now);
    t->view->post([t, items = std::move(items), codes = std::move(codes), menu = std::move(menu)]() mutable {
        // The codes and the items they stand behind change together, on the thread that reads them.
        *t->languages.lock() = std::move(codes);
        t->view->replace_children("language", items);
        t->view->update_item(menu);
    });
}

void refresh_mic_menu(std::optional<std::vector<std::string>> devices) {
    auto t = find_tray();
    if (!t) return;
    const std::optional<std::string> mic = state::load_settings(*t->app).mic;
    t->view->post([t, devices = std::move(devices), mic] {
        // Compared, built, shown and stored in one main-loop step: the entries always describe
        // the items on screen, however many refreshes are queued.
        std::vector<std::string> list;
        std::vector<std::optional<std::string>> entries;
        {
            auto rec = t->microphones.lock();
            if (devices && *devices == rec->devices && !rec->entries.empty()) return;
            list = devices ? *devices : rec->devices;
            entries = mic_entries(list, mic);
            rec->devices = list;
            rec->entries = entries;
        }
        t->view->replace_children("mic", mic_items(entries, list.size(), mic));
        MenuItem menu;
        menu.id = "mic";
        menu.kind = ItemKind::submenu;
        menu.label = mic_menu_label(mic);
        t->view->update_item(menu);
    });
}

}  // namespace ov::tray

#pragma once
// The notification-area facility: one icon with a tooltip, a left-click action and a context
// menu whose items are addressed by text ids. The portable tray code builds the menu and the
// icon images; a backend shows them. The Linux backend is a StatusNotifierItem on the session bus
// (menu over com.canonical.dbusmenu) with an XEmbed system-tray icon as the fallback.
//
// Threads: every member of Tray is called on the main thread, except post(), which any thread may
// call and which never waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::tray {

// One square picture: `argb` holds width * height pixels, four bytes each in the order A, R, G, B
// (ARGB32 in network byte order, as StatusNotifierItem carries it), rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
    bool operator==(const Image&) const = default;
};
// The same picture in several sizes, smallest first.
using Icon = std::vector<Image>;

enum class ItemKind : std::uint8_t { item, check, separator, submenu };

// One menu entry. `label` is as the menu protocol takes it: "_" marks a mnemonic, so a literal
// underscore arrives doubled ("__"). `shortcut` is key text shown apart from the label
// ("Ctrl+Win"), empty for none.
struct MenuItem {
    std::string id;  // empty for separators
    ItemKind kind = ItemKind::item;
    std::string label;
    std::string shortcut;
    bool enabled = true;
    bool checked = false;            // check items only
    std::vector<MenuItem> children;  // submenus only
    bool operator==(const MenuItem&) const = default;
};

// What the desktop does with the icon, delivered on the main thread.
struct TrayEvents {
    std::function<void(const std::string& id)> menu_chosen;  // an item was clicked
    std::function<void()> activated;                         // left click (on release)
};

struct TrayConfig {
    std::string id;       // "orvanta"
    std::string title;    // the application's name
    std::string tooltip;  // fixed
    Icon icon;
    std::vector<MenuItem> menu;
};

class Tray {
public:
    virtual ~Tray() = default;

    // Any thread, never waits: runs `fn` later on the main loop, in the order of the calls.
    virtual void post(std::function<void()> fn) = 0;

    // Replaces the icon.
    virtual void set_icon(const Icon& icon) = 0;
    // Label, shortcut, enabled and checked state of the item or submenu with item.id (its kind
    // and children are ignored). An unknown id changes nothing.
    virtual void update_item(const MenuItem& item) = 0;
    // Removes every entry of the submenu `id` and appends `children` in order. Unknown: nothing.
    virtual void replace_children(std::string_view id, const std::vector<MenuItem>& children) = 0;
    // Calls `tick` every `interval_ms` on the main loop until replaced; an empty `tick` stops it.
    virtual void set_ticker(std::function<void()> tick, int interval_ms) = 0;
    // Whether a tray host shows the icon right now.
    virtual bool shown() const = 0;
};

// Main thread, after the toolkit is initialised. Never fails for lack of a tray host: the icon
// is offered as soon as one appears (a StatusNotifierWatcher, else an XEmbed system tray) and
// the program runs on without one, which is logged. None only when `config` is unusable.
std::unique_ptr<Tray> open_tray(TrayConfig config, TrayEvents events);

}  // namespace ov::platform::tray

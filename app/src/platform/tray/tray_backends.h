#pragma once
// The two ways this desktop shows a tray icon, behind open_tray (linux_tray.cpp): a
// StatusNotifierItem on the session bus with its menu exported over com.canonical.dbusmenu, and a
// GtkStatusIcon in an XEmbed system tray. Main thread only.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray/tray.h"

namespace ov::platform::tray {

// "Ctrl+Win" -> [["Control", "Super"]] in the key names of the menu protocol.
std::vector<std::string> shortcut_keys(std::string_view key_text);

class SniItem {
public:
    virtual ~SniItem() = default;
    virtual void set_icon(const Icon& icon) = 0;
    virtual void update_item(const MenuItem& item) = 0;
    virtual void replace_children(std::string_view id, const std::vector<MenuItem>& children) = 0;
    virtual bool registered() const = 0;
};
// Exports the item and its menu on `bus` and registers it with every StatusNotifierWatcher that
// appears; `watcher_changed(registered)` reports each registration and each loss of the watcher,
// and once at start when there is none.
std::unique_ptr<SniItem> create_sni_item(GDBusConnection* bus, const TrayConfig& config, TrayEvents events,
                                         std::function<void(bool registered)> watcher_changed);

class StatusIconTray {
public:
    virtual ~StatusIconTray() = default;
    virtual void set_icon(const Icon& icon) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual bool embedded() const = 0;
};
// Whether an XEmbed system tray owns _NET_SYSTEM_TRAY_S<screen> on the display.
bool xembed_tray_present();
// An icon for the XEmbed tray; `menu` gives the menu as it stands when the user opens it.
std::unique_ptr<StatusIconTray> create_status_icon(const TrayConfig& config, TrayEvents events,
                                                   std::function<const std::vector<MenuItem>&()> menu);

// Queues `fn` on the default main context (also when already on the main thread).
void post_to_main(std::function<void()> fn);

}  // namespace ov::platform::tray

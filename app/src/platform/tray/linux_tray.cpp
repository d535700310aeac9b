// open_tray on this desktop: keeps the menu and icon as they stand and shows them through the
// StatusNotifierItem while a watcher has it, else through an XEmbed system-tray icon when a
// system tray runs, else nowhere (logged) until a watcher appears.
#include <gio/gio.h>
#include <glib.h>

#include "applog/log.h"
#include "platform/tray/tray.h"
#include "platform/tray/tray_backends.h"

namespace ov::platform::tray {
namespace {

// Holds the current menu and icon in config_ and passes changes on to whichever display exists, so
// nothing is lost while no tray host is running. find_item searches depth first, an entry before
// its children, and its pointer is good only until the list holding that entry changes. Reports
// about the watcher reach watcher_changed, which hides the XEmbed icon on a registration and
// brings it up on a loss if a system tray is present. post_to_main carries work from other threads
// and from D-Bus or menu callbacks onto the main loop.
MenuItem* find_item(std::vector<MenuItem>& items, std::string_view id) {
    for (MenuItem& m : items) {
        if (m.id == id) return &m;
        if (MenuItem* c = find_item(m.children, id)) return c;
    }
    return nullptr;
}

class LinuxTray final : public Tray {
public:
    LinuxTray(TrayConfig config, TrayEvents events) : config_(std::move(config)), events_(std::move(events)) {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus) {
            applog::log_line(std::string("tray: no session bus: ") + err->message);
            g_error_free(err);
            // Posted rather than called, so the choice of a fallback is made from the main loop,
            // as it is when the StatusNotifierItem reports a missing watcher.
            post_to_main([this] { watcher_changed(false); });
            return;
        }
        sni_ = create_sni_item(bus, config_, events_, [this](bool registered) { watcher_changed(registered); });
        g_object_unref(bus);
    }
    ~LinuxTray() override {
        if (ticker_id_) g_source_remove(ticker_id_);
    }

    void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }

    void set_icon(const Icon& icon) override {
        config_.icon = icon;
        if (sni_) sni_->set_icon(icon);
        if (xembed_) xembed_->set_icon(icon);
    }

    void update_item(const MenuItem& item) override {
        MenuItem* m = find_item(config_.menu, item.id);
        if (!m) return;
        m->label = item.label;
        m->shortcut = item.shortcut;
        m->enabled = item.enabled;
        m->checked = item.checked;
        // Passes the stored entry, not the argument, so the kind and children are the ones already
        // held. xembed_ needs no call because it reads config_.menu through its callback.
        if (sni_) sni_->update_item(*m);
    }

    void replace_children(std::string_view id, const std::vector<MenuItem>& children) override {
        MenuItem* m = find_item(config_.menu, id);
        if (!m) return;
        m->children = children;
        if (sni_) sni_->replace_children(id, children);
    }

    void set_ticker(std::function<void()> tick, int interval_ms) override {
        // The old source goes before tick_ is replaced, and its id is zeroed so that it is not
        // removed twice. The first call comes after one full interval: with 500 it is about half a
        // second away.
        if (ticker_id_) g_source_remove(ticker_id_);
        ticker_id_ = 0;
        tick_ = std::move(tick);
        if (!tick_) return;
        ticker_id_ = g_timeout_add(
            guint(interval_ms),
            [](gpointer self) -> gboolean {
                static_cast<LinuxTray*>(self)->tick_();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    // xembed_shown_ becomes true only after xembed_ has been created, so testing it first also
    // guards the pointer.
    bool shown() const override { return (sni_ && sni_->registered()) || (xembed_shown_ && xembed_->embedded()); }

private:
    void watcher_changed(bool registered) {
        if (registered) {
            if (xembed_shown_) xembed_->set_visible(false);
            xembed_shown_ = false;
            return;
        }
        if (xembed_tray_present()) {
            if (!xembed_) {
                // The explicit reference return type matters: a deduced one would copy the menu
                // and leave the caller with a reference to a temporary.
                xembed_ = create_status_icon(config_, events_,
                                             [this]() -> const std::vector<MenuItem>& { return config_.menu; });
            }
            xembed_->set_icon(config_.icon);
            xembed_->set_visible(true);
            xembed_shown_ = true;
            applog::log_line("tray: no StatusNotifierWatcher; the icon is in the system tray (XEmbed)");
        } else {
            applog::log_line(
                "tray: no StatusNotifierWatcher and no system tray; running without a tray icon until a tray "
                "host starts");
        }
    }

    TrayConfig config_;  // the menu and icon as they stand
    TrayEvents events_;
    std::unique_ptr<SniItem> sni_;
    std::unique_ptr<StatusIconTray> xembed_;
    bool xembed_shown_ = false;
    std::function<void()> tick_;
    guint ticker_id_ = 0;
};

}  // namespace

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // The destroy callback frees the heap copy once the source is finished. Equal-priority sources
    // run in the order they were added, which gives post its ordering.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::unique_ptr<Tray> open_tray(TrayConfig config, TrayEvents events) {
    if (config.id.empty()) return nullptr;
    return std::make_unique<LinuxTray>(std::move(config), std::move(events));
}

}  // namespace ov::platform::tray

// The tray icon as a StatusNotifierItem on the session bus. The item object answers the icon,
// tooltip and click calls of the desktop's tray host; its menu is a DbusmenuServer tree whose
// items carry the menu ids given to us. A watcher that appears later (a panel started after the
// program) still gets the item: every appearance of org.kde.StatusNotifierWatcher registers it.
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <unordered_map>

#include "applog/log.h"
#include "platform/tray/tray_backends.h"

namespace ov::platform::tray {
namespace {

// Publishes two objects on the session bus, the tray item and its menu, and tells the watcher
// about them. The constructor builds both before asking for a bus name; the name and the watcher
// then turn up through main-loop callbacks in either order, and try_register goes ahead once both
// are there. Menu entries live in the libdbusmenu tree, with items_ as an index by id that has to
// be kept in step whenever entries are added or deleted. Clicks leave through post_to_main, so the
// program's handlers run after the D-Bus dispatch has returned.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Each menu item with an id carries it as object data under this key. on_activated uses it to name
// the clicked entry and forget uses it to find the index entry to drop.
constexpr const char* kIdKey = "ov-menu-id";

// GDBus checks calls and property reads against this description, so the types here must agree
// with what on_get_property returns. All properties are read-only, which is why the vtable has no
// setter.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Packs the images as an array of (width, height, bytes). The pixel data is copied, so the icon
// may change afterwards; a 22 by 22 image contributes 22 * 22 * 4 = 1936 bytes. The result is a
// full reference that the holder must unref, and an empty icon gives an empty array.
GVariant* pixmaps(const Icon& icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const Image& img : icon) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, img.argb.data(), img.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", img.width, img.height, bytes);
    }
    return g_variant_ref_sink(g_variant_builder_end(&b));
}

class DbusSniItem final : public SniItem {
public:
    // Takes its own reference on the bus, so the caller may drop its one afterwards. The process
    // id keeps the bus name distinct per process: pid 4321 gives
    // "org.kde.StatusNotifierItem-4321-1".
    DbusSniItem(GDBusConnection* bus, const TrayConfig& config, TrayEvents events,
                std::function<void(bool)> watcher_changed)
        : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
          config_(config),
          events_(std::move(events)),
          watcher_changed_(std::move(watcher_changed)),
          icon_(pixmaps(config.icon)),
          bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
        // The menu and the item object come before the name request, so a host that reacts to the
        // name finds them already there.
        build_menu();
        export_item();
        own_id_ = g_bus_own_name_on_connection(
            bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* s = static_cast<DbusSniItem*>(self);
                s->name_owned_ = true;
                s->try_register();
            },
            [](GDBusConnection*, const gchar* name, gpointer) {
                applog::log_line(std::string("tray: lost the bus name ") + name);
            },
            this, nullptr);
        // GLib calls one of these two handlers soon after the watch starts, even if the watcher's
        // state never changes. That first call is how a desktop without a watcher gets noticed.
        watch_id_ = g_bus_watch_name_on_connection(
            bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                auto* s = static_cast<DbusSniItem*>(self);
                s->watcher_present_ = true;
                s->try_register();
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* s = static_cast<DbusSniItem*>(self);
                // A loss is reported if the icon was registered, or if nothing has been learned
                // about a watcher yet. A watcher that later comes and goes without accepting the
                // icon causes no second report, since the owner already knows there is none.
                const bool was = s->registered_ || !s->watcher_seen_;
                s->watcher_present_ = false;
                s->watcher_seen_ = true;
                s->registered_ = false;
                if (was) s->watcher_changed_(false);
            },
            this, nullptr);
    }

    ~DbusSniItem() override {
        // The watch and the name end first because their callbacks hold this object's pointer. The
        // bus reference goes last, as unregistering the object still needs the connection.
        g_bus_unwatch_name(watch_id_);
        g_bus_unown_name(own_id_);
        if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
        g_clear_object(&server_);
        g_clear_object(&root_);
        g_variant_unref(icon_);
        g_object_unref(bus_);
    }

    void set_icon(const Icon& icon) override {
        g_variant_unref(icon_);
        icon_ = pixmaps(icon);
        // The signal carries no data; it tells the host to read IconPixmap again, so icon_ must
        // already hold the new images.
        emit("NewIcon", nullptr);
    }

    void update_item(const MenuItem& item) override {
        auto it = items_.find(item.id);
        if (it == items_.end()) return;
        apply(it->second, item, false);
    }

    void replace_children(std::string_view id, const std::vector<MenuItem>& children) override {
        auto it = items_.find(std::string(id));
        if (it == items_.end()) return;
        DbusmenuMenuitem* parent = it->second;
        // Deleting a child changes the parent's own list, so the loop walks a copy.
        GList* old = g_list_copy(dbusmenu_menuitem_get_children(parent));
        for (GList* l = old; l; l = l->next) {
            auto* child = DBUSMENU_MENUITEM(l->data);
            // Must come before the deletion: the tree may hold the last reference, and items_
            // would then keep a dangling pointer.
            forget(child);
            dbusmenu_menuitem_child_delete(parent, child);
        }
        g_list_free(old);
        for (const MenuItem& c : children) add_child(parent, c);
    }

    bool registered() const override { return registered_; }

private:
    void build_menu() {
        // The root never enters items_, so replace_children can refill a submenu but not the top
        // level.
        root_ = dbusmenu_menuitem_new();
        for (const MenuItem& m : config_.menu) add_child(root_, m);
        server_ = dbusmenu_server_new(kMenuPath);
        dbusmenu_server_set_root(server_, root_);
    }

    void add_child(DbusmenuMenuitem* parent, const MenuItem& m) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        apply(item, m, true);
        // Entries without an id, such as separators, are shown but cannot be updated, refilled or
        // clicked through to the program.
        if (!m.id.empty()) {
            g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(m.id.c_str()), g_free);
            items_[m.id] = item;
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), this);
        }
        // The subtree is completed before the item joins its parent, so it is attached with its
        // children in place.
        for (const MenuItem& c : m.children) add_child(item, c);
        dbusmenu_menuitem_child_append(parent, item);
        g_object_unref(item);  // the parent holds it now
    }

    // Works through the whole subtree, since deleting a submenu takes its descendants along. The
    // pointer comparison protects an index entry that has since been taken over by another item
    // with the same id.
    void forget(DbusmenuMenuitem* item) {
        for (GList* l = dbusmenu_menuitem_get_children(item); l; l = l->next) forget(DBUSMENU_MENUITEM(l->data));
        if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey))) {
            auto it = items_.find(id);
            if (it != items_.end() && it->second == item) items_.erase(it);
        }
    }

    // The kind is fixed at creation; later updates pass created as false and touch only the label,
    // enabled state, check mark and shortcut.
    static void apply(DbusmenuMenuitem* item, const MenuItem& m, bool created) {
        if (created) {
            switch (m.kind) {
                case ItemKind::separator:
                    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
                    return;
                case ItemKind::check:
                    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
                    break;
                case ItemKind::submenu:
                    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
                    break;
                case ItemKind::item: break;
            }
        }
        if (dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TYPE)) return;  // a separator
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, m.label.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, m.enabled);
        // Reads the toggle type back from the item instead of trusting m.kind, so only entries
        // created as check items receive a toggle state.
        const char* toggle = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE);
        if (toggle) {
            dbusmenu_menuitem_property_set_int(
                item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                m.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        const auto keys = shortcut_keys(m.shortcut);
        if (keys.empty()) {
            // Removing the property clears a shortcut left by an earlier update.
            dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_SHORTCUT);
        } else {
            // The protocol wants a list of key combinations, each a list of key names, so the
            // single combination is wrapped twice: "Right Alt+F9" becomes [["Alt", "F9"]].
            GVariantBuilder combo;
            g_variant_builder_init(&combo, G_VARIANT_TYPE("as"));
            for (const auto& k : keys) g_variant_builder_add(&combo, "s", k.c_str());
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
            g_variant_builder_add_value(&all, g_variant_builder_end(&combo));
            dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT, g_variant_builder_end(&all));
        }
    }

    static void on_activated(DbusmenuMenuitem* item, guint, gpointer self) {
        auto* s = static_cast<DbusSniItem*>(self);
        // The enabled state is checked here as well, because a host may send a click for an entry
        // that was disabled after its menu was drawn.
        if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
        if (!id || !s->events_.menu_chosen) return;
        // Handled after the menu protocol's own dispatch, since the handler may rebuild the very
        // submenu the item sits in.
        post_to_main([fn = s->events_.menu_chosen, chosen = std::string(id)] { fn(chosen); });
    }

    void export_item() {
        GError* err = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &err);
        if (!node) {
            applog::log_line(std::string("tray: ") + err->message);
            g_error_free(err);
            return;
        }
        // The null entry is the property setter, not needed for read-only properties.
        static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
        // An id of 0 means the export failed. The failure is logged, construction continues, and
        // the destructor uses the 0 to skip unregistering.
        object_id_ =
            g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &err);
        g_dbus_node_info_unref(node);
        if (!object_id_) {
            applog::log_line(std::string("tray: could not export the tray item: ") + err->message);
            g_error_free(err);
        }
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* s = static_cast<DbusSniItem*>(self);
        // Activate posts a copy of the handler, so the host gets its reply without waiting for the
        // program's reaction. Every method is answered, as a caller left without a reply would
        // wait for its timeout.
        if (g_strcmp0(method, "Activate") == 0 && s->events_.activated) post_to_main(s->events_.activated);
        // The menu opens through the menu object; a secondary click, scrolling and a context-menu
        // request without a menu-capable host do nothing.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer self) {
        auto* s = static_cast<DbusSniItem*>(self);
        const std::string p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(s->config_.id.c_str());
        if (p == "Title") return g_variant_new_string(s->config_.title.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        // GDBus releases the value it is handed, so the cached icon needs an extra reference. The
        // other branches create new values and need none.
        if (p == "IconPixmap") return g_variant_ref(s->icon_);
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (p == "ToolTip") {
            // The fields are icon name, icon images, title and text. The tooltip goes in as the
            // title, and the rest stays empty.
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 s->config_.tooltip.c_str(), "");
        }
        // False tells the host that a left click should call Activate rather than open the menu.
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName
    }

    void emit(const char* signal, GVariant* args) {
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
    }

    void try_register() {
        // Called from both the name and the watcher handler; whichever comes second gets past this
        // test. A watcher that restarts brings another call, and so a fresh registration.
        if (!name_owned_ || !watcher_present_) return;
        // Only the bus name is sent. The watcher then looks for the item at the conventional path,
        // so kItemPath cannot be changed freely.
        g_dbus_connection_call(
            bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer self) {
                GError* err = nullptr;
                GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
                auto* s = static_cast<DbusSniItem*>(self);
                if (!r) {
                    applog::log_line(std::string("tray: the tray host refused the icon: ") + err->message);
                    g_error_free(err);
                    return;
                }
                g_variant_unref(r);
                s->watcher_seen_ = true;
                // The loss has already been reported by then. Reporting a registration now would
                // make the owner hide its fallback icon with no watcher left to show this one.
                if (!s->watcher_present_) return;  // gone again meanwhile
                s->registered_ = true;
                applog::log_line("tray: icon registered with the StatusNotifierWatcher");
                s->watcher_changed_(true);
            },
            this);
    }

    GDBusConnection* bus_;
    // A copy from construction time. Its menu is read once, by build_menu, and its icon is not
    // kept up to date; the current state is in the menu tree and icon_.
    TrayConfig config_;
    TrayEvents events_;
    std::function<void(bool)> watcher_changed_;
    GVariant* icon_;
    std::string bus_name_;
    DbusmenuMenuitem* root_ = nullptr;
    DbusmenuServer* server_ = nullptr;
    std::unordered_map<std::string, DbusmenuMenuitem*> items_;  // by menu id; the tree owns them
    guint object_id_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    bool name_owned_ = false;
    bool watcher_present_ = false;
    bool watcher_seen_ = false;  // the first answer about the watcher has come
    bool registered_ = false;
};

}  // namespace

// Splits at each "+" and translates the modifier names. For "Ctrl++" the first key ends at index 4
// and becomes "Control"; the next search starts at 5, finds a "+" right there, looks further,
// finds none and keeps "+" as the last key. Empty text gives an empty list, which apply takes as
// no shortcut.
std::vector<std::string> shortcut_keys(std::string_view text) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t plus = text.find('+', start);
        // A "+" that is the key itself ("Ctrl++") stays a key.
        if (plus == start) plus = text.find('+', start + 1);
        std::string key(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // The menu protocol has one name per modifier, so left and right variants fall together.
        // Other names pass through unchanged.
        if (key == "Ctrl" || key == "Right Ctrl") key = "Control";
        else if (key == "Win") key = "Super";
        else if (key == "Right Alt") key = "Alt";
        else if (key == "Right Shift") key = "Shift";
        if (!key.empty()) keys.push_back(std::move(key));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return keys;
}

std::unique_ptr<SniItem> create_sni_item(GDBusConnection* bus, const TrayConfig& config, TrayEvents events,
                                         std::function<void(bool)> watcher_changed) {
    return std::make_unique<DbusSniItem>(bus, config, std::move(events), std::move(watcher_changed));
}

}  // namespace ov::platform::tray

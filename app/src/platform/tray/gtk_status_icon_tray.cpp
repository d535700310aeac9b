// The fallback tray icon for desktops with an XEmbed system tray but no StatusNotifierWatcher:
// a GtkStatusIcon whose context menu is built from the current menu each time it opens.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include "platform/tray/tray_backends.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the toolkit's only XEmbed tray client

    namespace ov::platform::tray {
    namespace {

    // The key under which each menu item widget carries its menu id, set in build() and read in
    // on_item().
    constexpr const char* kIdKey = "ov-menu-id";

    // The largest picture, as a non-premultiplied RGBA pixbuf.
    GdkPixbuf* to_pixbuf(const Icon& icon) {
        // Null for an empty icon: the constructor then makes a blank status icon, and set_icon()
        // keeps the current picture.
        if (icon.empty()) return nullptr;
        // Takes the last entry without comparing sizes, so the list must be ordered from small to
        // large.
        const Image& img = icon.back();
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height);
        // Pixbuf rows may be padded, so output rows advance by `stride`, while the input is packed
        // at width * 4 bytes.
        const int stride = gdk_pixbuf_get_rowstride(pb);
        guchar* px = gdk_pixbuf_get_pixels(pb);
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                const std::uint8_t* in = &img.argb[(std::size_t(y) * img.width + x) * 4];
                guchar* out = px + y * stride + x * 4;
                // Moves alpha from first to last: the bytes FF 10 20 30 become 10 20 30 FF.
                out[0] = in[1];
                out[1] = in[2];
                out[2] = in[3];
                out[3] = in[0];
            }
        }
        return pb;
    }

    // GTK calls the static handlers with `this` as their data, so the object must stay at one
    // address while the icon and its menu live. Use it on the GTK thread only.
    class GtkStatusIconTray final : public StatusIconTray {
    public:
        GtkStatusIconTray(const TrayConfig& config, TrayEvents events,
                          std::function<const std::vector<MenuItem>&()> menu)
            : events_(std::move(events)), menu_(std::move(menu)) {
            GdkPixbuf* pb = to_pixbuf(config.icon);
            icon_ = pb ? gtk_status_icon_new_from_pixbuf(pb) : gtk_status_icon_new();
            // The status icon holds its own reference to the picture, so ours is given back.
            if (pb) g_object_unref(pb);
            gtk_status_icon_set_name(icon_, config.id.c_str());
            gtk_status_icon_set_title(icon_, config.title.c_str());
            gtk_status_icon_set_tooltip_text(icon_, config.tooltip.c_str());
            g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
            g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
        }
        ~GtkStatusIconTray() override {
            // The menu's items also hold `this` in their handlers, so the menu must not outlive
            // the tray.
            if (popup_) gtk_widget_destroy(popup_);
            g_object_unref(icon_);
        }

        void set_icon(const Icon& icon) override {
            if (GdkPixbuf* pb = to_pixbuf(icon)) {
                gtk_status_icon_set_from_pixbuf(icon_, pb);
                g_object_unref(pb);
            }
        }
        void set_visible(bool visible) override { gtk_status_icon_set_visible(icon_, visible); }
        bool embedded() const override { return gtk_status_icon_is_embedded(icon_); }

    private:
        static void on_activate(GtkStatusIcon*, gpointer self) {
            auto* s = static_cast<GtkStatusIconTray*>(self);
            // Either callback may be unset, and calling an empty std::function would throw.
            if (s->events_.activated) s->events_.activated();
        }

        static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
            auto* s = static_cast<GtkStatusIconTray*>(self);
            // A menu stays allocated after it closes and is replaced at the next opening, so there
            // is at most one. Asking menu_() each time brings in the current labels and check
            // marks.
            if (s->popup_) gtk_widget_destroy(s->popup_);
            s->popup_ = s->build(s->menu_());
            gtk_widget_show_all(s->popup_);
            // `icon` is the data for the positioning function, which places the menu at the icon.
            // Button and time come from the click that opened it.
            gtk_menu_popup(GTK_MENU(s->popup_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
        }

        static void on_item(GtkMenuItem* item, gpointer self) {
            auto* s = static_cast<GtkStatusIconTray*>(self);
            const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
            // The posted call owns copies of the callback and the id, so it needs neither this
            // tray nor the item, whose id string is freed with the widget.
            if (id && s->events_.menu_chosen)
                post_to_main([fn = s->events_.menu_chosen, chosen = std::string(id)] { fn(chosen); });
        }

        // Calls itself for submenus. Each widget's initial floating reference is taken over by the
        // container it is put in; the outermost menu is kept in popup_.
        GtkWidget* build(const std::vector<MenuItem>& items) {
            GtkWidget* menu = gtk_menu_new();
            for (const MenuItem& m : items) {
                GtkWidget* w = nullptr;
                if (m.kind == ItemKind::separator) {
                    w = gtk_separator_menu_item_new();
                } else {
                    w = m.kind == ItemKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
                    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
                    GtkWidget* label = gtk_label_new_with_mnemonic(m.label.c_str());
                    gtk_label_set_xalign(GTK_LABEL(label), 0);
                    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
                    if (!m.shortcut.empty()) {
                        // The shortcut is only shown as text at the right edge; no key is bound
                        // here.
                        GtkWidget* keys = gtk_label_new(m.shortcut.c_str());
                        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
                        gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
                    }
                    gtk_container_add(GTK_CONTAINER(w), box);
                    gtk_widget_set_sensitive(w, m.enabled);
                    // Must come before the handler is connected: setting a check mark makes GTK
                    // emit "activate", which would otherwise report a choice each time the menu is
                    // built.
                    if (m.kind == ItemKind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked);
                    if (m.kind == ItemKind::submenu) {
                        // An item that opens a submenu gets no id and no handler; only its
                        // children can be chosen.
                        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(m.children));
                    } else if (!m.id.empty()) {
                        // The widget gets its own copy of the id and frees it when destroyed, so
                        // it doesn't depend on the list returned by menu_().
                        g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(m.id.c_str()), g_free);
                        g_signal_connect(w, "activate", G_CALLBACK(on_item), this);
                    }
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
            }
            return menu;
        }

        TrayEvents events_;
        std::function<const std::vector<MenuItem>&()> menu_;
        GtkStatusIcon* icon_ = nullptr;
        GtkWidget* popup_ = nullptr;
    };

    }  // namespace

    bool xembed_tray_present() {
        GdkDisplay* display = gdk_display_get_default();
        // The X11 calls below are valid only on an X11 display; on Wayland the answer is simply
        // no.
        if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        // A tray announces itself by owning a selection named after its screen,
        // _NET_SYSTEM_TRAY_S0 for screen 0. The answer holds for this moment only, as a tray can
        // come or go later.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
        return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
    }

    // `menu` is kept and called at every opening, so whatever it refers to must live as long as
    // the returned tray.
    std::unique_ptr<StatusIconTray> create_status_icon(const TrayConfig& config, TrayEvents events,
                                                       std::function<const std::vector<MenuItem>&()> menu) {
        return std::make_unique<GtkStatusIconTray>(config, std::move(events), std::move(menu));
    }

}  // namespace ov::platform::tray

G_GNUC_END_IGNORE_DEPRECATIONS

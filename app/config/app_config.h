#pragma once
// The program's fixed application configuration: identity, the declared main window, the base
// content-security policy of the pages, the updater's settings and the per-window grants of the
// shell facilities. Generated at build time from app/config/app.json and permissions.json, so it
// never changes while the program runs.
//
// Shell facility operations reach the native side over the page bridge like page commands, but
// their names have the form "facility:operation" ("window:minimize", "snap:detach_snap_bounds").
// Page commands (snake_case, no colon) carry no grant: every window may call them. For a facility
// operation the bridge must ask window_may(label, name) and refuse the call when it answers false.

#include <cstdint>
#include <span>
#include <string_view>

namespace ov::config {

struct Identity {
    std::string_view identifier;    // "com.kelbrook.orvanta": names the per-user folders and locks
    std::string_view product_name;  // "Orvanta"
    std::string_view version;       // "0.1.0", checked to be x.y.z when generated
    int version_major, version_minor, version_patch;
    std::string_view description;
    std::string_view authors;
    std::string_view package_name;  // "orvanta"
};

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct MainWindow {
    std::string_view label;  // "main"
    std::string_view page;   // "index.html", served from the embedded assets
    std::string_view title;
    int width, height;          // inner size, logical pixels
    int min_width, min_height;  // smallest inner size; there is no maximum
    bool center;
    bool visible;      // false: created hidden, the page shows it
    bool decorations;  // false: the page draws its own title bar
    Rgba background;
    bool resizable, maximizable, minimizable, closable;
    bool focus, focusable, shadow;
    bool fullscreen, maximized, always_on_top, always_on_bottom, transparent, skip_taskbar, content_protected,
        incognito;
    bool drag_drop;  // file drops reach the web view (the pages suppress them)
};

struct Updater {
    std::span<const std::string_view> endpoints;  // ORVANTA_UPDATE_URL replaces them at run time
    std::string_view pubkey;  // minisign public key (Base64 of the key file); empty: none configured
    bool require_signed_version;
    std::string_view install_mode;  // "passive"
};

// The maker's data service (consent, usage events, support messages): an https origin, no path.
struct DataService {
    std::string_view origin;
};

// The program's icon as PNG images, smallest first (32, 128 and 256 pixels square): the default
// icon of every window.
struct IconImage {
    int size;
    std::span<const unsigned char> png;
};

const Identity& identity();
std::span<const IconImage> window_icons();
const MainWindow& main_window();
const Updater& updater();
const DataService& data_service();

// The policy as stored, without "script-src"; the asset library's content_security_policy()
// is this plus the script-src directive with the hashes of the embedded scripts.
std::string_view base_content_security_policy();

// True when name has the form of a shell facility operation ("facility:operation").
bool is_facility_operation(std::string_view name);
// True when the operation appears in the permission catalogue.
bool is_known_operation(std::string_view operation);
// True when the window with this label is granted the facility operation. Unknown labels and
// unknown operations are refused.
bool window_may(std::string_view label, std::string_view operation);

}  // namespace ov::config

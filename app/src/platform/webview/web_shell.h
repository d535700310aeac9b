#pragma once
// The desktop shell's windows: GTK3 toplevels, each holding one WebKitGTK web view that shows an
// embedded page from the program's own scheme. One web context for all windows; the page bridge is
// a script-message handler with reply; events reach pages by evaluating a call to
// window.__ovEvent. Everything here runs on the main thread, except WebShell::post.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/monitors/monitors.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ov::platform::webview {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct WindowSpec {
    std::string label;
    std::string page;  // request path on the program's origin, for example "/index.html"
    std::string title;
    int width = 800, height = 600;  // inner size, logical pixels
    int min_width = 0, min_height = 0;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;  // a window that is not resizable cannot be maximised either
    // RGBA window and page. Without a compositor the window is opaque `background`, cut to the
    // part of the page that is drawn opaque (X shape extension).
    bool transparent = false;
    bool keep_above = false;
    bool skip_taskbar = false;
    bool takes_focus = true;  // false: never focused, not when shown nor when clicked
    bool center = true;
    Rgba background{21, 22, 24, 255};
    // The page is not loaded with the window but once it is wanted: when this window is shown,
    // when another window shown has drawn its page, or 3 s after the window was made,
    // whichever comes first. Pages share one web process, so a page nobody needs yet would hold up
    // the one being shown.
    bool page_when_needed = false;
};

// One embedded file as served: its type, bytes and the policy header for pages.
struct Resource {
    std::string mime;
    std::string body;
    std::string content_security_policy;  // empty: no header
};
using ResourceResolver = std::function<std::optional<Resource>(std::string_view path)>;

class WebWindow;
struct ShellCallbacks;

// The page's message and a reply function that may be called once, from any thread.
using MessageHandler =
    std::function<void(WebWindow& from, std::string message, std::function<void(std::string)> reply)>;

// destroyed: the window was destroyed by another client (its X window is gone); the record handed
// over is already out of the shell's table, its calls do nothing, and it is freed after the handler.
enum class WindowEvent { close_requested, theme_changed, state_changed, destroyed };
// Returns true to prevent the default action (for close_requested: keep the window; for destroyed
// there is none).
using WindowEventHandler = std::function<bool(WebWindow& window, WindowEvent event)>;

class WebWindow {
public:
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    void show();
    void hide();
    void present();  // show, raise, focus
    void unminimize();
    void minimize();
    void maximize();
    void unmaximize();
    void toggle_maximize();
    void set_fullscreen(bool on);
    void start_dragging();  // moves the window with the pointer from the page's last button press
    void request_close();   // as if the user closed it: the window-event handler decides

    // The toplevel's native handle (the X11 window id here); 0 before it is realised.
    std::uintptr_t native_handle() const;

    bool is_visible() const;
    bool is_maximized() const { return maximized_; }
    bool is_minimized() const { return minimized_; }
    bool is_fullscreen() const { return fullscreen_; }
    bool is_focused() const;
    bool is_decorated() const;

    // Outer frame in physical pixels; none until the window is realised.
    std::optional<platform::monitors::ScreenRect> outer_rect() const;
    bool move_outer(int x, int y);  // physical pixels
    bool resize_outer(int w, int h);
    int scale_factor() const;
    // Logical size and position as the window manager sees the window (for window-state).
    void logical_geometry(int& x, int& y, int& w, int& h) const;
    void restore_logical_geometry(int x, int y, int w, int h);

    // Background of the window and of its web view.
    void set_background(Rgba c);
    bool dark_theme() const;

    // Runs script in the window's page. Until the page's document exists (before its load, or
    // while it reloads) scripts wait, in order, and run once it does.
    void evaluate_script(const std::string& script);

    // Whether the window is cut to its page's opaque part (a transparent window on a screen
    // without a compositor), and whether that cut has caught up with the page (no reshape
    // pending).
    bool is_shaped() const { return shaped_; }
    bool shape_current() const { return !reshape_running_ && !reshape_again_; }
    // Whether a transparent window on a composited screen is shown but kept invisible until its
    // page has drawn what it was last sent.
    bool reveal_pending() const { return reveal_pending_; }

private:
    friend class WebShell;
    friend struct ShellCallbacks;
    WebWindow() = default;
    // Cuts the window to what the page draws once it has handled what it was sent; one at a
    // time, a request during a reshape runs another after it.
    void reshape_when_settled();
    void restart_reshape();                // drops the reshape in flight and starts anew
    void apply_shape(void* cairo_region);  // null: the whole window
    void reveal_when_drawn();              // makes the window opaque once its page has drawn
    void load_page();                      // starts loading the page unless it already has
    void map_window();                     // what show does for the toplevel

    std::string label_;
    std::string page_uri_;
    bool page_requested_ = false;
    bool page_committed_ = false;              // the document that scripts reach exists
    std::deque<std::string> waiting_scripts_;  // scripts for a document that does not exist yet
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    void* css_provider_ = nullptr;
    bool maximized_ = false, minimized_ = false, fullscreen_ = false;
    bool resizable_ = true;
    bool decorated_ = true;
    // Last button press in the page, for start_dragging.
    int press_button_ = 0;
    double press_x_root_ = 0, press_y_root_ = 0;
    std::uint32_t press_time_ = 0;
    // Shaped windows: the reshape in flight (its generation; later ones drop stale answers).
    bool shaped_ = false;
    bool reshape_running_ = false, reshape_again_ = false;
    std::uint64_t reshape_generation_ = 0;
    void* shape_ = nullptr;  // the cut last set (a cairo region), none for the whole window
    bool shape_set_ = false;
    // Transparent windows on a composited screen: they map fully transparent and become visible
    // once their page has drawn (the generation drops answers from before a later show or hide).
    bool fades_in_ = false;
    bool reveal_pending_ = false;
    std::uint64_t reveal_generation_ = 0;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);  // expired for answers after the window
};

class WebShell {
public:
    static WebShell& get();

    // Opens the display. Returns false (with the reason) when there is none.
    bool init_display(std::string* error);
    // The web context: one ephemeral store (nothing written to disk), the secure scheme `scheme`
    // answering from `resolver`. Call once before creating windows. WebKit builds the context
    // itself with the first window: that costs a tenth of a second or more (it sets up the
    // graphics stack), which start-up can spend on other work until a window is needed.
    void set_up_web_context(const std::string& scheme, ResourceResolver resolver);

    WebWindow* create_window(const WindowSpec& spec, std::string* error);
    WebWindow* find(std::string_view label) const;
    // Destroys the window without asking the window-event handler.
    void destroy_window(std::string_view label);

    void set_message_handler(MessageHandler h) { on_message_ = std::move(h); }
    void set_window_event_handler(WindowEventHandler h) { on_window_event_ = std::move(h); }

    // Delivers an event to one window (label given) or to all. Main thread.
    void deliver_event(const std::optional<std::string>& label, const std::string& event,
                       const std::string& payload_json);

    // The icon of every window (window list, task switcher): PNG images of one picture in the sizes
    // the desktop picks from. Images that do not load are skipped. Main thread, after init_display.
    void set_default_icons(const std::vector<std::string_view>& png_images);

    // Theme of all windows: dark, light, or none = follow the desktop (portal color-scheme when
    // there is one, else what GTK started with).
    void set_theme(std::optional<bool> dark);
    bool prefers_dark() const;
    bool is_composited() const;

    // Runs fn on the main loop; callable from any thread, never waits.
    static void post(std::function<void()> fn);

    int run();  // the main loop; returns the code given to quit
    void quit(int code);

    const std::string& scheme() const { return scheme_; }

private:
    WebShell() = default;
    void apply_dark(bool dark);
    void system_theme_changed();
    void start_portal_watch();
    WebKitWebContext* web_context();  // built on first use
    bool gtk_initial_dark() const;
    // Pages made to wait (page_when_needed) load once `shown`'s page has drawn after its show.
    void load_waiting_pages_once_drawn(WebWindow& shown);
    void load_waiting_pages();

    friend struct ShellCallbacks;
    friend class WebWindow;
    WebKitWebContext* context_ = nullptr;
    std::string scheme_;
    ResourceResolver resolver_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    MessageHandler on_message_;
    WindowEventHandler on_window_event_;
    std::optional<bool> theme_choice_;
    mutable std::optional<bool> gtk_initial_dark_;  // GTK's dark preference before ours, once read
    std::optional<bool> portal_dark_;
    void* main_loop_ = nullptr;
    int exit_code_ = 0;
    bool portal_started_ = false;
};

}  // namespace ov::platform::webview

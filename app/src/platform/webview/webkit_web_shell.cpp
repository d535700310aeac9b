// This file holds the Linux backend of the window shell: GTK3 toplevels with one WebKitGTK web view
// each, the program's page scheme, the page bridge's message handler and window events.
#include "platform/webview/web_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>

namespace ov::platform::webview {

namespace {
// WebKitGTK does not run animation frames for a view whose window is not mapped, but pages of
// windows created hidden wait for their first frames before they show the window. While the page
// is hidden, frames fall back to a timer (negative ids keep the two kinds apart).
constexpr const char* kHiddenFramesScript = R"JS((() => {
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) =>
    document.visibilityState === "hidden" ? -setTimeout(() => cb(performance.now()), 16) : raf(cb);
  window.cancelAnimationFrame = (id) => (id < 0 ? clearTimeout(-id) : caf(id));
})();)JS";

// Events that reach a page before its bridge script has run are kept for it, in order; the bridge
// takes them over when it starts (see __ovEvent in the pages' bridge).
constexpr const char* kEarlyEventsScript = R"JS((() => {
  const early = [];
  window.__ovEarlyEvents = early;
  window.__ovEvent = (name, payload) => { early.push([name, payload]); };
})();)JS";

// A page made to wait for its load (WindowSpec::page_when_needed) loads this long after its
// window was made at the latest.
constexpr guint kPageLatestS = 3;

// Scripts kept for a document that does not exist yet; beyond this the oldest are dropped.
constexpr std::size_t kMaxWaitingScripts = 512;

// Resolves once the page has handled what it was sent (its pending tasks, a render among them, run
// before two message round trips complete). Frames would not do: a window cut to nothing is not
// painted, so its page gets no frames.
constexpr const char* kSettledScript =
    "const tick = () => new Promise((done) => { const c = new MessageChannel(); c.port1.onmessage = () => done(); "
    "c.port2.postMessage(0); });"
    "await tick(); await tick(); return true;";

// Resolves once the page has handled what it was sent and the frames showing it have been drawn: a
// window shown after a hide would otherwise show the page as it last drew, before the hide.
constexpr const char* kDrawnScript =
    "const tick = () => new Promise((done) => { const c = new MessageChannel(); c.port1.onmessage = () => done(); "
    "c.port2.postMessage(0); });"
    "const frame = () => new Promise((done) => requestAnimationFrame(() => done()));"
    "await tick(); await tick(); await frame(); await frame(); return true;";

// A page that does not answer (busy, or its web process gone) does not keep its window invisible
// for longer than this.
constexpr guint kRevealLatestMs = 500;

// A window waiting to be made visible, from its page's frames to the toplevel's next paint.
struct RevealJob {
    std::weak_ptr<bool> life;
    WebWindow* window;
    std::uint64_t generation;
    gulong paint_handler = 0;
};

// One reshape of a shaped window, from its wait for the page to settle to its snapshot.
struct ReshapeJob {
    std::weak_ptr<bool> life;
    WebWindow* window;
    std::uint64_t generation;
};

// A page whose web process keeps ending right after it reloads would loop for good: after this
// many reloads within kCrashWindowS the page is left blank.
constexpr int kMaxCrashReloads = 3;
constexpr std::chrono::seconds kCrashWindowS{60};

// Reloads after a web process ended; main thread only.
struct CrashReloads {
    struct Page {
        std::deque<std::chrono::steady_clock::time_point> at;  // reloads within the last kCrashWindowS
        bool given_up = false;
    };
    std::map<std::string, Page, std::less<>> pages;  // by window label
    std::vector<std::string> ended;                  // labels whose process ended, not yet handled
    WebKitWebProcessTerminationReason reason = WEBKIT_WEB_PROCESS_CRASHED;
};
CrashReloads g_crash_reloads;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated on request";
    }
    return "unknown reason";
}

}  // namespace

// Signal handlers, kept in one place with access to the shell's internals.
struct ShellCallbacks {
    static WebWindow* window_of(gpointer data) { return static_cast<WebWindow*>(data); }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        WebWindow* w = window_of(data);
        auto& shell = WebShell::get();
        if (shell.on_window_event_) return shell.on_window_event_(*w, WindowEvent::close_requested) ? TRUE : FALSE;
        return FALSE;
    }

    // A window destroyed from outside is gone: it leaves the table at once, so nothing reaches its
    // widgets afterwards. The handler hears of it, and the record goes, on the next loop turn.
    static void on_destroyed(GtkWidget*, gpointer data) {
        WebWindow* w = window_of(data);
        w->window_ = nullptr;
        w->view_ = nullptr;
        auto& shell = WebShell::get();
        auto it = shell.windows_.find(w->label_);
        if (it == shell.windows_.end() || it->second.get() != w) return;  // destroy_window already took it
        WebWindow* dead = it->second.release();
        shell.windows_.erase(it);
        WebShell::post([dead] {
            const auto& handler = WebShell::get().on_window_event_;
            if (handler) handler(*dead, WindowEvent::destroyed);
            delete dead;
        });
    }

    // A toplevel destroyed by another client (XDestroyWindow, as `xdotool windowclose` does) is
    // taken down here, before GDK reads the news: GDK would first drop the window's frame clock, and
    // GTK's own teardown of the widgets would then reach the dead clock. The X window is already
    // gone, so the requests that teardown still makes for it fail harmlessly under an error trap.
    static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
        const auto* xev = static_cast<const XEvent*>(native);
        if (xev->type != DestroyNotify || xev->xdestroywindow.event != xev->xdestroywindow.window)
            return GDK_FILTER_CONTINUE;
        for (auto& [label, w] : WebShell::get().windows_) {
            if (!w->window_ || w->native_handle() != xev->xdestroywindow.window) continue;
            GtkWidget* widget = GTK_WIDGET(w->window_);
            GdkDisplay* display = gtk_widget_get_display(widget);
            gdk_x11_display_error_trap_push(display);
            gtk_widget_destroy(widget);  // on_destroyed takes it out of the table
            gdk_x11_display_error_trap_pop_ignored(display);
            break;
        }
        return GDK_FILTER_CONTINUE;
    }

    // While a window is hidden the window manager clears its states (withdrawing it drops them):
    // those changes are not the user's and are ignored, so a window hidden while maximised is still
    // known (and saved) as maximised, and shown maximised again.
    static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
        WebWindow* w = window_of(data);
        if (!w->window_ || !gtk_widget_get_visible(GTK_WIDGET(w->window_)) ||
            (ev->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) != 0) {
            return FALSE;
        }
        w->maximized_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        w->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        auto& shell = WebShell::get();
        if (shell.on_window_event_) shell.on_window_event_(*w, WindowEvent::state_changed);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        WebWindow* w = window_of(data);
        if (!w->window_ || !gtk_widget_get_visible(GTK_WIDGET(w->window_))) return FALSE;
        auto& shell = WebShell::get();
        if (shell.on_window_event_) shell.on_window_event_(*window_of(data), WindowEvent::state_changed);
        return FALSE;
    }

    // A view's web process ended, leaving its page blank. The views sharing that process hear of it
    // in the same turn; the first queues the reload of them all for the next turn. Only pages whose
    // process ended reload: a page living in another process keeps its state.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto& r = g_crash_reloads;
        if (r.ended.empty()) WebShell::post(reload_after_crash);
        r.ended.push_back(window_of(data)->label_);
        r.reason = reason;
    }

    // A reshape's window when the answer is still wanted: the window lives, has its view and has not
    // started a newer reshape since.
    static WebWindow* wanted(const ReshapeJob& job) {
        if (job.life.expired()) return nullptr;
        WebWindow* w = job.window;
        return w->view_ && w->reshape_generation_ == job.generation ? w : nullptr;
    }

    static void on_page_settled(GObject* source, GAsyncResult* res, gpointer data) {
        auto* job = static_cast<ReshapeJob*>(data);
        GError* err = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err))
            g_object_unref(v);
        if (err) g_error_free(err);  // a page that could not wait is taken as it stands
        WebWindow* w = wanted(*job);
        if (!w) {
            delete job;
            return;
        }
        webkit_web_view_get_snapshot(w->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_snapshot, job);
    }

    // The window keeps the part of the snapshot that is more than half opaque: the page's solid
    // shapes, without the soft shadows that only a compositor could blend with what lies below.
    static void on_snapshot(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<ReshapeJob> job(static_cast<ReshapeJob*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (WebWindow* w = wanted(*job)) {
            if (surface) {
                cairo_region_t* region = gdk_cairo_region_create_from_surface(surface);
                w->apply_shape(region);
                cairo_region_destroy(region);
            } else {
                // Better the whole window than none of it.
                std::fprintf(stderr, "shell: can't take the %s page's outline: %s\n", w->label_.c_str(),
                             err ? err->message : "no snapshot");
                w->apply_shape(nullptr);
            }
            w->reshape_running_ = false;
            if (w->reshape_again_) {
                w->reshape_again_ = false;
                w->reshape_when_settled();
            }
        }
        if (surface) cairo_surface_destroy(surface);
        if (err) g_error_free(err);
    }

    // A window being revealed when the answer is still wanted: alive, shown, not shown anew since.
    static WebWindow* wanted(const RevealJob& job) {
        if (job.life.expired()) return nullptr;
        WebWindow* w = job.window;
        return w->reveal_pending_ && w->reveal_generation_ == job.generation ? w : nullptr;
    }

    static void on_page_drawn(GObject* source, GAsyncResult* res, gpointer data) {
        auto* job = static_cast<RevealJob*>(data);
        GError* err = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err))
            g_object_unref(v);
        if (err) g_error_free(err);  // a page that could not wait is shown as it stands
        WebWindow* w = wanted(*job);
        GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window_)) : nullptr;
        if (!gdk) {
            if (w) reveal(w);
            delete job;
            return;
        }
        // The page's frames have reached the view; the toplevel's next paint puts them in the window.
        GdkFrameClock* clock = gdk_window_get_frame_clock(gdk);
        job->paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), job);
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
    }

    static void on_after_paint(GdkFrameClock* clock, gpointer data) {
        std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
        g_signal_handler_disconnect(clock, job->paint_handler);
        if (WebWindow* w = wanted(*job)) reveal(w);
    }

    static void reveal(WebWindow* w) {
        w->reveal_pending_ = false;
        gtk_widget_set_opacity(GTK_WIDGET(w->window_), 1.0);
    }

    // A (re)loaded page draws anew: a reshape waiting on the old document would never answer.
    // Scripts reach the document of the last commit: from a (re)load's start until its commit
    // they wait, and run once the new document exists.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        WebWindow* w = window_of(data);
        if (event == WEBKIT_LOAD_STARTED) {
            w->page_committed_ = false;
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            w->page_committed_ = true;
            std::deque<std::string> waiting = std::move(w->waiting_scripts_);
            w->waiting_scripts_.clear();
            for (const std::string& script : waiting) w->evaluate_script(script);
        } else if (event == WEBKIT_LOAD_FINISHED && w->shaped_) {
            w->restart_reshape();
        }
    }

    static void reload_after_crash() {
        auto& r = g_crash_reloads;
        std::vector<std::string> ended = std::move(r.ended);
        r.ended.clear();
        const auto now = std::chrono::steady_clock::now();
        std::string reloading;
        for (const std::string& label : ended) {
            auto it = WebShell::get().windows_.find(label);
            if (it == WebShell::get().windows_.end() || !it->second->view_) continue;  // closed meanwhile
            auto& page = r.pages[label];
            if (page.given_up) continue;
            while (!page.at.empty() && now - page.at.front() >= kCrashWindowS) page.at.pop_front();
            if (static_cast<int>(page.at.size()) >= kMaxCrashReloads) {
                page.given_up = true;
                std::fprintf(stderr,
                             "shell: web process of the %s page ended (%s) %d times within %lld s, page left blank\n",
                             label.c_str(), termination_text(r.reason), kMaxCrashReloads + 1,
                             static_cast<long long>(kCrashWindowS.count()));
                continue;
            }
            page.at.push_back(now);
            webkit_web_view_reload(it->second->view_);
            reloading += (reloading.empty() ? "" : ", ") + label;
        }
        if (!reloading.empty())
            std::fprintf(stderr, "shell: web process ended (%s), reloading pages: %s\n", termination_text(r.reason),
                         reloading.c_str());
    }

    // Remembers presses for start_dragging; a press on the border of a frameless resizable window
    // starts resizing from that edge.
    static gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
        WebWindow* w = window_of(data);
        if (ev->type != GDK_BUTTON_PRESS) return FALSE;
        w->press_button_ = static_cast<int>(ev->button);
        w->press_x_root_ = ev->x_root;
        w->press_y_root_ = ev->y_root;
        w->press_time_ = ev->time;
        if (!w->view_ || ev->button != 1 || w->decorated_ || !w->resizable_ || w->maximized_ || w->fullscreen_)
            return FALSE;
        int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view_));
        int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view_));
        constexpr double kEdge = 5;
        bool left = ev->x < kEdge, right = ev->x >= width - kEdge, top = ev->y < kEdge,
             bottom = ev->y >= height - kEdge;
        GdkWindowEdge edge;
        if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
        else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
        else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        else if (left) edge = GDK_WINDOW_EDGE_WEST;
        else if (right) edge = GDK_WINDOW_EDGE_EAST;
        else if (top) edge = GDK_WINDOW_EDGE_NORTH;
        else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
        else return FALSE;
        gtk_window_begin_resize_drag(w->window_, edge, 1, static_cast<int>(ev->x_root), static_cast<int>(ev->y_root),
                                     ev->time);
        return TRUE;
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        WebWindow* w = window_of(data);
        auto& shell = WebShell::get();
        std::string text;
        if (jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
        }
        webkit_script_message_reply_ref(reply);
        JSCContext* ctx = jsc_value_get_context(value);
        g_object_ref(ctx);
        struct Pending {
            WebKitScriptMessageReply* reply;
            JSCContext* ctx;
        };
        auto pending = std::make_shared<Pending>(Pending{reply, ctx});
        auto answer = [pending](std::string reply_text) {
            WebShell::post([pending, reply_text = std::move(reply_text)] {
                if (!pending->reply) return;
                JSCValue* v = jsc_value_new_string(pending->ctx, reply_text.c_str());
                webkit_script_message_reply_return_value(pending->reply, v);
                g_object_unref(v);
                webkit_script_message_reply_unref(pending->reply);
                g_object_unref(pending->ctx);
                pending->reply = nullptr;
            });
        };
        if (!shell.on_message_) {
            answer(R"({"err":"the page bridge is not ready"})");
            return TRUE;
        }
        shell.on_message_(*w, std::move(text), std::move(answer));
        return TRUE;
    }

    // Only the program's own pages may be shown; everything else is refused.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        auto& shell = WebShell::get();
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
            std::string own = shell.scheme_ + "://localhost/";
            if (uri.rfind(own, 0) != 0 && uri != "about:blank") {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    static void on_scheme(WebKitURISchemeRequest* request, gpointer) {
        auto& shell = WebShell::get();
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string own = shell.scheme_ + "://localhost/";
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<Resource> res;
        if (uri && std::string(uri).rfind(own, 0) == 0 && path && shell.resolver_) res = shell.resolver_(path);
        if (std::getenv("OV_WEB_CONSOLE"))
            std::fprintf(stderr, "shell: %s %s\n", res ? "serving" : "no file for", uri ? uri : "");
        if (!res) {
            GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        auto* body = new std::string(std::move(res->body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* resp =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(resp, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(resp, res->mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", res->mime.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (!res->content_security_policy.empty()) {
            soup_message_headers_append(headers, "Content-Security-Policy", res->content_security_policy.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, resp);
        g_object_unref(resp);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void on_theme_setting(GObject*, GParamSpec*, gpointer) { WebShell::get().system_theme_changed(); }

    static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer) {
        const gchar *ns = nullptr, *key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (ns && key && g_str_equal(ns, "org.freedesktop.appearance") && g_str_equal(key, "color-scheme") &&
            g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            portal_value(g_variant_get_uint32(value));
        }
        if (value) g_variant_unref(value);
    }

    static void portal_value(guint32 v) {
        auto& shell = WebShell::get();
        // 1: prefers dark, 2: prefers light, 0: no preference.
        shell.portal_dark_ = v == 1 ? std::optional<bool>(true) : v == 2 ? std::optional<bool>(false) : std::nullopt;
        if (!shell.theme_choice_) shell.apply_dark(shell.prefers_dark());
    }

    static void on_portal_read(GObject* source, GAsyncResult* res, gpointer) {
        GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if (!out) return;  // no portal: keep what GTK started with
        GVariant* inner = nullptr;
        g_variant_get(out, "(v)", &inner);
        // Read answers a variant wrapped in a variant.
        while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
            GVariant* next = g_variant_get_variant(inner);
            g_variant_unref(inner);
            inner = next;
        }
        if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) portal_value(g_variant_get_uint32(inner));
        if (inner) g_variant_unref(inner);
        g_variant_unref(out);
    }
};

WebShell& WebShell::get() {
    static WebShell shell;
    return shell;
}

bool WebShell::init_display(std::string* error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        if (error) *error = "cannot open the display";
        return false;
    }
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        gdk_window_add_filter(nullptr, ShellCallbacks::on_x_event, nullptr);
    return true;
}

void WebShell::set_up_web_context(const std::string& scheme, ResourceResolver resolver) {
    scheme_ = scheme;
    resolver_ = std::move(resolver);
}

WebKitWebContext* WebShell::web_context() {
    if (context_ || scheme_.empty()) return context_;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme_.c_str());
    webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), ShellCallbacks::on_scheme, nullptr, nullptr);
    start_portal_watch();
    return context_;
}

WebWindow* WebShell::create_window(const WindowSpec& spec, std::string* error) {
    if (!web_context()) {
        if (error) *error = "the web context is not set up";
        return nullptr;
    }
    if (windows_.count(spec.label)) {
        if (error) *error = "a window with the label \"" + spec.label + "\" already exists";
        return nullptr;
    }
    auto w = std::unique_ptr<WebWindow>(new WebWindow());
    w->label_ = spec.label;
    w->resizable_ = spec.resizable;
    w->decorated_ = spec.decorations;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window_ = GTK_WINDOW(win);
    gtk_widget_set_name(win, ("ov-" + spec.label).c_str());
    gtk_window_set_role(GTK_WINDOW(win), spec.label.c_str());  // WM_WINDOW_ROLE names the window by label
    gtk_window_set_title(w->window_, spec.title.c_str());
    gtk_window_set_default_size(w->window_, spec.width, spec.height);
    gtk_window_set_decorated(w->window_, spec.decorations);
    gtk_window_set_resizable(w->window_, spec.resizable);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geo{};
        geo.min_width = spec.min_width;
        geo.min_height = spec.min_height;
        gtk_window_set_geometry_hints(w->window_, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    if (spec.center) gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
    if (spec.keep_above) gtk_window_set_keep_above(w->window_, TRUE);
    if (spec.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(w->window_, TRUE);
        gtk_window_set_skip_pager_hint(w->window_, TRUE);
        gtk_window_set_type_hint(w->window_, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (!spec.takes_focus) {
        gtk_window_set_accept_focus(w->window_, FALSE);
        gtk_window_set_focus_on_map(w->window_, FALSE);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ov", nullptr);
    WebKitUserScript* frames = webkit_user_script_new(kHiddenFramesScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, frames);
    webkit_user_script_unref(frames);
    WebKitUserScript* early = webkit_user_script_new(kEarlyEventsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, early);
    webkit_user_script_unref(early);
    g_signal_connect(ucm, "script-message-with-reply-received::ov", G_CALLBACK(ShellCallbacks::on_message), w.get());
    // Every view after the first is created related to a living one, so all pages share one web
    // process instead of starting one each (a process costs tens of MiB, start-up time and its own
    // idle housekeeping). A related view takes its web context from the other view; its content
    // manager (this window's message handler), settings, background colour and the toplevel's
    // visual stay its own, so the transparent pill shares the process as well.
    WebKitWebView* related = nullptr;
    for (auto& [label, other] : windows_) {
        if (other->view_) {
            related = other->view_;
            break;
        }
    }
    GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", ucm, nullptr))
                              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                        "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);  // the view holds it
    w->view_ = WEBKIT_WEB_VIEW(view);
    WebKitSettings* ws = webkit_web_view_get_settings(w->view_);
    webkit_settings_set_enable_developer_extras(ws, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(ws, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(ws, FALSE);
    if (const char* c = std::getenv("OV_WEB_CONSOLE"); c && *c == '1') {
        webkit_settings_set_enable_write_console_messages_to_stdout(ws, TRUE);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(ShellCallbacks::on_permission), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(ShellCallbacks::on_press), w.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_terminated), w.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), w.get());

    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(win, rgba);
            gtk_widget_set_app_paintable(win, TRUE);
            w->set_background(Rgba{0, 0, 0, 0});
            w->fades_in_ = true;
        } else {
            // No compositor to blend the page's shadows with what lies below: the window is the
            // opaque stand-in, cut to what the page draws opaque.
            w->set_background(Rgba{spec.background.r, spec.background.g, spec.background.b, 255});
            GdkDisplay* display = gtk_widget_get_display(win);
            if (GDK_IS_X11_DISPLAY(display) && gdk_display_supports_shapes(display)) {
                w->shaped_ = true;
                const GdkRGBA clear{0, 0, 0, 0};
                webkit_web_view_set_background_color(w->view_, &clear);
            }
        }
    } else {
        w->set_background(spec.background);
    }

    if (!spec.resizable) {
        // A fixed-size window takes its size from its content's request, not from the default size.
        gtk_widget_set_size_request(view, spec.width, spec.height);
    }
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w.get());
    g_signal_connect(win, "window-state-event", G_CALLBACK(ShellCallbacks::on_state), w.get());
    g_signal_connect(win, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(ShellCallbacks::on_destroyed), w.get());
    gtk_widget_show(view);
    gtk_widget_realize(win);

    w->page_uri_ = scheme_ + "://localhost" + (spec.page.empty() || spec.page[0] != '/' ? "/" : "") + spec.page;
    WebWindow* raw = w.get();
    if (spec.page_when_needed) {
        struct Later {
            std::weak_ptr<bool> life;
            WebWindow* window;
        };
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, kPageLatestS,
            [](gpointer data) -> gboolean {
                auto* later = static_cast<Later*>(data);
                if (!later->life.expired()) later->window->load_page();
                return G_SOURCE_REMOVE;
            },
            new Later{w->life_, raw}, [](gpointer data) { delete static_cast<Later*>(data); });
    } else {
        w->load_page();
    }
    windows_.emplace(spec.label, std::move(w));
    return raw;
}

WebWindow* WebShell::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void WebShell::destroy_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::unique_ptr<WebWindow> w = std::move(it->second);
    windows_.erase(it);
    // w's destructor destroys the toplevel.
}

void WebShell::deliver_event(const std::optional<std::string>& label, const std::string& event,
                             const std::string& payload_json) {
    const auto dump = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string script = "window.__ovEvent && window.__ovEvent(" + dump(event) + "," + dump(payload_json) + ");";
    for (auto& [l, w] : windows_) {
        if (label && *label != l) continue;
        w->evaluate_script(script);
        // What a shaped page draws may change with what it hears.
        if (w->shaped_) w->reshape_when_settled();
    }
}

void WebShell::set_default_icons(const std::vector<std::string_view>& png_images) {
    GList* list = nullptr;
    for (std::string_view png : png_images) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        const bool written =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) != FALSE;
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    if (!list) return;
    gtk_window_set_default_icon_list(list);  // windows created later take it; it keeps its own refs
    for (auto& [label, w] : windows_) {
        if (w->window_) gtk_window_set_icon_list(w->window_, list);
    }
    g_list_free_full(list, g_object_unref);
}

void WebShell::set_theme(std::optional<bool> dark) {
    theme_choice_ = dark;
    apply_dark(prefers_dark());
}

bool WebShell::prefers_dark() const {
    if (theme_choice_) return *theme_choice_;
    if (portal_dark_) return *portal_dark_;
    return gtk_initial_dark();
}

bool WebShell::gtk_initial_dark() const {
    // Read when first needed, before the program sets the preference itself: asking GTK for its
    // settings loads the theme, a few dozen milliseconds that start-up spends on other work first.
    if (!gtk_initial_dark_) {
        gboolean dark = FALSE;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        gtk_initial_dark_ = dark != FALSE;
    }
    return *gtk_initial_dark_;
}

bool WebShell::is_composited() const {
    GdkScreen* s = gdk_screen_get_default();
    return s && gdk_screen_is_composited(s);
}

void WebShell::apply_dark(bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if (bool(now) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void WebShell::system_theme_changed() {
    if (!on_window_event_) return;
    // Copy the labels first: a handler may create or destroy windows.
    std::vector<std::string> labels;
    for (auto& [l, w] : windows_) labels.push_back(l);
    for (auto& l : labels) {
        if (WebWindow* w = find(l)) on_window_event_(*w, WindowEvent::theme_changed);
    }
}

void WebShell::start_portal_watch() {
    if (portal_started_) return;
    portal_started_ = true;
    gtk_initial_dark();  // before anything sets the preference
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) {
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(ShellCallbacks::on_theme_setting), nullptr);
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(ShellCallbacks::on_theme_setting), nullptr);
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, ShellCallbacks::on_portal_signal, nullptr, nullptr);
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, ShellCallbacks::on_portal_read, nullptr);
    // The connection stays open for the signal subscription.
}

void WebShell::post(std::function<void()> fn) {
    // Always queued, also on the main thread itself: a handler may then destroy the very window
    // whose signal is being delivered without pulling it from under that delivery.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

int WebShell::run() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    main_loop_ = loop;
    g_main_loop_run(loop);
    main_loop_ = nullptr;
    g_main_loop_unref(loop);
    return exit_code_;
}

void WebShell::quit(int code) {
    exit_code_ = code;
    if (main_loop_) g_main_loop_quit(static_cast<GMainLoop*>(main_loop_));
}

// ---- WebWindow ---------------------------------------------------------------------------------

WebWindow::~WebWindow() {
    if (shape_) cairo_region_destroy(static_cast<cairo_region_t*>(shape_));
    if (css_provider_) g_object_unref(css_provider_);
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebWindow::load_page() {
    if (page_requested_ || !view_) return;
    page_requested_ = true;
    webkit_web_view_load_uri(view_, page_uri_.c_str());
}

void WebShell::load_waiting_pages() {
    for (auto& [label, w] : windows_) w->load_page();
}

void WebShell::load_waiting_pages_once_drawn(WebWindow& shown) {
    bool waiting = false;
    for (auto& [label, w] : windows_) waiting = waiting || !w->page_requested_;
    if (!waiting) return;
    if (!shown.view_) {
        load_waiting_pages();
        return;
    }
    // Whatever the page answers (or if it cannot), the pages waiting load after it.
    webkit_web_view_call_async_javascript_function(
        shown.view_, kDrawnScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err))
                g_object_unref(v);
            if (err) g_error_free(err);
            WebShell::get().load_waiting_pages();
        },
        nullptr);
}

void WebWindow::show() {
    if (!window_) return;
    load_page();  // a window shown needs its page now
    map_window();
    WebShell::get().load_waiting_pages_once_drawn(*this);
}

// A hidden window hears nothing of its states (see on_state): what it is asked for while hidden is
// recorded here and given to the window manager when it is shown.
void WebWindow::map_window() {
    const bool hidden = !gtk_widget_get_visible(GTK_WIDGET(window_));
    if (hidden && maximized_) gtk_window_maximize(window_);
    if (shaped_ && hidden) {
        // Nothing of a shaped window shows before its page has drawn: it maps cut to nothing and
        // takes the page's outline once the page has handled what it was sent.
        cairo_region_t* none = cairo_region_create();
        apply_shape(none);
        cairo_region_destroy(none);
        gtk_widget_show(GTK_WIDGET(window_));
        restart_reshape();
        return;
    }
    if (fades_in_ && hidden) {
        // Shown, the view draws the page as it was before the hide (or not at all yet) until the
        // page's next frames arrive: the window maps fully transparent and becomes visible after.
        gtk_widget_set_opacity(GTK_WIDGET(window_), 0.0);
        gtk_widget_show(GTK_WIDGET(window_));
        reveal_when_drawn();
        return;
    }
    gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::reveal_when_drawn() {
    if (!view_) {
        gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0);
        return;
    }
    reveal_pending_ = true;
    auto* job = new RevealJob{life_, this, ++reveal_generation_};
    webkit_web_view_call_async_javascript_function(view_, kDrawnScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   ShellCallbacks::on_page_drawn, job);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRevealLatestMs,
        [](gpointer data) -> gboolean {
            if (WebWindow* w = ShellCallbacks::wanted(*static_cast<RevealJob*>(data))) ShellCallbacks::reveal(w);
            return G_SOURCE_REMOVE;
        },
        new RevealJob{life_, this, reveal_generation_}, [](gpointer data) { delete static_cast<RevealJob*>(data); });
}

void WebWindow::restart_reshape() {
    // Answers of a reshape started before this point describe an older page: they are dropped.
    ++reshape_generation_;
    reshape_running_ = reshape_again_ = false;
    reshape_when_settled();
}

void WebWindow::reshape_when_settled() {
    if (!shaped_ || !view_ || !is_visible()) return;  // showing it reshapes
    if (reshape_running_) {
        reshape_again_ = true;
        return;
    }
    reshape_running_ = true;
    auto* job = new ReshapeJob{life_, this, ++reshape_generation_};
    webkit_web_view_call_async_javascript_function(view_, kSettledScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   ShellCallbacks::on_page_settled, job);
}

void WebWindow::apply_shape(void* cairo_region) {
    auto* region = static_cast<cairo_region_t*>(cairo_region);
    auto* current = static_cast<cairo_region_t*>(shape_);
    if (!window_) return;
    // The page is asked after every event it hears (the level ten times a second): the same
    // outline again changes nothing on the screen.
    if (shape_set_ && (region && current ? cairo_region_equal(region, current) : region == current)) return;
    gtk_widget_shape_combine_region(GTK_WIDGET(window_), region);
    if (current) cairo_region_destroy(current);
    shape_ = region ? cairo_region_copy(region) : nullptr;
    shape_set_ = true;
}
void WebWindow::hide() {
    if (!window_) return;
    gtk_widget_hide(GTK_WIDGET(window_));
    if (reveal_pending_) {
        // A reveal still waiting is for a show that has ended; unmapped, the window can take its
        // opacity back without showing anything.
        reveal_pending_ = false;
        ++reveal_generation_;
        gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0);
    }
}
void WebWindow::present() {
    if (!window_) return;
    show();
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
}
void WebWindow::unminimize() {
    if (window_) gtk_window_deiconify(window_);
}
void WebWindow::minimize() {
    if (window_) gtk_window_iconify(window_);
}
void WebWindow::maximize() {
    if (!window_) return;
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) maximized_ = true;
    gtk_window_maximize(window_);
}
void WebWindow::unmaximize() {
    if (!window_) return;
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) maximized_ = false;
    gtk_window_unmaximize(window_);
}
void WebWindow::toggle_maximize() {
    if (maximized_) unmaximize();
    else maximize();
}
void WebWindow::set_fullscreen(bool on) {
    if (!window_) return;
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) fullscreen_ = on;
    if (on) gtk_window_fullscreen(window_);
    else gtk_window_unfullscreen(window_);
}
void WebWindow::start_dragging() {
    if (!window_ || press_button_ == 0) return;
    gtk_window_begin_move_drag(window_, press_button_, static_cast<int>(press_x_root_), static_cast<int>(press_y_root_),
                               press_time_);
}
void WebWindow::request_close() {
    if (!window_) return;
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    ev->any.window = gw ? GDK_WINDOW(g_object_ref(gw)) : nullptr;
    ev->any.send_event = TRUE;
    // Goes through the delete-event path, so the window-event handler decides.
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

std::uintptr_t WebWindow::native_handle() const {
    if (!window_) return 0;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return 0;
    return static_cast<std::uintptr_t>(GDK_WINDOW_XID(gw));
}

bool WebWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool WebWindow::is_focused() const { return window_ && gtk_window_is_active(window_); }
bool WebWindow::is_decorated() const { return window_ && gtk_window_get_decorated(window_); }

std::optional<platform::monitors::ScreenRect> WebWindow::outer_rect() const {
    if (!window_) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw) return std::nullopt;
    int s = gdk_window_get_scale_factor(gw);
    platform::monitors::ScreenRect r;
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gw, &frame);
        r = {frame.x * s, frame.y * s, frame.width * s, frame.height * s};
    } else {
        // A hidden window has no frame yet: its requested position and size stand for it.
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(window_, &x, &y);
        gtk_window_get_size(window_, &w, &h);
        r = {x * s, y * s, w * s, h * s};
    }
    return r;
}

bool WebWindow::move_outer(int x, int y) {
    if (!window_) return false;
    int s = scale_factor();
    gtk_window_move(window_, x / s, y / s);
    return true;
}

bool WebWindow::resize_outer(int w, int h) {
    int s = scale_factor();
    if (!window_ || w <= 0 || h <= 0) return false;
    gtk_window_resize(window_, w / s, h / s);
    return true;
}

int WebWindow::scale_factor() const {
    int s = window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
    return s > 0 ? s : 1;
}

void WebWindow::logical_geometry(int& x, int& y, int& w, int& h) const {
    x = y = w = h = 0;
    if (!window_) return;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
}

void WebWindow::restore_logical_geometry(int x, int y, int w, int h) {
    if (!window_) return;
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, x, y);
    gtk_window_resize(window_, w, h);
}

void WebWindow::set_background(Rgba c) {
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    // A shaped window's page stays transparent: its outline is what the page draws opaque.
    if (view_ && !shaped_) webkit_web_view_set_background_color(view_, &rgba);
    if (!window_) return;
    if (!css_provider_) {
        css_provider_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css_provider_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gchar* css = g_strdup_printf("window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
    gtk_css_provider_load_from_data(GTK_CSS_PROVIDER(css_provider_), css, -1, nullptr);
    g_free(css);
}

bool WebWindow::dark_theme() const { return WebShell::get().prefers_dark(); }

void WebWindow::evaluate_script(const std::string& script) {
    if (!view_) return;
    if (!page_committed_) {
        if (waiting_scripts_.size() >= kMaxWaitingScripts) waiting_scripts_.pop_front();
        waiting_scripts_.push_back(script);
        return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ov::platform::webview

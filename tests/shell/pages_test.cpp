// The embedded pages inside the shell: the content policy, the page bridge both ways, the grants of
// the pill window and what of it shows without a compositor, events by window, and the theme the
// pages see.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "app_config.h"
#include "commands/dispatcher.h"
#include "common/events.h"
#include "shell/app_windows.h"
#include "shell/bridge.h"
#include "shell/facilities.h"
#include "shell/page_assets.h"
#include "platform/webview/web_shell.h"
#include "x11_probe.h"
#include "shell/page_driver.h"

using namespace ov;
using nlohmann::json;
using platform::webview::WebShell;
using platform::webview::WebWindow;
using namespace std::chrono_literals;

namespace {

using ov::test::in_page;
using ov::test::spin_until;

// One page call through the real bridge: {"ok": ...} or {"err": ...} as the page receives it.
json page_call(platform::webview::WebWindow& w, const std::string& cmd, const json& args = json::object()) {
    std::string msg = json{{"cmd", cmd}, {"args", args}}.dump();
    auto r =
        in_page(w, "return JSON.parse(await window.webkit.messageHandlers.ov.postMessage(" + json(msg).dump() + "));");
    return r ? *r : json("timeout");
}

// The shell, its web context and the page bridge, set up once for the whole program.
commands::CommandTable* g_table = nullptr;
shell::Bridge* g_bridge = nullptr;
void set_up_shell() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string error;
    ASSERT_TRUE(platform::webview::WebShell::get().init_display(&error)) << error;
    platform::webview::WebShell::get().set_up_web_context("orvanta", shell::embedded_pages());
    g_table = new commands::CommandTable();
    g_table->add("echo", commands::Mode::sync, [](const commands::Invocation& inv) {
        return commands::Reply::success(json{{"id", inv.args.text("id")}, {"from", inv.window_label}});
    });
    g_table->add("slow", commands::Mode::async, [](const commands::Invocation&) {
        std::this_thread::sleep_for(100ms);
        return commands::Reply::success("late");
    });
    g_table->add("refuse", commands::Mode::sync,
                 [](const commands::Invocation&) { return commands::Reply::failure("download_network: HTTP 416"); });
    g_bridge =
        new shell::Bridge(*g_table, [](std::string_view l, std::string_view op) { return config::window_may(l, op); });
    shell::add_shell_facilities(*g_bridge);
    platform::webview::WebShell::get().set_message_handler(
        [](platform::webview::WebWindow& from, std::string message, std::function<void(std::string)> reply) {
            g_bridge->handle(from.label(), message, std::move(reply), nullptr, nullptr);
        });
    shell::install_page_event_sink();
}

// The main window and the pill as the program makes them, their pages loaded.
void create_main_and_pill() {
    std::string error;
    for (auto spec : {shell::main_window_spec(), shell::pill_window_spec()}) {
        ASSERT_TRUE(platform::webview::WebShell::get().create_window(spec, &error)) << error;
    }
    for (const char* label : {"main", "pill"}) {
        platform::webview::WebWindow& w = *platform::webview::WebShell::get().find(label);
        ASSERT_TRUE(spin_until([&] { return ov::test::page_ready(w); }))
            << label << ": the page and its scripts never loaded";
    }
}

class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        set_up_shell();
        create_main_and_pill();
    }

    // WebKit's helper processes end a little after their views: wait for them, so nothing of this
    // test still writes into the session's folders once it has ended.
    static void TearDownTestSuite() {
        for (const char* label : {"main", "pill"}) platform::webview::WebShell::get().destroy_window(label);
        spin_until([] { return children_of(getpid()) == 0; }, 10s);
    }
    static int children_of(pid_t parent) {  // web processes of this program still running
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream f(e.path() / "stat");
            std::string line;
            if (!std::getline(f, line)) continue;
            auto close = line.rfind(')');
            if (close == std::string::npos || close + 4 > line.size()) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid != parent || state == 'Z') continue;
            // The web processes draw (and fill the shader cache); the network process lives as long
            // as the web context, which is the whole program.
            std::ifstream comm(e.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("WebKitWebProces", 0) == 0 || name.rfind("WebKitGPUProces", 0) == 0) ++n;
        }
        return n;
    }

    static platform::webview::WebWindow& win(const char* label) {
        return *platform::webview::WebShell::get().find(label);
    }
};

}  // namespace

TEST_F(Pages, PolicyRefusesInlineScriptsAndOtherHosts) {
    platform::webview::WebWindow& main = win("main");
    auto r = in_page(main, R"JS(
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective + ' ' + e.blockedURI));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    let fetched = 'allowed';
    try { await fetch('https://example.org/collect'); } catch (e) { fetched = 'refused'; }
    await new Promise((done) => setTimeout(done, 50));
    return { inlineRan: window.__inlineRan === true, fetched, seen };
  )JS");
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)["inlineRan"].get<bool>()) << r->dump();
    EXPECT_EQ((*r)["fetched"], "refused");
    std::string seen = (*r)["seen"].dump();
    EXPECT_NE(seen.find("script-src"), std::string::npos) << seen;
    EXPECT_NE(seen.find("connect-src https://example.org"), std::string::npos)
        << "the fetch must be stopped by the policy, not by the network: " << seen;
}

TEST_F(Pages, BridgeRepliesResolveAndRejectionsCarryTheErrorText) {
    platform::webview::WebWindow& main = win("main");
    EXPECT_EQ(page_call(main, "echo", {{"id", "x1"}}), json({{"ok", {{"id", "x1"}, {"from", "main"}}}}));
    EXPECT_EQ(page_call(main, "refuse"), json({{"err", "download_network: HTTP 416"}}));
    EXPECT_EQ(page_call(main, "slow"), json({{"ok", "late"}})) << "an async command answers from its task";
    EXPECT_EQ(page_call(main, "nope"), json({{"err", commands::not_found_text("nope")}}));
    json bad = page_call(main, "echo", {{"id", 7}});
    ASSERT_TRUE(bad.contains("err"));
    EXPECT_NE(bad["err"].get<std::string>().find("expected a string"), std::string::npos);
    // Two calls in flight at once each get their own reply.
    auto both = in_page(main, R"JS(
    const post = (m) => window.webkit.messageHandlers.ov.postMessage(JSON.stringify(m));
    const [a, b] = await Promise.all([post({cmd: 'slow', args: {}}), post({cmd: 'echo', args: {id: 'q'}})]);
    return [JSON.parse(a), JSON.parse(b)];
  )JS");
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)[0], json({{"ok", "late"}}));
    EXPECT_EQ((*both)[1]["ok"]["id"], "q");
}

// Fault pinned: the transparent pill started a web process of its own (about 180 MiB more).
TEST_F(Pages, TheMainAndPillPagesShareOneWebProcess) { EXPECT_EQ(children_of(getpid()), 1); }

TEST_F(Pages, PillIsRefusedWindowOperationsButHearsItsEvents) {
    platform::webview::WebWindow& pill = win("pill");
    for (const char* op : {"window:minimize", "window:show", "window:available_monitors", "window:start_dragging"}) {
        EXPECT_EQ(page_call(pill, op), json({{"err", shell::Bridge::refused_text(op, "pill")}})) << op;
    }
    EXPECT_FALSE(pill.is_visible()) << "a refused show must not show the pill";
    EXPECT_EQ(page_call(pill, "event:listen", {{"event", "pill-state"}}), json({{"ok", nullptr}}));
    EXPECT_EQ(page_call(pill, "echo", {{"id", "p"}})["ok"]["from"], "pill") << "page commands need no grant";

    // Record what reaches each page, then emit from another thread as the program's areas do.
    const char* recorder = R"JS(
    if (!window.__got) {
      window.__got = [];
      const deliver = window.__ovEvent;
      window.__ovEvent = (name, payload) => { window.__got.push([name, payload]); deliver(name, payload); };
    }
    return true;
  )JS";
    ASSERT_TRUE(in_page(pill, recorder));
    ASSERT_TRUE(in_page(win("main"), recorder));
    std::thread([] {
        emit_event_to("pill", "pill-state", R"({"kind":"listening","app":"Editor"})");
        emit_event("settings-changed", "null");
    }).join();
    auto got = [](platform::webview::WebWindow& w) {
        return in_page(w, "return window.__got;").value_or(json::array());
    };
    ASSERT_TRUE(spin_until([&] { return got(pill).size() == 2; }));
    EXPECT_EQ(got(pill)[0], json({"pill-state", R"({"kind":"listening","app":"Editor"})"}));
    EXPECT_EQ(got(pill)[1], json({"settings-changed", "null"}));
    ASSERT_TRUE(spin_until([&] { return got(win("main")).size() == 1; }));
    EXPECT_EQ(got(win("main"))[0][0], "settings-changed") << "pill-state goes to the pill only";
}

TEST_F(Pages, ThemeChoiceReachesThePagesColourScheme) {
    platform::webview::WebWindow& main = win("main");
    auto dark = [&] { return in_page(main, "return matchMedia('(prefers-color-scheme: dark)').matches;"); };
    shell::apply_theme("dark");
    EXPECT_TRUE(spin_until([&] { return dark() == json(true); }, 5s));
    EXPECT_EQ(shell::background_for(main.dark_theme()), (platform::webview::Rgba{21, 22, 24, 255}));
    shell::apply_theme("light");
    EXPECT_TRUE(spin_until([&] { return dark() == json(false); }, 5s));
    EXPECT_EQ(shell::background_for(main.dark_theme()), (platform::webview::Rgba{245, 244, 236, 255}));
    shell::apply_theme("system");  // the test desktop has no preference: GTK's own (light)
    EXPECT_TRUE(spin_until([&] { return dark() == json(false); }, 5s));
}

TEST_F(Pages, NavigationAwayFromTheProgramsPagesIsRefused) {
    platform::webview::WebWindow& main = win("main");
    ASSERT_TRUE(in_page(main, "window.location.href = 'https://example.org/'; return true;"));
    // Give the refused navigation a moment to have happened, then the page is still ours.
    auto start = std::chrono::steady_clock::now();
    spin_until([&] { return std::chrono::steady_clock::now() - start > 300ms; }, 1s);
    auto uri = in_page(main, "return location.href;");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->get<std::string>().rfind("orvanta://localhost/", 0), 0u) << *uri;
}

namespace {
std::vector<std::string> net_wm_state(Display* d, Window w) {
    std::vector<std::string> out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            out.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return out;
}
}  // namespace

TEST_F(Pages, PillStaysOnTopOutOfTheTaskbarAndNeverTakesTheFocus) {
    platform::webview::WebWindow& main = win("main");
    platform::webview::WebWindow& pill = win("pill");
    main.present();
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window main_x = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(main.gtk_window())));
    Window pill_x = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(pill.gtk_window())));
    auto focused = [&] {
        Window f;
        int revert;
        XGetInputFocus(d, &f, &revert);
        return f;
    };
    ASSERT_TRUE(spin_until([&] { return main.is_focused(); }, 5s)) << "the main window takes the focus";

    pill.show();
    auto has = [](const std::vector<std::string>& v, const char* s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    ASSERT_TRUE(spin_until(
        [&] {
            auto st = net_wm_state(d, pill_x);
            return has(st, "_NET_WM_STATE_ABOVE") && has(st, "_NET_WM_STATE_SKIP_TASKBAR") &&
                   has(st, "_NET_WM_STATE_SKIP_PAGER");
        },
        5s))
        << "the window manager keeps the pill above and out of the taskbar and pager";
    XWMHints* hints = XGetWMHints(d, pill_x);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input) << "the pill asks never to get keyboard input";
    XFree(hints);

    // Showing the pill leaves the focus where it was.
    auto start = std::chrono::steady_clock::now();
    spin_until([&] { return std::chrono::steady_clock::now() - start > 300ms; }, 1s);
    EXPECT_TRUE(main.is_focused());
    EXPECT_NE(focused(), pill_x);
    (void)main_x;

    pill.hide();
}

namespace {

// What the screen shows over an area, pixel by pixel.
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
Shot screen_shot(Display* d, const ov::test::Geometry& g) {
    Shot s;
    XImage* img = XGetImage(d, DefaultRootWindow(d), g.x, g.y, static_cast<unsigned>(g.width),
                            static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
    if (!img) return s;
    s.width = g.width;
    s.height = g.height;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) s.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff));
    XDestroyImage(img);
    return s;
}
bool dark(std::uint32_t p) { return ((p >> 16) & 0xff) < 0x80 && ((p >> 8) & 0xff) < 0x80 && (p & 0xff) < 0x80; }

// The capsule: a rectangle whose corners are cut off by 10 px along each edge.
struct Capsule {
    double x = 0, y = 0, width = 0, height = 0;
    // Whether a pixel lies within `slack` pixels of the outline or inside it.
    bool near(int px, int py, double slack) const {
        const double cx = px + 0.5, cy = py + 0.5;
        const double dx = std::min(cx - x, x + width - cx), dy = std::min(cy - y, y + height - cy);
        return dx >= -slack && dy >= -slack && dx + dy >= 10 - 2 * slack;
    }
};

// Sends `state` to the pill until its page has drawn it (the page may not have subscribed yet when
// the first one goes): the capsule's box in the window as [x, y, width, height], or none.
std::optional<json> drawn_capsule_box(WebWindow& pill, const std::string& state) {
    const std::string kind = json::parse(state)["kind"];
    std::optional<json> rect;
    const bool drawn = spin_until([&] {
        emit_event_to("pill", "pill-state", state);
        rect = in_page(pill,
                       "const c = document.querySelector('[data-kind]');"
                       "if (!c || c.dataset.kind !== " +
                           json(kind).dump() +
                           ") return null;"
                           "const r = c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];");
        return rect && rect->is_array();
    });
    return drawn ? rect : std::nullopt;
}

}  // namespace

// On a screen without a compositor the pill's page cannot blend its shadow with the desktop: the
// window is cut to its capsule, so nothing dark shows around it, and it shows nothing before the
// page has drawn the capsule (no empty box first).
TEST_F(Pages, WithoutACompositorOnlyThePillsCapsuleShows) {
    platform::webview::WebWindow& pill = win("pill");
    ASSERT_FALSE(WebShell::get().is_composited()) << "the test session runs no compositor";
    EXPECT_TRUE(pill.is_shaped());
    win("main").hide();
    ov::test::X11Probe probe;
    ASSERT_TRUE(probe.ok());
    Display* d = probe.display();
    // A bright desktop under the pill, so that any dark pixel is the pill's.
    constexpr std::uint32_t kDesk = 0xf0c040;
    XSetWindowBackground(d, DefaultRootWindow(d), kDesk);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    Window pill_x = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(pill.gtk_window())));
    ASSERT_EQ(page_call(pill, "event:listen", {{"event", "pill-state"}}), json({{"ok", nullptr}}));

    struct Step {
        const char* state;
        bool shown_first;  // the state arrives while the pill is hidden, then it is shown
    };
    const Step steps[] = {
        {R"({"kind":"listening"})", true},
        // A wider capsule while shown: the cut follows it.
        {R"({"kind":"inserted","app":"A text editor with a rather long name for its window"})", false},
        {R"({"kind":"starting"})", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        if (step.shown_first) pill.hide();
        const std::optional<json> rect = drawn_capsule_box(pill, step.state);
        ASSERT_TRUE(rect) << "the page never drew the state";
        const Capsule capsule{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]};
        if (step.shown_first) pill.show();
        // Every look from here until the capsule is on the screen finds nothing dark outside it.
        std::string fault, last;
        bool painted = false;
        const bool settled = spin_until(
            [&] {
                if (!probe.viewable(pill_x)) return false;
                const Shot shot = screen_shot(d, probe.geometry(pill_x));
                if (shot.rgb.empty()) return false;
                long inside = 0, capsule_colour = 0;
                for (int y = 0; y < shot.height && fault.empty(); ++y) {
                    for (int x = 0; x < shot.width; ++x) {
                        const std::uint32_t p = shot.at(x, y);
                        if (capsule.near(x, y, -1.5)) {
                            ++inside;
                            if (p == 0x1e1f22) ++capsule_colour;
                        } else if (!capsule.near(x, y, 1.5) && dark(p)) {
                            char text[96];
                            std::snprintf(text, sizeof text, "dark pixel %06x at %d,%d outside the capsule", p, x, y);
                            fault = text;
                            break;
                        }
                    }
                }
                painted = inside > 0 && capsule_colour > inside / 2 && pill.shape_current();
                char text[160];
                std::snprintf(text, sizeof text,
                              "%ld of %ld pixels inside in the capsule colour, shape %s, centre %06x", capsule_colour,
                              inside, pill.shape_current() ? "current" : "pending",
                              shot.at(shot.width / 2, shot.height / 2));
                last = text;
                return !fault.empty() || painted;
            },
            std::chrono::milliseconds(10000));
        EXPECT_EQ(fault, "");
        EXPECT_TRUE(settled && painted) << "the capsule never showed: " << last;
    }
    pill.hide();
    XSetWindowBackground(d, DefaultRootWindow(d), 0);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
}

// A page made to wait (the pill's) does not load with its window; it loads once a window shown has
// drawn, and what it was sent before it existed is not lost: the last state of each event reaches it.
TEST_F(Pages, AWaitingPageLoadsAfterAShownWindowAndKeepsWhatItWasSent) {
    platform::webview::WindowSpec spec = shell::pill_window_spec();
    ASSERT_TRUE(spec.page_when_needed);
    spec.label = "waiting";
    std::string error;
    platform::webview::WebWindow* waiting = WebShell::get().create_window(spec, &error);
    ASSERT_TRUE(waiting) << error;
    emit_event_to("waiting", "pill-state", R"({"kind":"listening","app":"Editor"})");
    emit_event_to("waiting", "pill-level", R"({"level":0.5,"seconds":3})");
    emit_event_to("waiting", "pill-state", R"({"kind":"transcribing"})");
    // A page made at the same time without waiting loads; the waiting one, made first, does not.
    platform::webview::WindowSpec at_once = spec;
    at_once.label = "at-once";
    at_once.page_when_needed = false;
    platform::webview::WebWindow* control = WebShell::get().create_window(at_once, &error);
    ASSERT_TRUE(control) << error;
    ASSERT_TRUE(spin_until([&] { return ov::test::page_ready(*control); }));
    EXPECT_FALSE(ov::test::page_ready(*waiting)) << "the page loaded before anything needed it";
    WebShell::get().destroy_window("at-once");

    win("main").show();
    ASSERT_TRUE(spin_until([&] { return ov::test::page_ready(*waiting); })) << "the waiting page never loaded";
    std::optional<json> kind;
    EXPECT_TRUE(spin_until([&] {
        kind = in_page(*waiting, "const c = document.querySelector('[data-kind]'); return c ? c.dataset.kind : null;");
        return kind && *kind == json("transcribing");
    })) << "the page shows "
        << (kind ? kind->dump() : "nothing") << ", not the last state it was sent";
    win("main").hide();
    WebShell::get().destroy_window("waiting");
}

// Fault pinned: a window closed from outside stayed in the table; events reached its destroyed widgets (0d067ea).
TEST_F(Pages, AWindowClosedFromOutsideLeavesTheShell) {
    // A window whose close request nobody keeps (not main, not setup) is closed by the shell; it
    // must be gone from the table, so later events and look-ups never reach its widgets.
    platform::webview::WindowSpec spec = shell::pill_window_spec();
    spec.label = "spare";
    std::string error;
    platform::webview::WebWindow* spare = platform::webview::WebShell::get().create_window(spec, &error);
    ASSERT_TRUE(spare) << error;
    ASSERT_TRUE(spin_until([&] {
        auto r = in_page(*spare, "return document.readyState === 'complete';");
        return r && *r == json(true);
    }));
    spare->request_close();
    EXPECT_EQ(platform::webview::WebShell::get().find("spare"), nullptr);
    emit_event("settings-changed", "null");
    auto start = std::chrono::steady_clock::now();
    spin_until([&] { return std::chrono::steady_clock::now() - start > 200ms; }, 1s);
    // The other windows still answer, and the label can be used again.
    EXPECT_EQ(page_call(win("main"), "echo", {{"id", "after"}})["ok"]["id"], "after");
    spare = platform::webview::WebShell::get().create_window(spec, &error);
    ASSERT_TRUE(spare) << error;
    platform::webview::WebShell::get().destroy_window("spare");
    EXPECT_EQ(platform::webview::WebShell::get().find("spare"), nullptr);
}

namespace {

// A desktop of one bright colour, as a root pixmap that compositors paint under the windows.
constexpr std::uint32_t kBrightDesk = 0xf0c040;
void set_desktop(Display* d, std::optional<std::uint32_t> colour) {
    Window root = DefaultRootWindow(d);
    Atom pmap = XInternAtom(d, "_XROOTPMAP_ID", False), esetroot = XInternAtom(d, "ESETROOT_PMAP_ID", False);
    if (!colour) {
        XDeleteProperty(d, root, pmap);
        XDeleteProperty(d, root, esetroot);
        XSetWindowBackground(d, root, 0);
        XClearWindow(d, root);
        XSync(d, False);
        return;
    }
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    Pixmap pixmap = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetForeground(d, gc, *colour);
    XFillRectangle(d, pixmap, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    for (Atom a : {pmap, esetroot})
        XChangeProperty(d, root, a, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pixmap), 1);
    XSync(d, False);  // the pixmap stays with the server until the session ends
}

int channel_step(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return most;
}

// Where the shot has a hard edge away from the capsule: a straight run of pixel pairs whose step is
// sharp (several levels, and far steeper than the steps beside it), which a shadow that fades out
// never has. The capsule's own outline, 3 px either side, is left out. Empty when there is none.
std::string hard_edge(const Shot& s, const Capsule& capsule) {
    constexpr int kRun = 8;
    auto sharp = [&](int x, int y, int dx, int dy) {  // the pair (x, y) and (x + dx, y + dy)
        auto step = [&](int k) {
            const int x0 = x + k * dx, y0 = y + k * dy, x1 = x0 + dx, y1 = y0 + dy;
            if (x0 < 0 || y0 < 0 || x1 >= s.width || y1 >= s.height) return 0;
            return channel_step(s.at(x0, y0), s.at(x1, y1));
        };
        if (capsule.near(x, y, 3) || capsule.near(x + dx, y + dy, 3)) return false;
        const int here = step(0);
        return here >= 4 && here > 2 * std::max(step(-1), step(1)) + 1;
    };
    for (int dir = 0; dir < 2; ++dir) {
        const int dx = dir == 0 ? 1 : 0, dy = dir == 0 ? 0 : 1;  // the step's direction
        // A line across the step runs along the other axis.
        const int lines = dir == 0 ? s.width - 1 : s.height - 1, along = dir == 0 ? s.height : s.width;
        for (int line = 0; line < lines; ++line) {
            int run = 0;
            for (int i = 0; i < along; ++i) {
                const int x = dir == 0 ? line : i, y = dir == 0 ? i : line;
                run = sharp(x, y, dx, dy) ? run + 1 : 0;
                if (run == kRun) {
                    char text[160];
                    std::snprintf(text, sizeof text, "a %s edge at %d,%d: %06x next to %06x",
                                  dir == 0 ? "vertical" : "horizontal", x, y, s.at(x, y), s.at(x + dx, y + dy));
                    return text;
                }
            }
        }
    }
    return "";
}

// Writes a shot as a PNG into the folder OV_TEST_SHOT_DIR names, when it names one.
void keep_shot(const Shot& s, const std::string& name) {
    const char* dir = std::getenv("OV_TEST_SHOT_DIR");
    if (!dir || !*dir || s.rgb.empty()) return;
    std::vector<guchar> bytes;
    for (std::uint32_t p : s.rgb)
        for (int shift : {16, 8, 0}) bytes.push_back(static_cast<guchar>((p >> shift) & 0xff));
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, s.width, s.height, s.width * 3,
                                             nullptr, nullptr);
    gdk_pixbuf_save(pb, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
}

}  // namespace

// The pill on a composited screen: a compositor runs before the program makes its windows, as on a
// desktop that has one.
class PillWithACompositor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        set_up_shell();
        const char* argv[] = {"picom", "--backend", "xrender", nullptr};
        GError* err = nullptr;
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &compositor_, &err))
            << (err ? err->message : "");
        ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }, 10s))
            << "the compositor never took the screen";
        create_main_and_pill();
    }
    static void TearDownTestSuite() {
        for (const char* label : {"main", "pill"}) platform::webview::WebShell::get().destroy_window(label);
        if (compositor_ > 0) {
            kill(compositor_, SIGTERM);
            waitpid(compositor_, nullptr, 0);
            g_spawn_close_pid(compositor_);
            compositor_ = 0;
            spin_until([] { return !gdk_screen_is_composited(gdk_screen_get_default()); }, 10s);
        }
    }
    static platform::webview::WebWindow& win(const char* label) {
        return *platform::webview::WebShell::get().find(label);
    }
    static inline GPid compositor_ = 0;
};

// Over a bright desktop the pill's shadow fades out all round the capsule, with no edge where the
// window ends, and the window shows nothing until the capsule of the state it was sent is drawn
// (neither an empty box nor the capsule of the state before), also the first time it shows.
TEST_F(PillWithACompositor, TheShadowFadesOutAndNothingShowsBeforeTheCapsule) {
    platform::webview::WebWindow& pill = win("pill");
    ASSERT_TRUE(WebShell::get().is_composited());
    // The main page shows its window once it has drawn: out of the way, then.
    spin_until([&] { return win("main").is_visible(); }, 10s);
    win("main").hide();
    ov::test::X11Probe probe;
    ASSERT_TRUE(probe.ok());
    Display* d = probe.display();
    set_desktop(d, kBrightDesk);
    // Near the bottom of the screen, as the program places it, with room on every side to see
    // where its shadow ends.
    gtk_window_move(pill.gtk_window(), 810, 950);
    Window pill_x = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(pill.gtk_window())));
    ASSERT_EQ(page_call(pill, "event:listen", {{"event", "pill-state"}}), json({{"ok", nullptr}}));

    struct Step {
        const char* state;
        bool shown_first;  // the state arrives while the pill is hidden, then it is shown
    };
    const Step steps[] = {
        {R"({"kind":"listening"})", true},
        // The widest capsule, while shown: the shadow has the least room at the sides.
        {R"({"kind":"inserted","app":"A text editor with a rather long name for its window"})", false},
        // Narrower again after a hide: the wide capsule must not show first.
        {R"({"kind":"starting"})", true},
        // Two lines, while shown.
        {R"({"kind":"copied","reason":"focus_moved"})", false},
        // The widest capsule as the first thing shown.
        {R"({"kind":"inserted","app":"Another text editor with a rather long name"})", true},
    };
    int step_no = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        ++step_no;
        if (step.shown_first) pill.hide();
        const std::optional<json> rect = drawn_capsule_box(pill, step.state);
        ASSERT_TRUE(rect) << "the page never drew the state";
        if (step.shown_first) {
            // As the program shows the pill: hidden, it was sent "idle"; the new state goes just
            // before the window is shown, and the page handles it while the window maps.
            emit_event_to("pill", "pill-state", R"({"kind":"idle"})");
            ASSERT_TRUE(spin_until([&] {
                auto r = in_page(pill, "return document.querySelector('[data-kind]') === null;");
                return r && *r == json(true);
            }));
            emit_event_to("pill", "pill-state", step.state);
            pill.show();
        }
        constexpr int kMargin = 24;
        std::string fault, last;
        int shots = 0, painted_shots = 0;
        const bool settled = spin_until(
            [&] {
                if (!probe.viewable(pill_x)) return false;
                ov::test::Geometry g = probe.geometry(pill_x);
                const Capsule capsule{(*rect)[0].get<double>() + kMargin, (*rect)[1].get<double>() + kMargin,
                                      (*rect)[2], (*rect)[3]};
                g = {g.x - kMargin, g.y - kMargin, g.width + 2 * kMargin, g.height + 2 * kMargin};
                const Shot shot = screen_shot(d, g);
                if (shot.rgb.empty()) return false;
                ++shots;
                long inside = 0, capsule_colour = 0, shown = 0;
                for (int y = 0; y < shot.height && fault.empty(); ++y) {
                    for (int x = 0; x < shot.width; ++x) {
                        const std::uint32_t p = shot.at(x, y);
                        if (p != kBrightDesk) ++shown;
                        if (capsule.near(x, y, -2)) {
                            ++inside;
                            if (p == 0x1e1f22) ++capsule_colour;
                        } else if (!capsule.near(x, y, 1.5) && dark(p)) {
                            char text[96];
                            std::snprintf(text, sizeof text, "dark pixel %06x at %d,%d outside the capsule", p, x, y);
                            fault = text;
                            break;
                        }
                    }
                }
                // Drawn: mostly the capsule's colour, out to both its ends (not a narrower one).
                const int mid = static_cast<int>(capsule.y + capsule.height / 2);
                const bool painted = inside > 0 && capsule_colour > inside / 2 &&
                                     shot.at(static_cast<int>(capsule.x) + 3, mid) == 0x1e1f22 &&
                                     shot.at(static_cast<int>(capsule.x + capsule.width) - 4, mid) == 0x1e1f22;
                if (fault.empty() && step.shown_first && shown > 0 && !painted)
                    fault = "the window showed before its capsule was drawn";
                if (fault.empty() && shown > 0 && pill.reveal_pending())
                    fault = "the window showed while its page was still drawing";
                if (fault.empty() && painted) {
                    fault = hard_edge(shot, capsule);
                    ++painted_shots;
                }
                if (!fault.empty() || painted_shots == 1)
                    keep_shot(shot, "pill-composited-" + std::to_string(step_no) + "-" + std::to_string(shots));
                char text[160];
                std::snprintf(text, sizeof text, "%ld of %ld pixels inside in the capsule colour, %ld not the desktop",
                              capsule_colour, inside, shown);
                last = text;
                // A few looks at the drawn capsule: the last frames of a change are drawn too.
                return !fault.empty() || painted_shots >= 3;
            },
            std::chrono::milliseconds(10000));
        EXPECT_EQ(fault, "") << "look " << shots;
        EXPECT_TRUE(settled) << "the capsule never showed: " << last;
    }
    pill.hide();
    set_desktop(d, std::nullopt);
}

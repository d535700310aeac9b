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

class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(platform::webview::WebShell::get().init_display(&error)) << error;
        platform::webview::WebShell::get().set_up_web_context("orvanta", shell::embedded_pages());
        table_ = new commands::CommandTable();
        table_->add("echo", commands::Mode::sync, [](const commands::Invocation& inv) {
            return commands::Reply::success(json{{"id", inv.args.text("id")}, {"from", inv.window_label}});
        });
        table_->add("slow", commands::Mode::async, [](const commands::Invocation&) {
            std::this_thread::sleep_for(100ms);
            return commands::Reply::success("late");
        });
        table_->add("refuse", commands::Mode::sync,
                    [](const commands::Invocation&) { return commands::Reply::failure("download_network: HTTP 416"); });
        bridge_ = new shell::Bridge(*table_,
                                    [](std::string_view l, std::string_view op) { return config::window_may(l, op); });
        shell::add_shell_facilities(*bridge_);
        platform::webview::WebShell::get().set_message_handler(
            [](platform::webview::WebWindow& from, std::string message, std::function<void(std::string)> reply) {
                bridge_->handle(from.label(), message, std::move(reply), nullptr, nullptr);
            });
        shell::install_page_event_sink();
        for (auto spec : {shell::main_window_spec(), shell::pill_window_spec()}) {
            ASSERT_TRUE(platform::webview::WebShell::get().create_window(spec, &error)) << error;
        }
        for (const char* label : {"main", "pill"}) {
            platform::webview::WebWindow& w = *platform::webview::WebShell::get().find(label);
            ASSERT_TRUE(spin_until([&] {
                auto r =
                    in_page(w, "return document.readyState === 'complete' && typeof window.__ovEvent === 'function';");
                return r && *r == json(true);
            })) << label
                << ": the page and its scripts never loaded";
        }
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
    static inline commands::CommandTable* table_ = nullptr;
    static inline shell::Bridge* bridge_ = nullptr;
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

// What the screen shows over a window's area, pixel by pixel (no compositor: the frame buffer).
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
        emit_event_to("pill", "pill-state", step.state);
        const std::string kind = json::parse(step.state)["kind"];
        std::optional<json> rect;
        ASSERT_TRUE(spin_until([&] {
            rect = in_page(pill,
                           "const c = document.querySelector('[data-kind]');"
                           "if (!c || c.dataset.kind !== " +
                               json(kind).dump() +
                               ") return null;"
                               "const r = c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];");
            return rect && rect->is_array();
        })) << "the page never drew the state";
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

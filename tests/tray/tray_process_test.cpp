// The orvanta program's tray seen from a desktop's tray host: the item on a private session bus
// of the test's own, its properties, the menu over dbusmenu, what clicks on the menu and on the
// icon do, the Microphone submenu following PulseAudio, a watcher that starts late, the XEmbed
// fallback, and a desktop with no tray host at all.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/temp_dir.h"
#include "shell/x11_probe.h"
#include "tray/sni_host.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ov::test::MenuNode;
using ov::test::PrivateBus;
using ov::test::scaled;
using ov::test::TestProcess;
using ov::test::wait_for;

namespace {

constexpr const char* kMenuPath = "/MenuBar";

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TrayProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << "no private bus";
        ASSERT_TRUE(x.ok()) << "no display";
        for (const char* d : {"data", "config", "run", "cache"}) fs::create_directories(dir / d);
        fs::permissions(dir / "run", fs::perms::owner_all);
    }

    void start_program() {
        const fs::path exe = fs::path(std::getenv("OV_BUILD_DIR")) / "bin" / "orvanta";
        app = TestProcess(
            {exe.string()},
            {bus.env(), "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
             "XDG_RUNTIME_DIR=" + (dir / "run").string(), "XDG_CACHE_HOME=" + (dir / "cache").string()},
            log_path().string());
    }
    fs::path log_path() const { return dir / "orvanta.log"; }
    bool logged(const std::string& text) { return read_file(log_path()).find(text) != std::string::npos; }

    // Waits until the watcher holds the program's item and returns its bus name.
    std::string item_name() {
        std::string name;
        wait_for(
            [&] {
                auto items = bus.registered_items();
                const std::string mine = "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
                for (auto& i : items)
                    if (i == mine) name = i;
                return !name.empty();
            },
            scaled(20s));
        return name;
    }
    std::string text_property(const std::string& item, const char* name) {
        GVariant* v = bus.get_property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
        if (!v) return "<none>";
        std::string s =
            g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                ? g_variant_get_string(v, nullptr)
                : g_variant_print(v, FALSE);
        g_variant_unref(v);
        return s;
    }
    MenuNode menu(const std::string& item) {
        auto m = bus.layout(item, kMenuPath);
        EXPECT_TRUE(m) << bus.last_error();
        return m ? std::move(*m) : MenuNode{};
    }
    // Waits until the menu satisfies `pred`.
    bool menu_until(const std::string& item, const std::function<bool(const MenuNode&)>& pred,
                    std::chrono::milliseconds limit = scaled(10s)) {
        return wait_for(
            [&] {
                auto m = bus.layout(item, kMenuPath);
                return m && pred(*m);
            },
            limit);
    }
    void click(const std::string& item, const std::string& label) {
        MenuNode m = menu(item);
        const MenuNode* n = m.find(label);
        ASSERT_TRUE(n) << "no item " << label;
        ASSERT_TRUE(bus.click(item, kMenuPath, n->id)) << bus.last_error();
    }
    bool window_shown(const char* role) {
        auto w = x.find(role, app.pid());
        return w && x.viewable(*w);
    }

    ov::test::TempDir tmp;
    fs::path dir = tmp.path();
    PrivateBus bus{tmp.path().string()};
    ov::test::X11Probe x;
    TestProcess app;
};

TEST_F(TrayProcess, TheItemRegistersWithItsPropertiesAndItsMenuAsBuilt) {
    ASSERT_TRUE(bus.start_watcher());
    start_program();
    const std::string item = item_name();
    ASSERT_FALSE(item.empty()) << read_file(log_path());

    EXPECT_EQ(text_property(item, "Id"), "orvanta");
    EXPECT_EQ(text_property(item, "Title"), "Orvanta");
    EXPECT_EQ(text_property(item, "Status"), "Active");
    EXPECT_EQ(text_property(item, "Category"), "ApplicationStatus");
    EXPECT_EQ(text_property(item, "ItemIsMenu"), "false");
    EXPECT_EQ(text_property(item, "Menu"), kMenuPath);
    GVariant* tip = bus.get_property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_TRUE(tip);
    const char* tip_title = nullptr;
    g_variant_get_child(tip, 2, "&s", &tip_title);
    EXPECT_STREQ(tip_title, "Orvanta");
    g_variant_unref(tip);

    // The icon goes as pixels: 16, 24 and 32 pixels square, four bytes a pixel.
    GVariant* pix = bus.get_property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_TRUE(pix);
    ASSERT_EQ(g_variant_n_children(pix), 3u);
    for (gsize i = 0; i < 3; ++i) {
        gint w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pix, i, "(ii@ay)", &w, &h, &bytes);
        EXPECT_EQ(w, h);
        EXPECT_EQ(g_variant_n_children(bytes), gsize(w) * h * 4);
        g_variant_unref(bytes);
    }
    g_variant_unref(pix);

    // The submenus are filled right after the start; the microphone one by its own thread.
    ASSERT_TRUE(menu_until(item, [](const MenuNode& m) { return m.find_prefix("Microphone: ") != nullptr; }));
    MenuNode m = menu(item);
    const std::vector<std::string> top = {"Orvanta: Ready",
                                          "-",
                                          "Start dictation",
                                          "Paste last transcript",
                                          "-",
                                          "Style: Verbatim",
                                          "Language: Detect",
                                          "Microphone: Default",
                                          "Incognito (don't save history)",
                                          "-",
                                          "Open Orvanta",
                                          "Settings",
                                          "Send feedback",
                                          "-",
                                          "Quit Orvanta"};
    EXPECT_EQ(m.child_labels(), top);
    ASSERT_EQ(m.children.size(), top.size());
    EXPECT_FALSE(m.children[0].enabled()) << "the status line can never be chosen";
    EXPECT_EQ(m.children[2].shortcut(), (std::vector<std::string>{"Control", "Super"}));
    EXPECT_TRUE(m.children[2].enabled());
    EXPECT_TRUE(m.children[3].shortcut().empty());
    for (int sub : {5, 6, 7}) EXPECT_TRUE(m.children[sub].submenu()) << top[sub];
    EXPECT_TRUE(m.children[8].check_item());
    EXPECT_FALSE(m.children[8].checked());

    const MenuNode& style = m.children[5];
    EXPECT_EQ(style.child_labels(), (std::vector<std::string>{"Verbatim", "Clean", "Email", "Chat", "Bullet list"}));
    ASSERT_EQ(style.children.size(), 5u);
    EXPECT_TRUE(style.children[0].checked()) << "cleanup is off: Verbatim is the style in force";
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(style.children[i].checked());

    const MenuNode& lang = m.children[6];
    EXPECT_EQ(lang.child_labels(), (std::vector<std::string>{"Detect automatically", "-", "Language settings..."}));
    EXPECT_TRUE(lang.children[0].checked());

    const MenuNode& mic = m.children[7];
    ASSERT_FALSE(mic.children.empty());
    EXPECT_EQ(mic.children[0].label(), "System default");
    EXPECT_TRUE(mic.children[0].checked());
}

TEST_F(TrayProcess, MenuClicksChangeTheSettingsTheMenuShows) {
    ASSERT_TRUE(bus.start_watcher());
    start_program();
    const std::string item = item_name();
    ASSERT_FALSE(item.empty());
    ASSERT_TRUE(menu_until(item, [](const MenuNode& m) { return m.find_prefix("Microphone: ") != nullptr; }));

    // Incognito switches and its check mark follows the stored setting.
    click(item, "Incognito (don't save history)");
    EXPECT_TRUE(
        menu_until(item, [](const MenuNode& m) { return m.find("Incognito (don't save history)")->checked(); }));
    click(item, "Incognito (don't save history)");
    EXPECT_TRUE(
        menu_until(item, [](const MenuNode& m) { return !m.find("Incognito (don't save history)")->checked(); }));

    // A style without a cleanup model leaves cleanup off and opens the window on its settings
    // (the setup window while the first-run setup is open).
    click(item, "Clean");
    EXPECT_TRUE(wait_for([&] { return window_shown("setup") || window_shown("main"); }, scaled(20s)));
    MenuNode m = menu(item);
    EXPECT_TRUE(m.find("Style: Verbatim"));
    EXPECT_TRUE(m.find("Verbatim")->checked());
    EXPECT_FALSE(m.find("Clean")->checked());

    // A language item stores its language; the status line and disabled items do nothing.
    click(item, "Detect automatically");
    click(item, "Orvanta: Ready");
    EXPECT_TRUE(menu_until(item, [](const MenuNode& n) { return n.find("Detect automatically")->checked(); }));

    // The default microphone item stores "no choice" and stays checked.
    click(item, "System default");
    EXPECT_TRUE(menu_until(item, [](const MenuNode& n) { return n.find("Microphone: Default") != nullptr; }));
    EXPECT_TRUE(app.running()) << read_file(log_path());
}

TEST_F(TrayProcess, ALeftClickShowsTheWindowAndQuitEndsTheProgramAndItsChildren) {
    ASSERT_TRUE(bus.start_watcher());
    start_program();
    const std::string item = item_name();
    ASSERT_FALSE(item.empty());
    // First start: the setup window. Closing it finishes the setup and shows the main window;
    // closing that only hides it.
    ASSERT_TRUE(wait_for([&] { return window_shown("setup"); }, scaled(30s)));
    x.close(*x.find("setup", app.pid()));
    ASSERT_TRUE(wait_for([&] { return window_shown("main"); }, scaled(20s)));
    x.close(*x.find("main", app.pid()));
    ASSERT_TRUE(wait_for([&] { return !window_shown("main"); }, scaled(10s)));

    GVariant* r =
        bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(r) << bus.last_error();
    g_variant_unref(r);
    EXPECT_TRUE(wait_for([&] { return window_shown("main"); }, scaled(10s)));

    // "Open Orvanta" and "Settings" bring it back too.
    for (const char* label : {"Open Orvanta", "Settings"}) {
        SCOPED_TRACE(label);
        x.close(*x.find("main", app.pid()));
        ASSERT_TRUE(wait_for([&] { return !window_shown("main"); }, scaled(10s)));
        click(item, label);
        EXPECT_TRUE(wait_for([&] { return window_shown("main"); }, scaled(10s)));
    }

    // Its child processes (the web views' helpers) go with it. A child is known by its pid and its
    // start time: on a busy machine the pid of one that has gone may already name another process.
    struct Child {
        pid_t pid;
        std::string start_time;
        std::string name;
    };
    // The /proc stat fields after the name: state, parent, ..., start time (the 20th).
    const auto stat_of = [](const std::string& pid, std::string* name = nullptr) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::vector<std::string> fields;
        if (!std::getline(stat, line)) return fields;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return fields;
        if (name) *name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        for (std::string f; rest >> f;) fields.push_back(f);
        return fields;
    };
    std::vector<Child> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string name;
        const auto f = stat_of(pid, &name);
        if (f.size() >= 20 && f[1] == std::to_string(app.pid())) children.push_back({std::stoi(pid), f[19], name});
    }
    EXPECT_FALSE(children.empty());
    click(item, "Quit Orvanta");
    EXPECT_EQ(app.wait_exit(scaled(15s)), 0) << read_file(log_path());
    // A child that has exited but is not yet reaped by whoever inherited it counts as gone.
    const auto alive = [&](const Child& c) {
        const auto f = stat_of(std::to_string(c.pid));
        return f.size() >= 20 && f[19] == c.start_time && f[0] != "Z";
    };
    const auto survivors = [&] {
        std::string out;
        for (const Child& c : children)
            if (alive(c)) out += " " + std::to_string(c.pid) + " (" + c.name + ")";
        return out;
    };
    // They end on their own once the program's end closes their connection; a starved machine may
    // take a while to schedule that.
    EXPECT_TRUE(wait_for([&] { return survivors().empty(); }, scaled(30s))) << "still running:" << survivors();
}

TEST_F(TrayProcess, TheMicrophoneSubmenuFollowsAnAddedAndARemovedSource) {
    ASSERT_TRUE(bus.start_watcher());
    start_program();
    const std::string item = item_name();
    ASSERT_FALSE(item.empty());
    ASSERT_TRUE(menu_until(item, [](const MenuNode& m) { return m.find_prefix("Microphone: ") != nullptr; }));
    ASSERT_FALSE(menu(item).find("Tray Test Mic"));

    const std::string source = "ovtray" + std::to_string(getpid());
    // A second microphone: a remapped source with a name of its own.
    FILE* p = popen(("pactl load-module module-remap-source master=speech.monitor source_name=" + source +
                     " \"source_properties='device.description=\\\"Tray Test Mic\\\"'\"")
                        .c_str(),
                    "r");
    ASSERT_TRUE(p);
    char buf[64] = {};
    ASSERT_TRUE(fgets(buf, sizeof buf, p));
    ASSERT_EQ(pclose(p), 0);
    const std::string module = std::string(buf).substr(0, std::string(buf).find('\n'));

    // The device check runs every 5 s while idle; allow it several times over on a busy machine.
    const auto poll = scaled(30s);
    EXPECT_TRUE(menu_until(
        item, [](const MenuNode& m) { return m.find("Tray Test Mic") != nullptr; }, poll))
        << read_file(log_path());
    ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
    EXPECT_TRUE(menu_until(
        item, [](const MenuNode& m) { return m.find("Tray Test Mic") == nullptr; }, poll));
}

TEST_F(TrayProcess, AWatcherThatStartsAfterTheProgramStillGetsTheItem) {
    start_program();
    ASSERT_TRUE(wait_for([&] { return logged("no StatusNotifierWatcher and no system tray"); }, scaled(30s)))
        << read_file(log_path());
    ASSERT_TRUE(bus.start_watcher());
    const std::string item = item_name();
    ASSERT_FALSE(item.empty()) << read_file(log_path());
    EXPECT_EQ(text_property(item, "Id"), "orvanta");
    EXPECT_TRUE(menu(item).find("Quit Orvanta"));

    // A panel that restarts (a new watcher) gets the item again.
    ASSERT_TRUE(bus.start_watcher());
    EXPECT_EQ(item_name(), item) << read_file(log_path());
}

TEST_F(TrayProcess, WithoutAnyTrayHostTheProgramLogsItAndRunsOn) {
    start_program();
    ASSERT_TRUE(wait_for([&] { return logged("no StatusNotifierWatcher and no system tray"); }, scaled(30s)))
        << read_file(log_path());
    EXPECT_TRUE(wait_for([&] { return window_shown("setup"); }, scaled(30s)));
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.stop(), 0);
}

// The icon window of an XEmbed tray client of `pid`: a window with _XEMBED_INFO, or None.
Window xembed_icon_of(Display* d, Window w, long pid) {
    Atom info = XInternAtom(d, "_XEMBED_INFO", True);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (info == None) return None;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    bool mine = false;
    if (XGetWindowProperty(d, w, info, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data) {
        XFree(data);
        data = nullptr;
        if (pid_atom != None &&
            XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            mine = n == 1 && static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
        }
    }
    if (mine) return w;
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i) found = xembed_icon_of(d, kids[i], pid);
    if (kids) XFree(kids);
    return found;
}

// A mapped popup-menu window of `pid`.
bool popup_menu_of(Display* d, Window w, long pid) {
    Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
    Atom popup = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", True);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    bool is_popup = false, mine = false;
    if (XGetWindowProperty(d, w, type_atom, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
        is_popup = n == 1 && *reinterpret_cast<Atom*>(data) == popup;
        XFree(data);
        data = nullptr;
    }
    if (is_popup &&
        XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data) {
        mine = n == 1 && static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
    }
    XWindowAttributes a{};
    if (mine && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return true;
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) found = popup_menu_of(d, kids[i], pid);
    if (kids) XFree(kids);
    return found;
}

void click_window(Display* d, Window w, unsigned button) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XFlush(d);
}

TEST_F(TrayProcess, WithoutAWatcherTheIconGoesIntoTheXEmbedSystemTray) {
    TestProcess tray(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "32"}, {},
        (dir / "trayer.log").string());
    Display* d = x.display();
    Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
    ASSERT_TRUE(wait_for([&] { return XGetSelectionOwner(d, selection) != None; }, scaled(15s)))
        << "trayer did not take the system tray";

    start_program();
    EXPECT_TRUE(wait_for([&] { return logged("the icon is in the system tray (XEmbed)"); }, scaled(30s)))
        << read_file(log_path());
    Window icon = None;
    ASSERT_TRUE(wait_for(
        [&] {
            XSync(d, False);
            icon = xembed_icon_of(d, DefaultRootWindow(d), app.pid());
            return icon != None && x.viewable(icon);
        },
        scaled(15s)));

    // A left click shows the window (the setup window while the first-run setup is open, the
    // main window once it is done); a right click opens the menu.
    ASSERT_TRUE(wait_for([&] { return window_shown("setup"); }, scaled(30s)));
    x.close(*x.find("setup", app.pid()));
    ASSERT_TRUE(wait_for([&] { return window_shown("main"); }, scaled(20s)));
    x.close(*x.find("main", app.pid()));
    ASSERT_TRUE(wait_for([&] { return !window_shown("main"); }, scaled(10s)));
    click_window(d, icon, 1);
    EXPECT_TRUE(wait_for([&] { return window_shown("main"); }, scaled(10s)));
    click_window(d, icon, 3);
    EXPECT_TRUE(wait_for(
        [&] {
            XSync(d, False);
            return popup_menu_of(d, DefaultRootWindow(d), app.pid());
        },
        scaled(10s)));
    EXPECT_TRUE(app.running());
}

}  // namespace

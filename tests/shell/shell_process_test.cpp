// The orvanta program in a private desktop session, seen from outside: which windows appear at
// first start and later, the hand-off to a running instance, hidden starts, and the main window's
// size and place across restarts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include "common/exec_program.h"
#include "x11_probe.h"

using namespace ov::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One user's folders: each test starts from a machine where Orvanta never ran.
struct UserDirs {
    fs::path root;
    UserDirs() {
        char tmpl[] = "/tmp/ov-shell-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char* d : {"data", "config", "run", "cache"}) fs::create_directories(root / d);
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    ~UserDirs() {
        std::error_code ec;  // a helper process of WebKit may still be writing its cache
        fs::remove_all(root, ec);
    }
    fs::path state_file() const { return root / "config" / "com.kelbrook.orvanta" / ".window-state.json"; }
};

fs::path program() { return fs::path(std::getenv("OV_BUILD_DIR")) / "bin" / "orvanta"; }

class Orvanta {
public:
    Orvanta(const UserDirs& dirs, std::vector<std::string> args = {}) : dirs_(dirs) {
        log_ = dirs.root / ("run-" + std::to_string(++count_) + ".log");
        pid_ = spawn(dirs, std::move(args), log_);
    }
    // Started with `output_fd` as its standard output and error.
    Orvanta(const UserDirs& dirs, int output_fd) : dirs_(dirs) { pid_ = spawn(dirs, {}, {}, output_fd); }
    ~Orvanta() { stop(); }
    pid_t pid() const { return pid_; }
    // What it wrote to its standard output and error so far.
    std::string output() const {
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Ends it as the session would (SIGTERM takes the program's quit path) and returns its status.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        status_ = wait_exit(pid_, 10s);
        pid_ = -1;
        return status_;
    }
    // Reaps the process when it has ended, keeping its exit status for stop().
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }

    // Starts the program with `args` and waits for it to end; returns its exit status.
    static int run_to_end(const UserDirs& dirs, std::vector<std::string> args) {
        pid_t p = spawn(dirs, std::move(args), dirs.root / "second.log");
        return wait_exit(p, 15s);
    }

private:
    static pid_t spawn(const UserDirs& dirs, std::vector<std::string> args, const fs::path& log, int output_fd = -1) {
        pid_t p = fork();
        if (p == 0) {
            setenv("XDG_DATA_HOME", (dirs.root / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dirs.root / "config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dirs.root / "run").c_str(), 1);
            setenv("XDG_CACHE_HOME", (dirs.root / "cache").c_str(), 1);
            int fd = output_fd >= 0 ? output_fd : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            exec_program(program().string(), args);
        }
        return p;
    }
    static int wait_exit(pid_t p, std::chrono::milliseconds limit) {
        int status = 0;
        bool done = wait_until([&] { return waitpid(p, &status, WNOHANG) == p; }, limit);
        if (!done) {
            kill(p, SIGKILL);
            waitpid(p, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const UserDirs& dirs_;
    fs::path log_;
    pid_t pid_ = -1;
    int status_ = -1;
    static inline int count_ = 0;
};

class ShellProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "no display"; }

    std::optional<Window> window(const Orvanta& app, const char* label) { return x.find(label, app.pid()); }
    bool shown(const Orvanta& app, const char* label) {
        auto w = window(app, label);
        return w && x.viewable(*w);
    }
    // Takes a fresh user through the first start: the setup window is closed, setup is done.
    void complete_first_start(const UserDirs& dirs) {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "setup"); })) << "the setup window never appeared";
        x.close(*window(app, "setup"));
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
        EXPECT_EQ(app.stop(), 0);
    }

    X11Probe x;
};

}  // namespace

TEST_F(ShellProcess, FirstStartShowsSetupAndClosingItShowsMainForGood) {
    UserDirs dirs;
    {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "setup"); })) << "the setup window never appeared";
        EXPECT_TRUE(window(app, "main")) << "the main window exists, hidden";
        EXPECT_FALSE(shown(app, "main"));
        EXPECT_TRUE(window(app, "pill"));
        EXPECT_FALSE(shown(app, "pill")) << "the pill is created hidden";

        // The setup page is painted on its light background (theme "system", the desktop is light):
        // the page's own token #f6f3ec over the window's 245,244,236.
        auto setup = *window(app, "setup");
        ASSERT_TRUE(wait_until([&] {
            auto p = x.sample(setup, 0xf6, 0xf3, 0xec);
            return p.share > 0.5 && p.distinct > 1;  // mostly background, and not blank
        })) << "share of the light background: "
            << x.sample(setup, 0xf6, 0xf3, 0xec).share;

        x.close(setup);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); })) << "closing setup shows the main window";
        EXPECT_FALSE(window(app, "setup")) << "the setup window is destroyed, not hidden";
        auto main = *window(app, "main");
        // Without a saved state: centred at its configured size, and never smaller than 860 x 560.
        Geometry g = x.geometry(main);
        EXPECT_EQ(g.width, 1120);
        EXPECT_EQ(g.height, 720);
        EXPECT_EQ(g.x, (1920 - 1120) / 2);
        EXPECT_EQ(g.y, (1080 - 720) / 2);
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(x.display(), main, &hints, &supplied));
        EXPECT_TRUE(hints.flags & PMinSize);
        EXPECT_EQ(hints.min_width, 860);
        EXPECT_EQ(hints.min_height, 560);
        ASSERT_TRUE(wait_until([&] {
            auto p = x.sample(main, 0xf6, 0xf3, 0xec);
            return p.share > 0.3 && p.distinct > 1;
        })) << "share of the light background: "
            << x.sample(main, 0xf6, 0xf3, 0xec).share;
        EXPECT_EQ(app.stop(), 0);
    }
    // Setup stays done: the next start shows the main window by itself and no setup window.
    Orvanta again(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(again, "main"); })) << "the second start shows no main window\n"
                                                                  << again.output();
    EXPECT_FALSE(window(again, "setup"));
}

// Fault pinned: a setup window destroyed by another client (as `xdotool windowclose` does) left
// calls reaching its dead widgets, which logged GLib criticals.
TEST_F(ShellProcess, SetupWindowDestroyedFromOutsideGoesOnAsWhenClosed) {
    UserDirs dirs;
    {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "setup"); })) << "the setup window never appeared";
        // Let its page finish loading first, so the window is torn down with a live page in it.
        auto setup = *window(app, "setup");
        ASSERT_TRUE(wait_until([&] {
            auto p = x.sample(setup, 0xf6, 0xf3, 0xec);
            return p.share > 0.5 && p.distinct > 1;
        }));
        XDestroyWindow(x.display(), setup);
        XSync(x.display(), False);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); })) << "destroying setup shows the main window\n"
                                                                    << app.output();
        EXPECT_FALSE(window(app, "setup"));
        EXPECT_TRUE(app.running());
        EXPECT_EQ(app.stop(), 0);
        const std::string out = app.output();
        EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
    // As after closing it, setup is done.
    Orvanta again(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(again, "main"); }));
    EXPECT_FALSE(window(again, "setup"));
}

TEST_F(ShellProcess, SecondLaunchHandsOffAndExits) {
    UserDirs dirs;
    complete_first_start(dirs);
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
    // Closing the main window only hides it; the program keeps running.
    x.close(*window(app, "main"));
    ASSERT_TRUE(wait_until([&] { return !shown(app, "main"); }));
    EXPECT_TRUE(app.running());

    EXPECT_EQ(Orvanta::run_to_end(dirs, {"--background"}), 0);
    EXPECT_EQ(Orvanta::run_to_end(dirs, {"--x", "--background"}), 0);
    EXPECT_FALSE(wait_until([&] { return shown(app, "main"); }, 1500ms))
        << "a hand-off with --background shows nothing";

    EXPECT_EQ(Orvanta::run_to_end(dirs, {"--background=yes"}), 0);
    EXPECT_TRUE(wait_until([&] { return shown(app, "main"); })) << "any other launch shows the running window";
    EXPECT_TRUE(app.running());
}

TEST_F(ShellProcess, SecondLaunchBringsTheRunningWindowToTheFront) {
    UserDirs dirs;
    complete_first_start(dirs);
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
    Window main = *window(app, "main");
    // Another application's window comes up over it and takes the focus.
    Display* d = x.display();
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, 0, 0);
    XMapRaised(d, other);
    XSync(d, False);
    auto focused = [&] {
        Window f = None;
        int revert;
        XGetInputFocus(d, &f, &revert);
        return f;
    };
    ASSERT_TRUE(wait_until(
        [&] {
            XSetInputFocus(d, other, RevertToParent, CurrentTime);
            XSync(d, False);
            return focused() == other;
        },
        5s));
    EXPECT_EQ(Orvanta::run_to_end(dirs, {}), 0);
    // The toolkit keeps the focus on a child of its toplevel.
    auto in_main = [&](Window f) {
        while (f != None && f != PointerRoot && f != DefaultRootWindow(d)) {
            if (f == main) return true;
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, f, &root, &parent, &kids, &n)) return false;
            if (kids) XFree(kids);
            f = parent;
        }
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return in_main(focused()); }, 5s)) << "the focus stays on " << focused();
    XDestroyWindow(d, other);
    XSync(d, False);
}

TEST_F(ShellProcess, BackgroundStartShowsNothingUntilAskedFor) {
    UserDirs dirs;
    complete_first_start(dirs);
    Orvanta app(dirs, {"--background"});
    ASSERT_TRUE(wait_until([&] { return window(app, "pill").has_value(); })) << "start-up ran";
    EXPECT_FALSE(wait_until([&] { return shown(app, "main") || shown(app, "pill"); }, 2000ms));
    EXPECT_EQ(Orvanta::run_to_end(dirs, {}), 0);
    EXPECT_TRUE(wait_until([&] { return shown(app, "main"); }));
}

TEST_F(ShellProcess, MainWindowPlaceSurvivesARestartAndIsFittedBackOnScreen) {
    UserDirs dirs;
    complete_first_start(dirs);
    {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
        auto main = *window(app, "main");
        x.move_resize(main, 100, 80, 900, 600);
        ASSERT_TRUE(wait_until([&] {
            auto g = x.geometry(main);
            return g.width == 900 && g.height == 600 && g.x == 100 && g.y == 80;
        }));
        EXPECT_EQ(app.stop(), 0);
    }
    {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
        auto g = x.geometry(*window(app, "main"));
        EXPECT_EQ(g.width, 900);
        EXPECT_EQ(g.height, 600);
        EXPECT_EQ(g.x, 100);
        EXPECT_EQ(g.y, 80);
        EXPECT_EQ(app.stop(), 0);
    }
    // The saved state never holds visibility, and only the main window is kept.
    std::ifstream in(dirs.state_file());
    auto saved = nlohmann::json::parse(in);
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved["main"].contains("visible"));

    // A place off every screen (a monitor that is gone) is brought back into the work area, centred.
    saved["main"]["x"] = 5000;
    saved["main"]["y"] = 3000;
    std::ofstream(dirs.state_file()) << saved.dump();
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
    auto main = *window(app, "main");
    ASSERT_TRUE(wait_until([&] {
        auto g = x.geometry(main);
        return g.x == (1920 - 900) / 2 && g.y == (1080 - 600) / 2;
    })) << "at "
        << x.geometry(main).x << "," << x.geometry(main).y;
}

TEST_F(ShellProcess, AStoreThatCannotOpenStopsTheStartWithItsMessageAndNoWindow) {
    UserDirs dirs;
    // A folder where the database file should be: the database cannot be opened.
    fs::create_directories(dirs.root / "data" / "Orvanta" / "orvanta.db");
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return !app.running(); })) << "the program must end";
    EXPECT_NE(app.stop(), 0);
    std::string out;
    for (auto& e : fs::directory_iterator(dirs.root)) {
        if (e.path().filename().string().rfind("run-", 0) == 0) {
            std::ifstream f(e.path());
            out += std::string(std::istreambuf_iterator<char>(f), {});
        }
    }
    EXPECT_NE(out.find("Failed to setup app: error encountered during setup hook: database: "), std::string::npos)
        << out;
}

namespace {
// The fake desktop portal (fake_portal.py) as a child with a pipe to change its answer.
struct FakePortal {
    pid_t pid = -1;
    int to_portal = -1;
    FILE* from_portal = nullptr;
    explicit FakePortal(int initial) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::string script = std::string(std::getenv("OV_SOURCE_DIR")) + "/tests/shell/fake_portal.py";
            std::string value = std::to_string(initial);
            execl("/usr/bin/python3", "python3", script.c_str(), value.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_portal = in[1];
        from_portal = fdopen(out[0], "r");
    }
    bool ready() {
        char line[64];
        return from_portal && fgets(line, sizeof line, from_portal) && std::string(line) == "ready\n";
    }
    void set(int value) {
        std::string line = std::to_string(value) + "\n";
        (void)!write(to_portal, line.data(), line.size());
    }
    ~FakePortal() {
        if (to_portal >= 0) close(to_portal);
        if (from_portal) fclose(from_portal);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
}  // namespace

TEST_F(ShellProcess, SystemThemeFollowsTheDesktopPortalLive) {
    UserDirs dirs;
    complete_first_start(dirs);
    FakePortal portal(1);  // the desktop prefers dark
    ASSERT_TRUE(portal.ready()) << "the fake portal did not start";
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(app, "main"); })) << app.output();
    auto main = *window(app, "main");
    EXPECT_TRUE(wait_until([&] { return x.sample(main, 0x15, 0x16, 0x18).share > 0.3; }))
        << "dark page background share: " << x.sample(main, 0x15, 0x16, 0x18).share;
    portal.set(2);  // the user switches the desktop to light
    EXPECT_TRUE(wait_until([&] { return x.sample(main, 0xf6, 0xf3, 0xec).share > 0.3; }))
        << "light page background share: " << x.sample(main, 0xf6, 0xf3, 0xec).share;
}

// At a hidden start the main window is built after the rest of the start-up; shown later, it still
// comes back at its saved size, fitted onto the screen, and in the desktop's theme.
TEST_F(ShellProcess, AMainWindowBuiltAfterAHiddenStartKeepsItsPlaceAndTheme) {
    UserDirs dirs;
    complete_first_start(dirs);
    {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
        x.move_resize(*window(app, "main"), 100, 80, 900, 600);
        ASSERT_TRUE(wait_until([&] { return x.geometry(*window(app, "main")).width == 900; }));
        EXPECT_EQ(app.stop(), 0);
    }
    std::ifstream in(dirs.state_file());
    auto saved = nlohmann::json::parse(in);
    saved["main"]["x"] = 5000;  // on a monitor that is gone
    saved["main"]["y"] = 3000;
    std::ofstream(dirs.state_file()) << saved.dump();
    FakePortal portal(1);  // the desktop prefers dark
    ASSERT_TRUE(portal.ready()) << "the fake portal did not start";

    Orvanta app(dirs, {"--background"});
    ASSERT_TRUE(wait_until([&] { return window(app, "main").has_value(); })) << app.output();
    EXPECT_EQ(Orvanta::run_to_end(dirs, {}), 0);
    ASSERT_TRUE(wait_until([&] { return shown(app, "main"); })) << app.output();
    auto main = *window(app, "main");
    EXPECT_TRUE(wait_until([&] {
        auto g = x.geometry(main);
        return g.width == 900 && g.height == 600 && g.x == (1920 - 900) / 2 && g.y == (1080 - 600) / 2;
    })) << "at "
        << x.geometry(main).x << "," << x.geometry(main).y << " size " << x.geometry(main).width;
    EXPECT_TRUE(wait_until([&] { return x.sample(main, 0x15, 0x16, 0x18).share > 0.3; }))
        << "dark page background share: " << x.sample(main, 0x15, 0x16, 0x18).share;
}

namespace {
// Presses the left button at one point, drags to another in a few steps and lets go.
void drag(Display* d, int x0, int y0, int x1, int y1) {
    XTestFakeMotionEvent(d, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    for (int i = 1; i <= 10; ++i) {
        auto pause = std::chrono::steady_clock::now() + 15ms;  // lets the window manager follow
        wait_until([&] { return std::chrono::steady_clock::now() > pause; }, 50ms);
        XTestFakeMotionEvent(d, -1, x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10, CurrentTime);
        XFlush(d);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}
}  // namespace

TEST_F(ShellProcess, FramelessMainWindowMovesByItsTitleBarAndResizesByItsEdge) {
    UserDirs dirs;
    complete_first_start(dirs);
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
    auto main = *window(app, "main");
    Geometry g0 = x.geometry(main);
    // Let the page finish its first paint, so its title bar takes the press.
    ASSERT_TRUE(wait_until([&] { return x.sample(main, 0xf6, 0xf3, 0xec).share > 0.3; }));

    drag(x.display(), g0.x + g0.width / 2, g0.y + 20, g0.x + g0.width / 2 - 120, g0.y + 20 + 60);
    ASSERT_TRUE(wait_until([&] {
        Geometry g = x.geometry(main);
        return g.x == g0.x - 120 && g.y == g0.y + 60;
    })) << "moved to "
        << x.geometry(main).x << "," << x.geometry(main).y << " from " << g0.x << "," << g0.y;

    Geometry g1 = x.geometry(main);
    // The window manager may still be ending the move when the next press comes: a user would
    // simply try again, and so does this test (a few times at most).
    bool resized = false;
    for (int attempt = 0; attempt < 3 && !resized; ++attempt) {
        drag(x.display(), g1.x + g1.width - 2, g1.y + g1.height / 2, g1.x + g1.width + 78, g1.y + g1.height / 2);
        resized = wait_until([&] { return x.geometry(main).width == g1.width + 80; }, 3s);
    }
    EXPECT_TRUE(resized) << "width " << x.geometry(main).width << " from " << g1.width;
    EXPECT_EQ(x.geometry(main).x, g1.x) << "resizing by the right edge keeps the left edge";
}

namespace {
// The window's _NET_WM_STATE atoms' names.
std::vector<std::string> net_wm_state(Display* d, Window w) {
    std::vector<std::string> out;
    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                           &left, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            if (char* name = XGetAtomName(d, atoms[i])) {
                out.emplace_back(name);
                XFree(name);
            }
        }
        XFree(data);
    }
    return out;
}

bool maximized(Display* d, Window w) {
    auto s = net_wm_state(d, w);
    return std::find(s.begin(), s.end(), "_NET_WM_STATE_MAXIMIZED_VERT") != s.end() &&
           std::find(s.begin(), s.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != s.end();
}

// Asks the window manager to maximise the window, as its maximise control would.
void ask_maximize(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // add
    ev.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    ev.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    ev.xclient.data.l[3] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

// The sizes (width x height) of the images in the window's _NET_WM_ICON.
std::vector<std::pair<long, long>> icon_sizes(Display* d, Window w) {
    std::vector<std::pair<long, long>> out;
    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 20, False, XA_CARDINAL, &type, &format,
                           &n, &left, &data) == Success &&
        data) {
        auto* v = reinterpret_cast<long*>(data);
        for (unsigned long i = 0; i + 2 <= n;) {
            const long width = v[i], height = v[i + 1];
            if (width <= 0 || height <= 0) break;
            out.emplace_back(width, height);
            i += 2 + static_cast<unsigned long>(width * height);
        }
        XFree(data);
    }
    return out;
}
}  // namespace

// Fault pinned: the program's icon was generated but never given to any window.
TEST_F(ShellProcess, EveryWindowCarriesTheProgramsIcon) {
    UserDirs dirs;
    Orvanta app(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(app, "setup"); }));
    for (const char* label : {"setup", "main", "pill"}) {
        auto w = window(app, label);
        ASSERT_TRUE(w) << label;
        EXPECT_EQ(icon_sizes(x.display(), *w), (std::vector<std::pair<long, long>>{{32, 32}, {128, 128}, {256, 256}}))
            << label;
    }
}

// Fault pinned: a main window closed to the tray while maximised was saved as not maximised (the
// window manager drops the state of a withdrawn window).
TEST_F(ShellProcess, AMainWindowClosedWhileMaximisedComesBackMaximised) {
    UserDirs dirs;
    complete_first_start(dirs);
    {
        Orvanta app(dirs);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
        auto main = *window(app, "main");
        ask_maximize(x.display(), main);
        ASSERT_TRUE(wait_until([&] { return maximized(x.display(), main); })) << "the window manager did not maximise";
        x.close(main);
        ASSERT_TRUE(wait_until([&] { return !shown(app, "main"); }));
        // Withdrawn: the window manager has taken the state away by now.
        ASSERT_TRUE(wait_until([&] { return !maximized(x.display(), main); }));
        // Shown again (a second start hands off to it): maximised still.
        EXPECT_EQ(Orvanta::run_to_end(dirs, {}), 0);
        ASSERT_TRUE(wait_until([&] { return shown(app, "main"); }));
        EXPECT_TRUE(wait_until([&] { return maximized(x.display(), main); })) << "shown again, not maximised";
        x.close(main);
        ASSERT_TRUE(wait_until([&] { return !shown(app, "main"); }));
        EXPECT_EQ(app.stop(), 0);
    }
    std::ifstream in(dirs.state_file());
    auto saved = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(saved["main"]["maximized"], true) << saved.dump();
    Orvanta again(dirs);
    ASSERT_TRUE(wait_until([&] { return shown(again, "main"); }));
    EXPECT_TRUE(wait_until([&] { return maximized(x.display(), *window(again, "main")); }));
}

// Fault pinned: SIGPIPE was ignored only once the first child process had started, so a first log
// line echoed to a closed standard error ended the program.
TEST_F(ShellProcess, AClosedStandardErrorDoesNotEndTheProgram) {
    UserDirs dirs;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody will ever read
    Orvanta app(dirs, fds[1]);
    close(fds[1]);
    EXPECT_TRUE(wait_until([&] { return shown(app, "setup"); })) << "the program ended: " << app.stop();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.stop(), 0);
}

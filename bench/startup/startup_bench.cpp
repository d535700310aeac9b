// Start-up and idle cost of the orvanta program beside a minimal WebKitGTK window, measured in
// the same run on the same display:
//   - time from exec to the main window being mapped (setup done, so the page shows it itself);
//   - CPU time and resident memory of the whole process tree over 10 s of idling with all three
//     windows created (a first start: main hidden, setup shown, pill hidden).
// Run it inside a desktop session: bench/startup/run.sh (which uses scripts/desktop-session.sh).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "x11_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The reference: one GTK window with one web view showing a small page.
int reference_main() {
    gtk_init(nullptr, nullptr);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(win), "main");
    gtk_window_set_default_size(GTK_WINDOW(win), 1120, 720);
    GtkWidget* view = webkit_web_view_new();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><body style='background:#151618'>ref</body>",
                              nullptr);
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

struct Dirs {
    fs::path root;
    Dirs() {
        char tmpl[] = "/tmp/ov-bench-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char* d : {"data", "config", "run", "cache"}) fs::create_directories(root / d);
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    ~Dirs() {
        std::error_code ec;  // a helper process of WebKit may still be writing its cache
        fs::remove_all(root, ec);
    }
};

pid_t spawn(const std::vector<std::string>& argv_in, const Dirs* dirs) {
    pid_t p = fork();
    if (p == 0) {
        if (dirs) {
            setenv("XDG_DATA_HOME", (dirs->root / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dirs->root / "config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dirs->root / "run").c_str(), 1);
            setenv("XDG_CACHE_HOME", (dirs->root / "cache").c_str(), 1);
        }
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> a = argv_in;
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return p;
}

void stop(pid_t p) {
    kill(p, SIGTERM);
    int st;
    if (!ov::test::wait_until([&] { return waitpid(p, &st, WNOHANG) == p; }, 10s)) {
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
    }
}

// The process and all its descendants (WebKit runs its web and network processes as children).
std::vector<pid_t> tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream f(e.path() / "stat");
        std::string line;
        std::getline(f, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (auto& [pid, pp] : parent) {
            if (pp == out[i]) out.push_back(pid);
        }
    }
    return out;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    long tick = sysconf(_SC_CLK_TCK);
    for (pid_t p : pids) {
        std::ifstream f("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(f, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields;
        std::string x;
        while (rest >> x) fields.push_back(x);
        if (fields.size() > 12) total += double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(tick);
    }
    return total;
}

double rss_mib(const std::vector<pid_t>& pids) {
    double kib = 0;
    for (pid_t p : pids) {
        std::ifstream f("/proc/" + std::to_string(p) + "/status");
        std::string line;
        while (std::getline(f, line)) {
            if (line.rfind("VmRSS:", 0) == 0) kib += std::stod(line.substr(6));
        }
    }
    return kib / 1024.0;
}

struct Figures {
    double mapped_ms = 0, idle_cpu_percent = 0, rss = 0;
};

double time_to_mapped(ov::test::X11Probe& x, const std::vector<std::string>& argv, const Dirs* dirs) {
    auto t0 = Clock::now();
    pid_t p = spawn(argv, dirs);
    bool ok = ov::test::wait_until(
        [&] {
            auto w = x.find("main", p);
            return w && x.viewable(*w);
        },
        30s);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    stop(p);
    return ok ? ms : -1;
}

void idle(const std::vector<std::string>& argv, const Dirs* dirs, ov::test::X11Probe& x, const char* ready_role,
          Figures& f) {
    pid_t p = spawn(argv, dirs);
    ov::test::wait_until(
        [&] {
            auto w = x.find(ready_role, p);
            return w && x.viewable(*w);
        },
        30s);
    // Let start-up work settle before the quiet period starts.
    auto settle = Clock::now() + 2s;
    ov::test::wait_until([&] { return Clock::now() > settle; }, 3s);
    auto pids = tree(p);
    double c0 = cpu_seconds(pids);
    auto t0 = Clock::now();
    auto end = t0 + 10s;
    ov::test::wait_until([&] { return Clock::now() > end; }, 11s);
    pids = tree(p);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    f.idle_cpu_percent = 100.0 * (cpu_seconds(pids) - c0) / secs;
    f.rss = rss_mib(pids);
    stop(p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--reference") == 0) return reference_main();
    const char* build = std::getenv("OV_BUILD_DIR");
    fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(build ? build : ".") / "bin" / "orvanta";
    fs::path self = fs::read_symlink("/proc/self/exe");
    ov::test::X11Probe x;
    if (!x.ok()) {
        std::fprintf(stderr, "startup bench: no display (run it through bench/startup/run.sh)\n");
        return 2;
    }

    Figures ref, app;
    ref.mapped_ms = time_to_mapped(x, {self.string(), "--reference"}, nullptr);
    idle({self.string(), "--reference"}, nullptr, x, "main", ref);

    // First start of a fresh user: three windows, the setup window shown.
    Dirs first;
    idle({program.string()}, &first, x, "setup", app);

    // A user who finished setup: the main window shows itself.
    Dirs done;
    {
        pid_t p = spawn({program.string()}, &done);
        ov::test::wait_until(
            [&] {
                auto w = x.find("setup", p);
                return w && x.viewable(*w);
            },
            30s);
        if (auto w = x.find("setup", p)) x.close(*w);
        ov::test::wait_until(
            [&] {
                auto w = x.find("main", p);
                return w && x.viewable(*w);
            },
            30s);
        stop(p);
    }
    app.mapped_ms = time_to_mapped(x, {program.string()}, &done);

    std::printf("%-34s %12s %12s %8s\n", "", "orvanta", "reference", "ratio");
    std::printf("%-34s %12.1f %12.1f %8.2f\n", "exec to main window mapped (ms)", app.mapped_ms, ref.mapped_ms,
                app.mapped_ms / ref.mapped_ms);
    std::printf("%-34s %12.2f %12.2f %8.2f\n", "idle CPU over 10 s (% of a core)", app.idle_cpu_percent,
                ref.idle_cpu_percent, ref.idle_cpu_percent > 0 ? app.idle_cpu_percent / ref.idle_cpu_percent : 0.0);
    std::printf("%-34s %12.1f %12.1f %8.2f\n", "resident memory, process tree (MiB)", app.rss, ref.rss,
                app.rss / ref.rss);
    std::fflush(stdout);
    return 0;
}

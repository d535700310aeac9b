// Start-up and idle cost of the orvanta program beside a minimal WebKitGTK window, measured in
// the same run on the same display:
//   - time from exec to the main window being mapped (setup done, so the page shows it itself),
//     the median of several starts of each, interleaved;
//   - CPU time and resident memory of the whole process tree over 10 s of idling with all three
//     windows created (a first start: main hidden, setup shown, pill hidden), the tray icon
//     registered with the session's StatusNotifier watcher;
//   - the same after one dictation (hotkey, speech, hotkey) answered by the worker double of the
//     dictation tests, when that double is built (OV_FAKE_WORKER).
// Each figure is also printed as a "BENCH" line (bench/common/report.h) for bench/run-all.sh.
// With OV_BENCH_DETAIL=1 each idle measurement also prints its CPU by process and thread name.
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
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/report.h"
#include "x11_probe.h"
#ifdef OV_FAKE_WORKER
#include <X11/keysym.h>

#include "hotkey/physical_keys.h"
#include "models/catalogue.h"
#include "state/settings.h"
#include "state/store.h"
#endif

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

pid_t spawn(const std::vector<std::string>& argv_in, const Dirs* dirs, const char* err_file = nullptr) {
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
        dup2(err_file ? open(err_file, O_WRONLY | O_CREAT | O_APPEND, 0600) : null, 2);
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

// On-CPU time of every thread of the processes, by thread id, in nanoseconds (the clock ticks of
// /proc/<pid>/stat are too coarse for a process that idles at a tenth of a percent).
std::map<long, double> thread_cpu_ns(const std::vector<pid_t>& pids) {
    std::map<long, double> out;
    for (pid_t p : pids) {
        std::error_code ec;
        for (auto& t : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
            std::ifstream f(t.path() / "schedstat");
            double ns = 0;
            if (f >> ns) out[std::stol(t.path().filename().string())] = ns;
        }
    }
    return out;
}

// CPU seconds spent between two samples by the threads alive at the second (a thread that ended
// in between takes its last moments with it, which for an idle program is next to nothing).
double cpu_seconds_between(const std::map<long, double>& before, const std::map<long, double>& after) {
    double ns = 0;
    for (auto& [tid, t] : after) {
        auto it = before.find(tid);
        ns += t - (it == before.end() ? 0.0 : it->second);
    }
    return ns / 1e9;
}

std::string first_line(const fs::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    return line;
}

// With OV_BENCH_DETAIL set: where the idle CPU went, by process and thread name, largest first.
void print_cpu_detail(const char* what, const std::vector<pid_t>& pids, const std::map<long, double>& before,
                      const std::map<long, double>& after, double secs) {
    if (!std::getenv("OV_BENCH_DETAIL")) return;
    std::map<long, std::string> names;  // thread id -> "process/thread"
    for (pid_t p : pids) {
        const fs::path proc = "/proc/" + std::to_string(p);
        const std::string process = first_line(proc / "comm");
        std::error_code ec;
        for (auto& t : fs::directory_iterator(proc / "task", ec)) {
            names[std::stol(t.path().filename().string())] = process + "/" + first_line(t.path() / "comm");
        }
    }
    std::map<std::string, double> by_name;
    for (auto& [tid, ns] : after) {
        auto it = before.find(tid);
        by_name[names.count(tid) ? names[tid] : "?"] += ns - (it == before.end() ? 0.0 : it->second);
    }
    std::vector<std::pair<double, std::string>> rows;
    for (auto& [name, ns] : by_name) rows.emplace_back(ns, name);
    std::sort(rows.rbegin(), rows.rend());
    std::fprintf(stderr, "startup bench: idle CPU of %s by thread:\n", what);
    for (std::size_t i = 0; i < rows.size() && i < 12 && rows[i].first > 0; ++i) {
        std::fprintf(stderr, "  %7.3f %%  %s\n", 100.0 * rows[i].first / 1e9 / secs, rows[i].second.c_str());
    }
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

// CPU share and resident memory of the process tree of p over 10 quiet seconds, after a settling
// time that lets the work of start-up (the setup page's 3.75 s wordmark intro among it) end.
void measure_idle(pid_t p, Figures& f, const char* what) {
    auto settle = Clock::now() + 5s;
    ov::test::wait_until([&] { return Clock::now() > settle; }, 6s);
    auto pids = tree(p);
    auto c0 = thread_cpu_ns(pids);
    auto t0 = Clock::now();
    auto end = t0 + 10s;
    ov::test::wait_until([&] { return Clock::now() > end; }, 11s);
    pids = tree(p);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto c1 = thread_cpu_ns(pids);
    f.idle_cpu_percent = 100.0 * cpu_seconds_between(c0, c1) / secs;
    print_cpu_detail(what, pids, c0, c1, secs);
    f.rss = rss_mib(pids);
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
    measure_idle(p, f, argv.size() > 1 && argv[1] == "--reference" ? "the reference" : "orvanta, first start");
    stop(p);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#ifdef OV_FAKE_WORKER
// A user who finished setup, with a speech model in place and the worker double as the CPU
// worker, dictates once (Ctrl+Win, speech into the session's microphone, Ctrl+Win); the program's
// idle cost is measured once the pill has gone again. False when the dictation did not happen.
bool idle_after_dictation(const fs::path& program, ov::test::X11Probe& x, Figures& f) {
    Dirs d;
    const fs::path app = d.root / "app";
    fs::create_directories(app / "helpers");
    fs::copy_file(program, app / "orvanta");
    fs::create_symlink(OV_FAKE_WORKER, app / "helpers" / "ov-whisper-cpu");
    const fs::path worker = app / "helpers" / "ov-whisper-cpu";
    std::ofstream(worker.string() + ".script")
        << "ready\ntranscribe ok {\"text\":\"hello from the bench\",\"language\":\"en\",\"ms\":7}\n";
    const fs::path data = d.root / "data" / "Orvanta";
    {
        const auto entry = ov::models::catalogue().find("base");
        fs::create_directories(data / "models");
        const auto model = data / "models" / entry->file->file;
        { std::ofstream(model.string()); }
        fs::resize_file(model, entry->file->size);
        auto store = ov::state::open_app_store(ov::state::StoreOptions{data});
        if (!std::holds_alternative<ov::state::AppStore>(store)) return false;
        auto& db = std::get<ov::state::AppStore>(store).db;
        ov::state::put_setting(db, "setup_done", true);
        ov::state::put_setting(db, "usage_data", false);
    }
    const fs::path log = d.root / "orvanta.log";
    pid_t p = spawn({(app / "orvanta").string(), "--background"}, &d, log.c_str());
    auto logged = [&](const char* what) { return read_text(log).find(what) != std::string::npos; };
    bool ok = ov::test::wait_until([&] { return logged("hotkey: dictation hotkey"); }, 30s);
    Display* dpy = x.display();
    ov::test::PhysicalKeyboard keys(dpy);
    auto ctrl_win = [&] {
        keys.down(keys.keycode(XK_Control_L));
        keys.down(keys.keycode(XK_Super_L));
        keys.up(keys.keycode(XK_Super_L));
        keys.up(keys.keycode(XK_Control_L));
        XSync(dpy, False);
    };
    if (ok) {
        ok = false;  // the hook host may still be taking its grab: press again until the recording runs
        for (int attempt = 0; attempt < 6 && !ok; ++attempt) {
            ctrl_win();
            ok = ov::test::wait_until([&] { return logged("dictation: microphone opened"); }, 3s);
        }
    }
    if (ok) {
        (void)!std::system("espeak-ng --stdout 'hello from the bench' | paplay -d speech");
        ctrl_win();
        ok = ov::test::wait_until(
            [&] { return read_text(worker.string() + ".requests").find("transcribe") != std::string::npos; }, 20s);
    }
    if (ok) {
        // The pill shows the outcome for a moment and hides again.
        ov::test::wait_until(
            [&] {
                auto w = x.find("pill", p);
                return w && !x.viewable(*w);
            },
            20s);
        measure_idle(p, f, "orvanta after one dictation");
    }
    stop(p);
    return ok;
}
#endif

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

    Figures ref, app, dictated;
    constexpr int kStarts = 5;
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
    std::vector<double> ref_ms, app_ms;
    for (int i = 0; i < kStarts; ++i) {  // interleaved, so changes in the machine's load hit both alike
        ref_ms.push_back(time_to_mapped(x, {self.string(), "--reference"}, nullptr));
        app_ms.push_back(time_to_mapped(x, {program.string()}, &done));
    }
    ref.mapped_ms = median(ref_ms);
    app.mapped_ms = median(app_ms);

    bool have_dictation = false;
#ifdef OV_FAKE_WORKER
    have_dictation = idle_after_dictation(program, x, dictated);
    if (!have_dictation)
        std::fprintf(stderr, "startup bench: the dictation did not happen; its figures are left out\n");
#endif

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-44s %12s %12s %8s\n", "", "orvanta", "reference", "ratio");
    std::printf("%-44s %12.1f %12.1f %8.2f\n", "exec to main window mapped (ms, median)", app.mapped_ms, ref.mapped_ms,
                ratio(app.mapped_ms, ref.mapped_ms));
    std::printf("%-44s %12.2f %12.2f %8.2f\n", "idle CPU over 10 s (% of a core)", app.idle_cpu_percent,
                ref.idle_cpu_percent, ratio(app.idle_cpu_percent, ref.idle_cpu_percent));
    std::printf("%-44s %12.1f %12.1f %8.2f\n", "resident memory, process tree (MiB)", app.rss, ref.rss,
                ratio(app.rss, ref.rss));
    if (have_dictation) {
        std::printf("%-44s %12.2f %12.2f %8.2f\n", "idle CPU after one dictation (% of a core)",
                    dictated.idle_cpu_percent, ref.idle_cpu_percent,
                    ratio(dictated.idle_cpu_percent, ref.idle_cpu_percent));
        std::printf("%-44s %12.1f %12.1f %8.2f\n", "resident memory after one dictation (MiB)", dictated.rss, ref.rss,
                    ratio(dictated.rss, ref.rss));
    }
    std::fflush(stdout);
    ov::bench::report("exec to main window mapped, median", app.mapped_ms, ref.mapped_ms, "ms");
    ov::bench::report("idle CPU, all windows, tray present", app.idle_cpu_percent, ref.idle_cpu_percent, "% of a core");
    ov::bench::report("resident memory, process tree", app.rss, ref.rss, "MiB");
    if (have_dictation) {
        ov::bench::report("idle CPU after one dictation", dictated.idle_cpu_percent, ref.idle_cpu_percent,
                          "% of a core");
        ov::bench::report("resident memory after one dictation", dictated.rss, ref.rss, "MiB");
    }
    return 0;
}

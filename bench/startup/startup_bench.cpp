// Start-up and idle cost of the orvanta program beside a minimal WebKitGTK window, measured in
// the same run on the same display:
//   - time from exec to the main window being mapped (setup done, so the page shows it itself),
//     the median of several starts of each, interleaved;
//   - CPU time and resident memory of the whole process tree over 10 s of idling with all three
//     windows created (a first start: main hidden, setup shown, pill hidden), the tray icon
//     registered with the session's StatusNotifier watcher;
//   - the same after one dictation (hotkey, speech, hotkey) answered by the worker double of the
//     dictation tests, when that double is built (OV_FAKE_WORKER), once the microphone it kept
//     open for the next dictation has closed again (30 s idle);
//   - ready to dictate after sign-in: exec of `orvanta --background` (setup done, a generated
//     model of the catalogue's base size installed) until a press of the dictation hotkey starts
//     a recording and the model is loaded in ov-whisper-cpu, against the larger of the hook host
//     alone answering that hotkey and ov-whisper-cpu alone loading the same model, interleaved;
//     with the test support and the worker built (OV_FAKE_WORKER, OV_WORKER_CPU_NAME).
// Each figure is also printed as a "BENCH" line (bench/common/report.h) for bench/run-all.sh.
// With OV_BENCH_DETAIL=1 each idle measurement also prints its CPU by process and thread name.
// Run it inside a desktop session: bench/startup/run.sh (which uses scripts/desktop-session.sh).
// `startup_bench PROGRAM --ready-only` measures ready to dictate after sign-in alone,
// `startup_bench PROGRAM --window-only [--against OTHER]` exec to the main window alone (over more
// starts), with --against also of another build of the program, interleaved with the two others.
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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/report.h"
#include "x11_probe.h"
#ifdef OV_FAKE_WORKER
#include <X11/keysym.h>

#include "hotkey/host_process_client.h"
#include "hotkey/host_protocol.h"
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
    fs::create_symlink(program.parent_path() / "helpers" / "orvanta-app.so", app / "helpers" / "orvanta-app.so");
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
    if (!ok) std::fprintf(stderr, "startup bench: the program never logged its dictation hotkey\n");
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
        if (!ok) std::fprintf(stderr, "startup bench: the hotkey started no recording\n");
    }
    if (ok) {
        (void)!std::system("espeak-ng --stdout 'hello from the bench' | paplay -d speech");
        ctrl_win();
        ok = ov::test::wait_until(
            [&] { return read_text(worker.string() + ".requests").find("transcribe") != std::string::npos; }, 20s);
        if (!ok) std::fprintf(stderr, "startup bench: the worker was asked for no transcription\n");
    }
    if (!ok) std::fprintf(stderr, "startup bench: the program's log:\n%s\n", read_text(log).c_str());
    if (ok) {
        // The pill shows the outcome for a moment and hides again; the microphone stays open for
        // the next dictation until it has been idle for 30 s.
        ov::test::wait_until(
            [&] {
                auto w = x.find("pill", p);
                return w && !x.viewable(*w);
            },
            20s);
        if (!ov::test::wait_until([&] { return logged("dictation: microphone closed after 30 s idle"); }, 60s))
            std::fprintf(stderr, "startup bench: the microphone did not close after the dictation\n");
        measure_idle(p, f, "orvanta after one dictation");
    }
    stop(p);
    return ok;
}

// Ctrl+Win pressed and released, the default dictation hotkey.
void tap_ctrl_win(ov::test::PhysicalKeyboard& keys, Display* dpy) {
    keys.down(keys.keycode(XK_Control_L));
    keys.down(keys.keycode(XK_Super_L));
    keys.up(keys.keycode(XK_Super_L));
    keys.up(keys.keycode(XK_Control_L));
    XSync(dpy, False);
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A model file of the catalogue's base entry: the base size of the worker tests' random-weight
// models, padded to the entry's byte count so that the program counts it as installed. Empty when
// it cannot be made.
fs::path make_base_model(const fs::path& dir) {
    const auto entry = ov::models::catalogue().find("base");
    const fs::path out = dir / entry->file->file;
    const std::string cmd = "/usr/bin/python3 " OV_SOURCE_DIR "/tests/worker/make_models.py whisper '" + out.string() +
                            "' --size base --file-size " + std::to_string(entry->file->size);
    if (std::system(cmd.c_str()) != 0) return {};
    return out;
}

// Exec of the hook host (`orvanta --hotkey-host`) given the default dictation binding, until a
// press of the hotkey is answered. The hotkey is pressed every 50 ms until then.
double host_alone_ms(const fs::path& program, ov::test::PhysicalKeyboard& keys, Display* dpy) {
    const auto t0 = Clock::now();
    ov::test::HostProcess host(program.string(), "/dev/null");
    host.send(ov::hotkey::serialize_to_host(
        ov::hotkey::BindingMsg{ov::hotkey::HotkeyAction::dictate, ov::state::Settings{}.hotkey}));
    const ov::hotkey::FromHost pressed{
        ov::hotkey::EventMsg{ov::hotkey::host_event::Pressed{ov::hotkey::HotkeyAction::dictate}}};
    while (ms_since(t0) < 30000) {
        tap_ctrl_win(keys, dpy);
        const auto until = Clock::now() + 50ms;
        while (Clock::now() < until) {
            auto line = host.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
            std::string error;
            auto msg = line ? ov::hotkey::parse_from_host(*line, error) : std::nullopt;
            if (msg && *msg == pressed) return ms_since(t0);
        }
    }
    return -1;
}

// Exec of ov-whisper-cpu until its reply to a load of `model` (the worker loads and warms it up).
double worker_alone_ms(const fs::path& worker, const fs::path& model) {
    const auto t0 = Clock::now();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t p = fork();
    if (p == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(worker.c_str(), worker.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    const std::string load = R"({"cmd":"load","gpu":false,"id":"1","model":")" + model.string() + "\"}\n";
    std::string got;
    bool sent = false, loaded = false;
    char buf[4096];
    for (ssize_t n; !loaded && (n = read(out[0], buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        if (!sent && got.find('\n') != std::string::npos) {  // the ready line
            sent = write(in[1], load.data(), load.size()) == static_cast<ssize_t>(load.size());
            got.clear();
        }
        loaded = sent && got.find(R"("id":"1")") != std::string::npos;
    }
    const double ms = loaded && got.find(R"("event":"result")") != std::string::npos ? ms_since(t0) : -1;
    if (std::getenv("OV_BENCH_DETAIL"))
        std::fprintf(stderr, "startup bench: %.1f ms: worker alone: %s", ms, got.c_str());
    close(in[1]);
    close(out[0]);
    int st;
    waitpid(p, &st, 0);
    return ms;
}

struct Ready {
    double hook_ms = -1, model_ms = -1;
    double ms() const { return hook_ms < 0 || model_ms < 0 ? -1 : std::max(hook_ms, model_ms); }
};

// Exec of `orvanta --background` for a user who finished setup, until a press of the dictation
// hotkey opens the microphone (pressed every 50 ms until then; the recording is cancelled with
// Esc) and the program's log says the model is loaded.
Ready app_ready(const fs::path& program, const Dirs& d, ov::test::PhysicalKeyboard& keys, Display* dpy) {
    const fs::path log = d.root / "orvanta.log";
    std::error_code ec;
    fs::remove(log, ec);
    Ready r;
    const auto t0 = Clock::now();
    pid_t p = spawn({program.string(), "--background"}, &d, log.c_str());
    const std::string loaded = "speech: loaded " + ov::models::catalogue().find("base")->file->file + " on CPU";
    while ((r.hook_ms < 0 || r.model_ms < 0) && ms_since(t0) < 60000) {
        if (r.hook_ms < 0) tap_ctrl_win(keys, dpy);
        const auto until = Clock::now() + 50ms;
        while (Clock::now() < until) {
            const std::string text = read_text(log);
            if (r.hook_ms < 0 && text.find("dictation: microphone opened") != std::string::npos) {
                r.hook_ms = ms_since(t0);
                keys.tap(keys.keycode(XK_Escape));
                XSync(dpy, False);
            }
            if (r.model_ms < 0 && text.find(loaded) != std::string::npos) {
                r.model_ms = ms_since(t0);
                if (std::getenv("OV_BENCH_DETAIL")) {
                    const auto at = text.find(loaded);
                    std::fprintf(stderr, "startup bench: %.1f ms: %s\n", r.model_ms,
                                 text.substr(at, text.find('\n', at) - at).c_str());
                }
            }
            if (r.hook_ms >= 0 && r.model_ms >= 0) break;
            usleep(10000);
        }
    }
    stop(p);
    return r;
}

struct ReadyFigures {
    double app_ms = -1, hook_ms = -1, model_ms = -1, host_ms = -1, worker_ms = -1;
    double reference() const { return host_ms < 0 || worker_ms < 0 ? -1 : std::max(host_ms, worker_ms); }
};

// Ready to dictate after sign-in and its reference, medians of `runs` interleaved rounds. False
// when a part could not be measured.
bool ready_after_sign_in(const fs::path& program, ov::test::X11Probe& x, int runs, ReadyFigures& f) {
    const fs::path worker = program.parent_path() / "helpers" / OV_WORKER_CPU_NAME;
    if (!fs::exists(worker)) {
        std::fprintf(stderr, "startup bench: no %s beside the program\n", worker.c_str());
        return false;
    }
    Dirs d;
    const fs::path models = d.root / "data" / "Orvanta" / "models";
    fs::create_directories(models);
    const fs::path model = make_base_model(models);
    if (model.empty()) return false;
    {
        auto store = ov::state::open_app_store(ov::state::StoreOptions{d.root / "data" / "Orvanta"});
        if (!std::holds_alternative<ov::state::AppStore>(store)) return false;
        auto& db = std::get<ov::state::AppStore>(store).db;
        ov::state::put_setting(db, "setup_done", true);
        ov::state::put_setting(db, "usage_data", false);
    }
    Display* dpy = x.display();
    ov::test::PhysicalKeyboard keys(dpy);
    app_ready(program, d, keys, dpy);  // a first start fills the caches a start at sign-in finds
    std::vector<double> app, hook, loaded, host, alone;
    for (int i = 0; i < runs; ++i) {
        const Ready r = app_ready(program, d, keys, dpy);
        app.push_back(r.ms());
        hook.push_back(r.hook_ms);
        loaded.push_back(r.model_ms);
        host.push_back(host_alone_ms(program, keys, dpy));
        alone.push_back(worker_alone_ms(worker, model));
    }
    for (const auto* v : {&app, &host, &alone}) {
        if (std::find(v->begin(), v->end(), -1.0) != v->end()) return false;
    }
    f = {median(app), median(hook), median(loaded), median(host), median(alone)};
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--reference") == 0) return reference_main();
    const char* build = std::getenv("OV_BUILD_DIR");
    fs::path program = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(build ? build : ".") / "bin" / "orvanta");
    fs::path self = fs::read_symlink("/proc/self/exe");
    ov::test::X11Probe x;
    if (!x.ok()) {
        std::fprintf(stderr, "startup bench: no display (run it through bench/startup/run.sh)\n");
        return 2;
    }

    const bool window_only = argc > 2 && std::strcmp(argv[2], "--window-only") == 0;
    const int kStarts = window_only ? 15 : 9;
    // The ready figure sits close to its goal and a busy machine moves each round by a tenth: more
    // rounds keep its median steady.
    constexpr int kReadyRounds = 9;
#if defined(OV_FAKE_WORKER) && defined(OV_WORKER_CPU_NAME)
    if (argc > 2 && std::strcmp(argv[2], "--ready-only") == 0) {  // that figure alone
        ReadyFigures ready;
        if (!ready_after_sign_in(program, x, kReadyRounds, ready)) return 1;
        std::printf("ready to dictate after sign-in (ms, median): %.1f, reference %.1f, ratio %.2f (goal <= 1.2)\n",
                    ready.app_ms, ready.reference(), ready.app_ms / ready.reference());
        std::printf(
            "  orvanta: hotkey records at %.1f ms, model loaded at %.1f ms; reference: hook host %.1f ms, "
            "%s loading the model %.1f ms\n",
            ready.hook_ms, ready.model_ms, ready.host_ms, OV_WORKER_CPU_NAME, ready.worker_ms);
        ov::bench::report("ready to dictate after sign-in, median", ready.app_ms, ready.reference(), "ms",
                          "ratio <= 1.2");
        return 0;
    }
#endif
    Figures ref, app, dictated;
    Dirs first;
    if (!window_only) {
        idle({self.string(), "--reference"}, nullptr, x, "main", ref);
        // First start of a fresh user: three windows, the setup window shown.
        idle({program.string()}, &first, x, "setup", app);
    }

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
    std::vector<double> ref_ms, app_ms, against_ms;
    const std::optional<fs::path> against = window_only && argc > 4 && std::strcmp(argv[3], "--against") == 0
                                                ? std::optional(fs::absolute(argv[4]))
                                                : std::nullopt;
    for (int i = 0; i < kStarts; ++i) {  // interleaved, so changes in the machine's load hit all alike
        ref_ms.push_back(time_to_mapped(x, {self.string(), "--reference"}, nullptr));
        app_ms.push_back(time_to_mapped(x, {program.string()}, &done));
        if (against) against_ms.push_back(time_to_mapped(x, {against->string()}, &done));
    }
    ref.mapped_ms = median(ref_ms);
    app.mapped_ms = median(app_ms);
    if (window_only) {
        std::printf("exec to main window mapped (ms, median of %d): %.1f, reference %.1f, ratio %.2f (goal <= 2.5)\n",
                    kStarts, app.mapped_ms, ref.mapped_ms, app.mapped_ms / ref.mapped_ms);
        if (against)
            std::printf("  %s: %.1f, ratio %.2f\n", against->c_str(), median(against_ms),
                        median(against_ms) / ref.mapped_ms);
        ov::bench::report("exec to main window mapped, median", app.mapped_ms, ref.mapped_ms, "ms", "ratio <= 2.5");
        return 0;
    }

    bool have_dictation = false, have_ready = false;
#if defined(OV_FAKE_WORKER) && defined(OV_WORKER_CPU_NAME)
    ReadyFigures ready;
    have_ready = ready_after_sign_in(program, x, kReadyRounds, ready);
    if (!have_ready) std::fprintf(stderr, "startup bench: ready to dictate could not be measured; left out\n");
#endif
#ifdef OV_FAKE_WORKER
    have_dictation = idle_after_dictation(program, x, dictated);
    if (!have_dictation)
        std::fprintf(stderr, "startup bench: the dictation did not happen; its figures are left out\n");
#endif

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const auto row = [&](const char* what, const char* fmt, double ours, double reference, const char* goal) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, fmt, ours);
        std::snprintf(b, sizeof b, fmt, reference);
        std::printf("%-46s %12s %12s %8.2f  %s\n", what, a, b, ratio(ours, reference), goal);
    };
    std::printf("%-46s %12s %12s %8s  %s\n", "", "orvanta", "reference", "ratio", "goal");
    row("exec to main window mapped (ms, median)", "%.1f", app.mapped_ms, ref.mapped_ms, "ratio <= 2.5");
    row("idle CPU over 10 s (% of a core)", "%.2f", app.idle_cpu_percent, ref.idle_cpu_percent, "orvanta <= 0.3");
    row("resident memory, process tree (MiB)", "%.1f", app.rss, ref.rss, "ratio <= 1.3");
    if (have_dictation) {
        row("idle CPU after one dictation (% of a core)", "%.2f", dictated.idle_cpu_percent, ref.idle_cpu_percent,
            "orvanta <= 0.3");
        row("resident memory after one dictation (MiB)", "%.1f", dictated.rss, ref.rss, "ratio <= 1.3");
    }
#if defined(OV_FAKE_WORKER) && defined(OV_WORKER_CPU_NAME)
    if (have_ready) {
        row("ready to dictate after sign-in (ms, median)", "%.1f", ready.app_ms, ready.reference(), "ratio <= 1.2");
        std::printf(
            "  orvanta: hotkey records at %.1f ms, model loaded at %.1f ms; reference: hook host %.1f ms, "
            "%s loading the model %.1f ms\n",
            ready.hook_ms, ready.model_ms, ready.host_ms, OV_WORKER_CPU_NAME, ready.worker_ms);
    }
#endif
    std::fflush(stdout);
    ov::bench::report("exec to main window mapped, median", app.mapped_ms, ref.mapped_ms, "ms", "ratio <= 2.5");
    ov::bench::report("idle CPU, all windows, tray present", app.idle_cpu_percent, ref.idle_cpu_percent, "% of a core",
                      "ours <= 0.3");
    ov::bench::report("resident memory, process tree", app.rss, ref.rss, "MiB", "ratio <= 1.3");
    if (have_dictation) {
        ov::bench::report("idle CPU after one dictation", dictated.idle_cpu_percent, ref.idle_cpu_percent,
                          "% of a core", "ours <= 0.3");
        ov::bench::report("resident memory after one dictation", dictated.rss, ref.rss, "MiB", "ratio <= 1.3");
    }
#if defined(OV_FAKE_WORKER) && defined(OV_WORKER_CPU_NAME)
    if (have_ready) {
        ov::bench::report("ready to dictate after sign-in, median", ready.app_ms, ready.reference(), "ms",
                          "ratio <= 1.2");
    }
#endif
    return 0;
}

// The program end to end in a private desktop session, as a user works with it: a copied program
// whose helpers folder holds a worker double, a GTK text field in front, physical key presses on
// the X server's keyboard and speech played into the session's microphone. The text must arrive
// in the field, the history must hold it, the clipboard must be the user's again, and the hotkeys
// must keep working across a restarted hook host and stay dead while the session is locked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/fake_provider.h"
#include "common/child_process.h"
#include "common/test_helpers.h"
#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "hotkey/physical_keys.h"
#include "models/catalogue.h"
#include "state/settings.h"
#include "state/store.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using ov::test::count_of;
using ov::test::output_of;
using ov::test::read_file;
using ov::test::wait_until;

Clock::duration scaled(std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<Clock::duration>(ov::test::scaled(std::chrono::duration<double, std::milli>(ms)));
}

using Proc = ov::test::ChildProcess;

fs::path build_dir() { return fs::path(std::getenv("OV_BUILD_DIR")); }

// The hook host of the running program: its child started with --hotkey-host.
pid_t hotkey_host_of(pid_t parent) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(e.path() / "stat");
        auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent || state == 'Z') continue;
        std::string cmd = read_file(e.path() / "cmdline");
        if (cmd.find("--hotkey-host") != std::string::npos) return std::stoi(name);
    }
    return 0;
}

class DictationDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no display";
        // Windows come and go while the test looks for the pill: a vanished one is no error here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        keys_ = std::make_unique<ov::test::PhysicalKeyboard>(dpy_);
        for (const char* d : {"app/helpers", "data", "config", "run", "cache"}) fs::create_directories(root() / d);
        fs::permissions(root() / "run", fs::perms::owner_all);
        fs::copy_file(build_dir() / "bin" / "orvanta", program());
        fs::create_symlink(build_dir() / "bin" / "helpers" / "orvanta-app.so",
                           root() / "app" / "helpers" / "orvanta-app.so");
        fs::create_symlink(build_dir() / "tests" / "speech" / "ov_fake_worker", worker());
        script_worker(R"(ok {"text":"hello from the microphone","language":"en","ms":7})");
        settings_ = {{"setup_done", true}, {"usage_data", false}};
    }
    void TearDown() override {
        if (app_) app_->stop();
        if (field_) field_->stop();
        keys_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    fs::path root() const { return dir_.path(); }
    fs::path program() const { return root() / "app" / "orvanta"; }
    fs::path worker() const { return root() / "app" / "helpers" / "ov-whisper-cpu"; }
    fs::path data() const { return root() / "data" / "Orvanta"; }
    fs::path log() const { return root() / "orvanta.log"; }
    std::string log_text() const { return read_file(log()); }
    std::string worker_requests() const { return read_file(worker().string() + ".requests"); }

    void script_worker(const std::string& transcribe_action) {
        std::ofstream(worker().string() + ".script") << "ready\ntranscribe " << transcribe_action << "\n";
    }
    void install_model() {
        const auto entry = ov::models::catalogue().find("base");
        fs::create_directories(data() / "models");
        const auto path = data() / "models" / entry->file->file;
        { std::ofstream(path.string()); }
        fs::resize_file(path, entry->file->size);
    }
    // The real CPU worker in the helpers folder and a generated model (random weights: every clip
    // decodes to no text) under the name of the catalogue's "base" model. The program counts a
    // model as installed only at its catalogue size, so the generated file is made that size by
    // one more vocabulary entry as long as the difference; whisper.cpp reads it as a token that is
    // never produced. The entry's bytes are a hole, so the file costs no disk space.
    void install_real_worker_and_generated_model() {
        fs::remove(worker());
        fs::create_symlink(build_dir() / "bin" / "helpers" / "ov-whisper-cpu", worker());
        const fs::path generated = root() / "micro.bin";
        const std::string cmd = std::string("/usr/bin/python3 ") + std::getenv("OV_SOURCE_DIR") +
                                "/tests/worker/make_models.py whisper " + generated.string() + " --language de";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string model = read_file(generated);
        // magic, 11 header numbers, the mel filter bank's two sizes and floats, then the vocabulary count
        // and the 256 single-byte tokens.
        std::int32_t mels = 0, bins = 0;
        std::memcpy(&mels, model.data() + 48, 4);
        std::memcpy(&bins, model.data() + 52, 4);
        const std::size_t vocab_at = 56 + static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins) * 4;
        std::int32_t tokens = 0;
        std::memcpy(&tokens, model.data() + vocab_at, 4);
        ASSERT_EQ(tokens, 256);
        const std::size_t tensors_at = vocab_at + 4 + 256 * 5;
        const auto entry = ov::models::catalogue().find("base");
        ASSERT_GT(entry->file->size, model.size() + 4);
        const auto pad = static_cast<std::uint32_t>(entry->file->size - model.size() - 4);
        fs::create_directories(data() / "models");
        const fs::path path = data() / "models" / entry->file->file;
        {
            std::ofstream out(path, std::ios::binary);
            const std::int32_t more = 257;
            out.write(model.data(), static_cast<std::streamsize>(vocab_at));
            out.write(reinterpret_cast<const char*>(&more), 4);
            out.write(model.data() + vocab_at + 4, static_cast<std::streamsize>(tensors_at - vocab_at - 4));
            out.write(reinterpret_cast<const char*>(&pad), 4);
            out.seekp(pad, std::ios::cur);
            out.write(model.data() + tensors_at, static_cast<std::streamsize>(model.size() - tensors_at));
        }
        ASSERT_EQ(fs::file_size(path), entry->file->size);
    }
    // The length in seconds of each clip sent to the worker double (16-bit samples at 16 kHz, in
    // Base64), in the order sent.
    std::vector<double> transcribed_clip_seconds() const {
        std::vector<double> seconds;
        std::istringstream lines(worker_requests());
        for (std::string l; std::getline(lines, l);) {
            const auto request = nlohmann::json::parse(l, nullptr, false);
            if (!request.is_object() || request.value("cmd", "") != "transcribe") continue;
            const std::size_t chars = request.value("audio", "").size();
            seconds.push_back(static_cast<double>(chars / 4 * 3) / 2 / 16000);
        }
        return seconds;
    }
    // The pill states the program logged, in order ("dictation: pill <state>").
    std::vector<std::string> pill_states() const {
        std::vector<std::string> states;
        std::istringstream lines(log_text());
        const std::string prefix = "dictation: pill ";
        for (std::string l; std::getline(lines, l);) {
            if (auto at = l.find(prefix); at != std::string::npos) states.push_back(l.substr(at + prefix.size()));
        }
        return states;
    }
    bool program_running() {
        int st = 0;
        return waitpid(app_->pid(), &st, WNOHANG) == 0;
    }

    void write_settings() {
        auto store = ov::state::open_app_store(ov::state::StoreOptions{data()});
        ASSERT_TRUE(std::holds_alternative<ov::state::AppStore>(store));
        auto& db = std::get<ov::state::AppStore>(store).db;
        for (auto& [k, v] : settings_) ov::state::put_setting(db, k, v);
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"XDG_DATA_HOME", (root() / "data").string()},
                {"XDG_CONFIG_HOME", (root() / "config").string()},
                {"XDG_RUNTIME_DIR", (root() / "run").string()},
                {"XDG_CACHE_HOME", (root() / "cache").string()}};
    }

    // The text field in front, then the program started as at sign-in (it stays in the background).
    void start() {
        write_settings();
        field_ = std::make_unique<Proc>(
            std::vector<std::string>{(build_dir() / "tests/dictation/ov-test-text-field").string()}, env(),
            root() / "field.log", true);
        const auto ready = field_->expect("ready ", 20s);
        ASSERT_TRUE(ready) << "the text field never got the focus";
        field_window_ = static_cast<Window>(std::stoul(*ready));
        field_->say("clip the user's own clipboard");
        ASSERT_TRUE(field_->expect("clipped", 10s));
        app_ =
            std::make_unique<Proc>(std::vector<std::string>{program().string(), "--background"}, env(), log(), false);
        ASSERT_TRUE(wait_until([&] { return log_text().find("hotkey: dictation hotkey") != std::string::npos; }, 30s))
            << log_text();
        ASSERT_TRUE(wait_until([&] { return hotkey_host_of(app_->pid()) != 0; }, 20s));
        // The host installs its hook right after it starts; give the first key a moment.
        std::this_thread::sleep_for(scaled(500ms));
    }

    void key(const char* verb, const char* keysym) {
        const unsigned kc = keys_->keycode(XStringToKeysym(keysym));
        if (std::string(verb) == "down") keys_->down(kc);
        else keys_->up(kc);
        XSync(dpy_, False);
        std::this_thread::sleep_for(15ms);
    }
    void ctrl_win() {
        key("down", "Control_L");
        key("down", "Super_L");
        key("up", "Super_L");
        key("up", "Control_L");
    }
    void speak(const std::string& words) {
        const std::string cmd = "espeak-ng --stdout '" + words + "' | paplay -d speech";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Presses the hotkey until a recording runs: a press made before the new hook host has put
    // up its hook is not seen, so it is repeated (a few seconds apart, so a late one is not
    // mistaken for a miss).
    void start_recording_by_hotkey() {
        const int opened = count_of(log_text(), "dictation: microphone opened");
        for (int attempt = 0; attempt < 4; ++attempt) {
            ctrl_win();
            if (wait_until([&] { return count_of(log_text(), "dictation: microphone opened") > opened; }, 4s)) return;
        }
        FAIL() << "no recording started\n" << log_text();
    }
    // One dictation of `words` by hotkey; the first round presses until the hook host is up.
    void dictate_round(int round, const std::string& words) {
        if (round == 1) start_recording_by_hotkey();
        else ctrl_win();
        speak(words);
        ctrl_win();
    }
    // Hold mode: short taps until the hook is up (each opens the microphone and is dropped as
    // too short to be a dictation).
    void tap_until_the_hook_is_up() {
        const int opened = count_of(log_text(), "dictation: microphone opened");
        for (int attempt = 0; attempt < 4 && count_of(log_text(), "dictation: microphone opened") == opened;
             ++attempt) {
            ctrl_win();
            wait_until([&] { return count_of(log_text(), "dictation: microphone opened") > opened; }, 4s);
        }
        ASSERT_GT(count_of(log_text(), "dictation: microphone opened"), opened) << log_text();
    }
    // A worker double that takes its time: each transcription is answered `delay` after the
    // request (scaled), as a slow machine's worker does.
    void script_slow_worker(std::chrono::milliseconds delay) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(delay)).count();
        script_worker("after " + std::to_string(ms) +
                      R"( ok {"text":"hello from the microphone","language":"en","ms":7})");
    }
    std::optional<std::string> field_text(const std::string& expected, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + scaled(limit);
        std::optional<std::string> last;
        while (Clock::now() < until) {
            auto t = field_->expect("text ", 1000ms);
            if (!t) continue;
            // A text inserted after earlier text of ours gets a space in front.
            while (!t->empty() && t->front() == ' ') t->erase(0, 1);
            last = t;
            if (*t == expected) return t;
        }
        return last;
    }
    std::vector<std::vector<std::string>> history() {
        auto store = ov::state::open_app_store(ov::state::StoreOptions{data()});
        auto& db = std::get<ov::state::AppStore>(store).db;
        auto st = db.prepare("SELECT final_text, app_exe, insert_result FROM transcripts ORDER BY created_at");
        std::vector<std::vector<std::string>> rows;
        while (st.step()) rows.push_back({st.column_text(0), st.column_text(1), st.column_text(2)});
        return rows;
    }
    bool pill_mapped() { return pill_window() != 0; }
    // The pill's window while it is mapped, else 0: the program's window with the role "pill".
    Window pill_window() {
        Atom role = XInternAtom(dpy_, "WM_WINDOW_ROLE", False);
        std::function<Window(Window)> search = [&](Window w) -> Window {
            Atom type;
            int format;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, w, role, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
                    Success &&
                data) {
                const bool is_pill = std::string(reinterpret_cast<char*>(data), n) == "pill";
                XFree(data);
                if (is_pill) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) return w;
                    return 0;
                }
            }
            Window r, p, *kids = nullptr;
            unsigned nk = 0;
            if (!XQueryTree(dpy_, w, &r, &p, &kids, &nk)) return 0;
            Window found = 0;
            for (unsigned i = 0; i < nk && !found; ++i) found = search(kids[i]);
            if (kids) XFree(kids);
            return found;
        };
        return search(DefaultRootWindow(dpy_));
    }
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // A window's place on the screen (root coordinates); none when it is gone.
    std::optional<Rect> root_rect(Window w) {
        XWindowAttributes a;
        if (!w || !XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy_, w, a.root, 0, 0, &x, &y, &child)) return std::nullopt;
        return Rect{x, y, a.width, a.height};
    }
    Window focus() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &w, &revert);
        return w;
    }

    ov::test::TempDir dir_;
    Display* dpy_ = nullptr;
    std::unique_ptr<ov::test::PhysicalKeyboard> keys_;
    std::unique_ptr<Proc> app_, field_;
    Window field_window_ = 0;
    std::vector<std::pair<std::string, nlohmann::json>> settings_;
};

}  // namespace

TEST_F(DictationDesktop, CtrlWinSpeakCtrlWinPutsTheWordsIntoTheFieldInFront) {
    install_model();
    start();
    const Window field_focus = focus();
    start_recording_by_hotkey();
    ASSERT_TRUE(wait_until([&] { return pill_mapped(); }, 10s)) << "the pill did not come up";
    EXPECT_EQ(focus(), field_focus) << "the pill took the focus";
    speak("hello from the microphone");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
    EXPECT_EQ(focus(), field_focus);
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s));
    const auto rows = history();
    EXPECT_EQ(rows[0][0], "hello from the microphone");
    EXPECT_EQ(rows[0][1], "ov-test-text-field");
    EXPECT_EQ(rows[0][2], "inserted");
    // The worker got real audio: a transcribe request with a clip of some length.
    EXPECT_NE(worker_requests().find("\"cmd\":\"transcribe\""), std::string::npos);
    // The user's clipboard comes back once the field has fetched the text.
    EXPECT_TRUE(wait_until(
        [&] {
            field_->say("getclip");
            auto c = field_->expect("clip ", 2000ms);
            return c && *c == "the user's own clipboard";
        },
        10s));
    // The pill goes away after its time, having shown recording, transcribing and the insertion.
    EXPECT_TRUE(wait_until([&] { return !pill_mapped(); }, 10s));
    auto states = pill_states();
    std::erase(states, "starting");  // shown only while the microphone has delivered nothing yet
    EXPECT_EQ(states, (std::vector<std::string>{"listening", "transcribing", "inserted", "idle"})) << log_text();
}

TEST_F(DictationDesktop, EscCancelsTheRecordingAndNothingIsTyped) {
    install_model();
    start();
    start_recording_by_hotkey();
    speak("do not type this");
    key("down", "Escape");
    key("up", "Escape");
    ASSERT_TRUE(wait_until([&] { return !pill_mapped(); }, 10s));
    EXPECT_EQ(worker_requests().find("\"cmd\":\"transcribe\""), std::string::npos);
    EXPECT_TRUE(history().empty());
    // The next dictation works.
    ctrl_win();
    speak("now type this");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone");
}

TEST_F(DictationDesktop, WithoutAModelNothingRecordsAndNothingIsSent) {
    start();
    // A press made before the hook host has put up its hook is not seen: press again until the
    // pill shows, as start_recording_by_hotkey does (a single press failed on a loaded machine).
    bool shown = false;
    for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
        ctrl_win();
        shown = wait_until([&] { return pill_mapped(); }, 4s);
    }
    ASSERT_TRUE(shown) << "the no_model error shows on the pill";
    EXPECT_EQ(log_text().find("dictation: microphone opened"), std::string::npos);
    EXPECT_EQ(worker_requests().find("transcribe"), std::string::npos);
}

TEST_F(DictationDesktop, AKilledHookHostIsStartedAgainAndTheNextPressWorks) {
    install_model();
    start();
    const pid_t host = hotkey_host_of(app_->pid());
    ASSERT_NE(host, 0);
    kill(host, SIGKILL);
    ASSERT_TRUE(wait_until(
        [&] {
            const pid_t now = hotkey_host_of(app_->pid());
            return now != 0 && now != host;
        },
        15s))
        << log_text();
    EXPECT_NE(log_text().find("hotkey: the hotkey host stopped; restarting it"), std::string::npos);
    std::this_thread::sleep_for(scaled(500ms));
    start_recording_by_hotkey();
    speak("after the restart");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone");
}

TEST_F(DictationDesktop, HoldModeRecordsWhileTheKeysAreHeld) {
    install_model();
    settings_.push_back({"hotkey_mode", "hold"});
    start();
    tap_until_the_hook_is_up();
    EXPECT_EQ(worker_requests().find("\"cmd\":\"transcribe\""), std::string::npos) << "a tap is not a dictation";
    key("down", "Control_L");
    key("down", "Super_L");
    ASSERT_TRUE(wait_until([&] { return pill_mapped(); }, 10s));
    speak("held down");
    key("up", "Super_L");
    key("up", "Control_L");
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
}

// Two sentences in a row: the second hold begins while the first is still being transcribed.
// It used to cancel the first and record nothing, so both were lost; now the second hold is
// ignored, and the first is inserted and kept in the history.
TEST_F(DictationDesktop, ASecondHoldWhileTheFirstIsTranscribedIsIgnoredAndTheFirstIsInserted) {
    install_model();
    settings_.push_back({"hotkey_mode", "hold"});
    script_slow_worker(4000ms);
    start();
    tap_until_the_hook_is_up();
    key("down", "Control_L");
    key("down", "Super_L");
    ASSERT_TRUE(wait_until([&] { return pill_mapped(); }, 10s));
    speak("the first sentence");
    key("up", "Super_L");
    key("up", "Control_L");
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill transcribing") == 1; }, 10s))
        << log_text();
    // The second sentence: held for half a second while the worker is still busy.
    key("down", "Control_L");
    key("down", "Super_L");
    std::this_thread::sleep_for(500ms);
    key("up", "Super_L");
    key("up", "Control_L");
    EXPECT_EQ(field_text("hello from the microphone", 30s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s)) << log_text();
    EXPECT_EQ(history()[0][2], "inserted");
    EXPECT_EQ(count_of(worker_requests(), "\"cmd\":\"transcribe\""), 1);
    // After "transcribing" the pill went straight to the result (and, after its time, away): no
    // cancellation, no recording.
    auto since_transcribing = [&] {
        auto states = pill_states();
        std::vector<std::string> since(std::find(states.begin(), states.end(), "transcribing"), states.end());
        std::erase(since, "idle");
        return since;
    };
    ASSERT_TRUE(wait_until([&] { return since_transcribing().size() >= 2; }, 5s)) << log_text();
    EXPECT_EQ(since_transcribing(), (std::vector<std::string>{"transcribing", "inserted"})) << log_text();
}

// Esc belongs to the user's programs again once the recording stops: pressed during a slow
// transcription it reaches the window in front, and the dictation goes on into that window.
// It used to stay grabbed until the transcription ended, was swallowed, and threw the words away.
TEST_F(DictationDesktop, EscDuringASlowTranscriptionReachesTheWindowAndTheTextIsInserted) {
    install_model();
    script_slow_worker(4000ms);
    start();
    start_recording_by_hotkey();
    speak("keep these words");
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill transcribing") == 1; }, 10s))
        << log_text();
    key("down", "Escape");
    key("up", "Escape");
    EXPECT_TRUE(field_->expect("key Escape", 10000ms)) << "the Escape key did not reach the window";
    EXPECT_EQ(field_text("hello from the microphone", 30s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s)) << log_text();
    EXPECT_EQ(history()[0][2], "inserted");
    EXPECT_EQ(count_of(log_text(), "dictation: pill cancelled"), 0) << log_text();
}

// The one screen split into two RandR monitors side by side, as `xrandr --setmonitor` does; GDK
// lists both. Removed again at the end, so the later cases see the one screen.
class SplitScreen {
public:
    explicit SplitScreen(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
        XRRScreenResources* res = XRRGetScreenResources(dpy_, root_);
        if (!res) return;
        const int w = DisplayWidth(dpy_, DefaultScreen(dpy_)), h = DisplayHeight(dpy_, DefaultScreen(dpy_));
        half_ = w / 2;
        for (int i = 0; i < 2; ++i) {
            // The left one takes the screen's output (so it replaces the output's own monitor).
            XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, i == 0 && res->noutput > 0 ? 1 : 0);
            names_[i] = XInternAtom(dpy_, i == 0 ? "OV-LEFT" : "OV-RIGHT", False);
            m->name = names_[i];
            m->primary = i == 0;
            m->automatic = False;
            m->x = i * half_;
            m->y = 0;
            m->width = half_;
            m->height = h;
            m->mwidth = 254;
            m->mheight = 286;
            if (m->noutput > 0) m->outputs[0] = res->outputs[0];
            XRRSetMonitor(dpy_, root_, m);
            XFree(m);
        }
        XRRFreeScreenResources(res);
        XSync(dpy_, False);
    }
    ~SplitScreen() {
        for (Atom a : names_)
            if (a) XRRDeleteMonitor(dpy_, root_, a);
        XSync(dpy_, False);
    }
    int monitors() const {
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy_, root_, False, &n);
        if (list) XRRFreeMonitors(list);
        return n;
    }
    int half() const { return half_; }

private:
    Display* dpy_;
    Window root_;
    Atom names_[2] = {0, 0};
    int half_ = 0;
};

// Each time the pill comes up it goes to the monitor that holds the window in front, centred at
// its bottom edge: on the right monitor as well as on the left one. It used to stay on the left.
TEST_F(DictationDesktop, ThePillComesUpOnTheMonitorOfTheWindowInFront) {
    SplitScreen split(dpy_);
    ASSERT_EQ(split.monitors(), 2);
    install_model();
    start();
    const int screen_height = DisplayHeight(dpy_, DefaultScreen(dpy_));
    struct Side {
        const char* name;
        int monitor_x;
    };
    const Side sides[] = {{"right", split.half()}, {"left", 0}};
    bool first = true;
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        field_->say("move " + std::to_string(side.monitor_x + 100) + " 100");
        ASSERT_TRUE(wait_until(
            [&] {
                auto r = root_rect(field_window_);
                return r && r->x >= side.monitor_x && r->x + r->width <= side.monitor_x + split.half();
            },
            10s))
            << "the field did not move";
        field_->say("focus");
        if (first) start_recording_by_hotkey();
        else ctrl_win();
        first = false;
        ASSERT_TRUE(wait_until([&] { return pill_mapped(); }, 10s)) << log_text();
        // Placed before it is shown; the window manager may take a moment to report it there.
        const int centre = side.monitor_x + split.half() / 2;
        std::optional<Rect> pill;
        wait_until(
            [&] {
                pill = root_rect(pill_window());
                return pill && std::abs(pill->x + pill->width / 2 - centre) <= 2;
            },
            5s);
        ASSERT_TRUE(pill);
        EXPECT_NEAR(pill->x + pill->width / 2, centre, 2) << "pill at x " << pill->x << "\n" << log_text();
        EXPECT_NEAR(pill->y + pill->height, screen_height, 2) << "pill at y " << pill->y;
        key("down", "Escape");
        key("up", "Escape");
        ASSERT_TRUE(wait_until([&] { return !pill_mapped(); }, 10s));
    }
}

// On X11 the hook host sees the keys also while a screen locker holds the keyboard: the hotkey
// must not start a recording then, neither under a foreign keyboard grab nor with the screen
// saver on.
TEST_F(DictationDesktop, HotkeysAreDeadWhileTheSessionIsLocked) {
    install_model();
    start();
    // First make sure the hotkey works at all.
    start_recording_by_hotkey();
    ctrl_win();
    ASSERT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone");
    // The pill shows the result, then goes: its window is shown and hidden from the program's main
    // loop, which may lag behind on a busy machine.
    wait_until([&] { return pill_mapped(); }, 5s);
    ASSERT_TRUE(wait_until([&] { return !pill_mapped(); }, 10s));
    const int transcriptions = count_of(worker_requests(), "\"cmd\":\"transcribe\"");
    field_->say("clear");
    ASSERT_TRUE(field_->expect("text ", 5s));
    {
        // A locker's grab: another client holds the keyboard.
        Display* locker = XOpenDisplay(nullptr);
        ASSERT_NE(locker, nullptr);
        Window w = XCreateSimpleWindow(locker, DefaultRootWindow(locker), 0, 0, 100, 100, 0, 0, 0);
        XMapRaised(locker, w);
        XSync(locker, False);
        ASSERT_TRUE(wait_until(
            [&] { return XGrabKeyboard(locker, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess; },
            5s));
        XSync(locker, False);
        ctrl_win();
        // A recording would show its pill at once and keep it up.
        EXPECT_FALSE(wait_until([&] { return pill_mapped(); }, 1500ms)) << "recorded under a grab\n" << log_text();
        XUngrabKeyboard(locker, CurrentTime);
        XCloseDisplay(locker);
    }
    {
        int eb = 0, erb = 0;
        ASSERT_TRUE(XScreenSaverQueryExtension(dpy_, &eb, &erb));
        XForceScreenSaver(dpy_, ScreenSaverActive);
        XSync(dpy_, False);
        ctrl_win();
        EXPECT_FALSE(wait_until([&] { return pill_mapped(); }, 1500ms)) << "recorded with the screen saver on\n"
                                                                        << log_text();
        XForceScreenSaver(dpy_, ScreenSaverReset);
        XSync(dpy_, False);
    }
    EXPECT_EQ(count_of(worker_requests(), "\"cmd\":\"transcribe\""), transcriptions);
    // Unlocked again: the hotkey works (once the screen has been awake for a moment).
    std::this_thread::sleep_for(scaled(2000ms));
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return pill_mapped(); }, 10s));
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone");
}

TEST_F(DictationDesktop, PasteLastPastesTheLastTextAgain) {
    install_model();
    settings_.push_back({"paste_hotkey", {{"mods", {"ctrl"}}, {"key", 119}, {"keyName", "F8"}}});
    start();
    start_recording_by_hotkey();
    speak("once");
    ctrl_win();
    ASSERT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone");
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s));
    field_->say("clear");
    ASSERT_TRUE(field_->expect("text ", 5s));
    key("down", "Control_L");
    key("down", "F8");
    key("up", "F8");
    key("up", "Control_L");
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
}

TEST_F(DictationDesktop, AGpuWorkerThatDiesMidRequestIsReplacedAndTheCpuRepeatInserts) {
    install_model();
    const fs::path gpu = root() / "app" / "helpers" / "ov-whisper-gpu";
    fs::create_symlink(build_dir() / "tests" / "speech" / "ov_fake_worker", gpu);
    std::ofstream(gpu.string() + ".script")
        << "ready [{\"description\":\"Fake GPU\",\"kind\":\"gpu\",\"name\":\"n\"}]\n"
        << "transcribe die\n";
    start();
    start_recording_by_hotkey();
    speak("on the graphics card");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 30s), "hello from the microphone") << log_text();
    EXPECT_NE(read_file(gpu.string() + ".requests").find("\"cmd\":\"transcribe\""), std::string::npos);
    EXPECT_NE(worker_requests().find("\"cmd\":\"transcribe\""), std::string::npos);
}

TEST_F(DictationDesktop, AWorkerErrorTypesNothingAndTheNextDictationStillRuns) {
    install_model();
    script_worker("error bad_audio the clip could not be read");
    start();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        dictate_round(round, "garbage");
        ASSERT_TRUE(wait_until([&] { return count_of(worker_requests(), "\"cmd\":\"transcribe\"") == round; }, 20s));
        ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: transcription failed: ") == round; }, 20s))
            << log_text();
    }
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(field_->expect("text ", 500ms));
}

TEST_F(DictationDesktop, TheLanguageHotkeySwitchesTheLanguageOfTheNextDictation) {
    install_model();
    settings_.push_back({"language", "en"});
    settings_.push_back({"languages", {"de"}});
    settings_.push_back({"language_hotkey", {{"mods", {"ctrl"}}, {"key", 120}, {"keyName", "F9"}}});
    start();
    auto language_now = [&] {
        auto store = ov::state::open_app_store(ov::state::StoreOptions{data()});
        auto& db = std::get<ov::state::AppStore>(store).db;
        return ov::state::get_setting(db, "language_now");
    };
    // Pressed until the new hook is up: each press moves on by one language, so count to "de".
    for (int attempt = 0; attempt < 4 && language_now() != "de"; ++attempt) {
        key("down", "Control_L");
        key("down", "F9");
        key("up", "F9");
        key("up", "Control_L");
        wait_until([&] { return language_now() == "de"; }, 4s);
    }
    ASSERT_EQ(language_now(), "de") << log_text();
    start_recording_by_hotkey();
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone");
    EXPECT_NE(worker_requests().find("\"language\":\"de\""), std::string::npos);
}

TEST_F(DictationDesktop, TheRealWorkerHearingNoWordsShowsNothingAndPastesNothing) {
    install_real_worker_and_generated_model();
    start();
    start_recording_by_hotkey();
    speak("words the model cannot know");
    ctrl_win();
    ASSERT_TRUE(wait_until(
        [&] {
            const auto states = pill_states();
            return !states.empty() && (states.back() == "nothing" || states.back() == "error");
        },
        60s))
        << log_text();
    EXPECT_EQ(pill_states().back(), "nothing") << log_text();
    EXPECT_EQ(log_text().find("dictation: transcription failed"), std::string::npos) << log_text();
    EXPECT_FALSE(field_->expect("text ", 1000ms)) << "something was pasted";
    EXPECT_TRUE(history().empty());
    ASSERT_TRUE(program_running()) << log_text();
    // The program goes on working: the next press records again (the microphone is still open).
    const auto recording = [&] { return count_of(log_text(), "dictation: pill listening"); };
    const int before = recording();
    ctrl_win();
    EXPECT_TRUE(wait_until([&] { return recording() > before; }, 10s)) << log_text();
    EXPECT_TRUE(program_running());
}

TEST_F(DictationDesktop, AWorkerAnsweringGarbageShowsNothingAndTheNextAnswerIsPastedOnce) {
    install_model();
    std::ofstream(worker().string() + ".script")
        << "ready\ntranscribe ok [\"not\",\"a\",\"result\"]\ntranscribe ok {\"text\":42,\"language\":[]}\n"
        << "transcribe ok {\"text\":\"hello from the microphone\",\"language\":\"en\",\"ms\":7}\n";
    start();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        dictate_round(round, "garbage");
        ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill nothing") == round; }, 20s))
            << log_text();
    }
    EXPECT_FALSE(field_->expect("text ", 500ms)) << "a garbage answer was pasted";
    EXPECT_TRUE(history().empty());
    ctrl_win();
    speak("now the real answer");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s));
    EXPECT_FALSE(field_->expect("text ", 1000ms)) << "the text was pasted twice";
    EXPECT_EQ(count_of(worker_requests(), "\"cmd\":\"transcribe\""), 3);
}

// A source that delivers no samples at all (suspended): the recording runs, the worker gets an
// empty clip and answers as a worker does for no speech, the pill says "nothing" and nothing is
// pasted; once the source delivers again the next dictation is pasted once.
TEST_F(DictationDesktop, AMicrophoneThatDeliversNothingShowsNothingAndTheNextDictationIsPastedOnce) {
    install_model();
    std::ofstream(worker().string() + ".script")
        << "ready\ntranscribe ok {\"text\":\"\",\"language\":\"\",\"ms\":1,\"speech\":false}\n"
        << "transcribe ok {\"text\":\"hello from the microphone\",\"language\":\"en\",\"ms\":7}\n";
    start();
    struct Resume {  // the later cases of this program need the microphone back, even after a failure
        ~Resume() { (void)!std::system("pactl suspend-source microphone 0"); }
    } resume;
    ASSERT_EQ(std::system("pactl suspend-source microphone 1"), 0);
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill starting") >= 1; }, 10s)) << log_text();
    speak("nobody hears this");
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill nothing") == 1; }, 20s)) << log_text();
    EXPECT_EQ(count_of(log_text(), "dictation: pill listening"), 0) << "the source delivered after all";
    EXPECT_NE(worker_requests().find("\"audio\":\"\""), std::string::npos) << "the clip was not empty";
    EXPECT_FALSE(field_->expect("text ", 1000ms)) << log_text();
    EXPECT_TRUE(history().empty());

    ASSERT_EQ(std::system("pactl suspend-source microphone 0"), 0);
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill listening") == 1; }, 10s)) << log_text();
    speak("it delivers again");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s));
    EXPECT_FALSE(field_->expect("text ", 1000ms)) << "the text was pasted twice";
}

// The microphone's source unloaded mid-recording (as when a USB microphone is pulled): the loss
// ends the recording by itself, what was heard until then is transcribed and pasted once, and the
// pill says the microphone was lost. Fault pinned: the sound server moved a stream opened as "the
// default" to another source, so the loss went unseen and the recording ran on from that source.
TEST_F(DictationDesktop, TheMicrophoneUnloadedMidRecordingKeepsTheTextAndSaysTheMicWasLost) {
    install_model();
    start();
    const std::string load_microphone =
        "pactl list short sources | grep -q '\\bmicrophone\\b' || pactl load-module module-remap-source "
        "master=speech.monitor source_name=microphone source_properties=device.description=Microphone >/dev/null";
    struct Reload {  // the later cases of this program need the microphone back, even after a failure
        std::string command;
        ~Reload() { (void)!std::system(command.c_str()); }
    } reload{load_microphone};
    start_recording_by_hotkey();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill listening") == 1; }, 10s));
    speak("before the microphone goes");
    ASSERT_EQ(std::system("pactl unload-module $(pactl list short modules | awk '/module-remap-source/ {print $1}')"),
              0);
    // No second press: the lost microphone stops the recording.
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s));
    EXPECT_EQ(history()[0][2], "inserted");
    EXPECT_FALSE(field_->expect("text ", 1000ms)) << "the text was pasted twice";
    EXPECT_NE(log_text().find("audio: input stream lost"), std::string::npos) << log_text();
    EXPECT_TRUE(wait_until([&] { return pill_states().back().rfind("inserted", 0) == 0; }, 5s)) << log_text();
    const auto states = pill_states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], "transcribing");
    EXPECT_EQ(states.back(), "inserted (mic lost)") << log_text();
    // The worker got the words spoken before the loss (espeak-ng takes well over a second for them).
    const auto clips = transcribed_clip_seconds();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_GE(clips[0], 1.0);

    // With the microphone back, the next dictation opens it afresh and loses nothing.
    ASSERT_EQ(std::system(load_microphone.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return count_of(output_of("pactl list short sources"), "microphone") == 1; }, 5s));
    field_->say("clear");
    ASSERT_TRUE(field_->expect("text ", 5s));
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill listening") == 2; }, 10s)) << log_text();
    EXPECT_EQ(count_of(log_text(), "dictation: microphone opened"), 2);
    speak("the microphone is back");
    ctrl_win();
    EXPECT_EQ(field_text("hello from the microphone", 20s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 2; }, 10s));
    // The pill's state is logged just after the history row is written.
    EXPECT_TRUE(wait_until([&] { return pill_states().back() == "inserted"; }, 5s)) << log_text();
    EXPECT_TRUE(program_running());
}

// A local cleanup server that sends half an answer and then nothing: after the cleanup's time
// allowed the dictation goes on with the text as heard, pasted once, and the program keeps working.
TEST_F(DictationDesktop, AStallingCleanupServerPastesTheTextAsHeardOnce) {
    ov::test::FakeProvider server;
    server.set_handler([](const ov::test::RecordedRequest&) {
        ov::test::ScriptedReply r;
        r.body = R"({"message":{"role":"assistant","content":"cleaned text that never arrives"},"done":true})";
        r.stall_mid_body = true;
        return r;
    });
    install_model();
    settings_.push_back({"cleanup_on", true});
    settings_.push_back({"style", "clean"});
    settings_.push_back({"cleanup_provider", "ollama_local"});
    settings_.push_back({"cleanup_url", server.base_url()});
    settings_.push_back({"cleanup_model", "small-model"});
    settings_.push_back({"cleanup_timeout", 3});
    start();
    start_recording_by_hotkey();
    speak("clean this up");
    ctrl_win();
    ASSERT_TRUE(wait_until([&] { return count_of(log_text(), "dictation: pill cleaning") == 1; }, 20s)) << log_text();
    EXPECT_EQ(field_text("hello from the microphone", 30s), "hello from the microphone") << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, 10s));
    EXPECT_EQ(history()[0][0], "hello from the microphone");
    EXPECT_FALSE(field_->expect("text ", 1000ms)) << "the text was pasted twice";
    EXPECT_GE(server.requests().size(), 1u);
    EXPECT_TRUE(program_running());
}

// The setup wizard of the real program, walked as a person walks it: a fresh private home, a copied
// program whose helpers folder holds a worker double, and every screen reached and read through
// the accessibility tree (buttons and texts found by their names, pressed by their actions).
// Speech is played into the session's microphone, the hotkey is pressed on the X server's
// keyboard, and the speech model comes from a model hub on the loopback interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "common/atspi_driver.h"
#include "common/child_process.h"
#include "common/test_helpers.h"
#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "hotkey/physical_keys.h"
#include "models/catalogue.h"
#include "state/settings.h"
#include "state/store.h"

// Last: Xlib's macros (Success, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using ov::test::AtspiDriver;
using ov::test::ChildProcess;

namespace {

using ov::test::count_of;
using ov::test::output_of;
using ov::test::read_file;
using ov::test::wait_until;

constexpr const char* kHeard = "hello from the microphone";

// The program's recording streams on the session's sound server (its open microphones), by index.
std::set<int> recording_stream_ids() {
    std::set<int> ids;
    std::istringstream lines(output_of("pactl list source-outputs 2>/dev/null"));
    int current = -1;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("Source Output #", 0) == 0) current = std::stoi(l.substr(15));
        if (l.find("application.process.binary = \"orvanta\"") != std::string::npos) ids.insert(current);
    }
    return ids;
}
int recording_streams() { return static_cast<int>(recording_stream_ids().size()); }

// A stream in `now` that is not in `before`, or -1.
int new_stream(const std::set<int>& before, const std::set<int>& now) {
    for (int id : now)
        if (!before.contains(id)) return id;
    return -1;
}

// A model hub on the loopback interface that serves one file of `size` bytes for any path, from
// the offset of a Range request on (206). It sends nothing past the gate until the test moves the
// gate on, so the test sees the download stand at a known point.
class GatedHub {
public:
    explicit GatedHub(std::uint64_t size) : size_(size), zeros_(64 * 1024, '\0') {
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::uint64_t from = 0;
            const std::string range = req.get_header_value("Range");
            {
                std::lock_guard lock(mutex_);
                ranges_.push_back(range);
            }
            res.status = 200;
            if (range.rfind("bytes=", 0) == 0) {
                from = std::stoull(range.substr(6));
                res.status = 206;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [this, at = from](std::size_t, httplib::DataSink& sink) mutable {
                    if (at >= size_) {
                        sink.done();
                        return true;
                    }
                    if (stopping_.load()) return false;
                    if (at >= gate_.load()) {
                        // At the gate a byte now and then, as a slow hub does: the program goes
                        // on reporting where the download stands.
                        std::this_thread::sleep_for(100ms);
                        sink.write(zeros_.data(), 1);
                        at += 1;
                        return true;
                    }
                    const std::uint64_t n = std::min<std::uint64_t>({zeros_.size(), gate_.load() - at, size_ - at});
                    sink.write(zeros_.data(), static_cast<std::size_t>(n));
                    at += n;
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~GatedHub() {
        stopping_.store(true);
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void open_to(std::uint64_t bytes) { gate_.store(bytes); }
    std::vector<std::string> ranges() const {
        std::lock_guard lock(mutex_);
        return ranges_;
    }

private:
    const std::uint64_t size_;
    const std::string zeros_;
    std::atomic<std::uint64_t> gate_{0};
    std::atomic<bool> stopping_{false};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> ranges_;
};

class SetupWizardDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no display";
        keys_ = std::make_unique<ov::test::PhysicalKeyboard>(dpy_);
        for (const char* d : {"app/helpers", "data", "config", "run", "cache"}) fs::create_directories(root() / d);
        fs::permissions(root() / "run", fs::perms::owner_all);
        fs::copy_file(build_dir() / "bin" / "orvanta", program());
        fs::create_symlink(build_dir() / "bin" / "helpers" / "orvanta-app.so",
                           root() / "app" / "helpers" / "orvanta-app.so");
        fs::create_symlink(build_dir() / "tests" / "speech" / "ov_fake_worker", worker());
        std::ofstream(worker().string() + ".script")
            << "ready\ntranscribe ok {\"text\":\"" << kHeard << "\",\"language\":\"en\",\"ms\":7}\n";
        atspi_ = std::make_unique<AtspiDriver>(root() / "atspi.log");
        ASSERT_TRUE(atspi_->ready()) << read_file(root() / "atspi.log");
    }
    void TearDown() override {
        if (app_) app_->stop();
        if (field_) field_->stop();
        if (speaker_.joinable()) speaker_.join();
        keys_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    static fs::path build_dir() { return fs::path(std::getenv("OV_BUILD_DIR")); }
    fs::path root() const { return dir_.path(); }
    fs::path program() const { return root() / "app" / "orvanta"; }
    fs::path worker() const { return root() / "app" / "helpers" / "ov-whisper-cpu"; }
    fs::path data() const { return root() / "data" / "Orvanta"; }
    fs::path models() const { return data() / "models"; }
    fs::path log() const { return root() / "orvanta.log"; }
    std::string log_text() const { return read_file(log()); }
    std::string transcribe_requests() const {
        return std::to_string(count_of(read_file(worker().string() + ".requests"), "\"cmd\":\"transcribe\""));
    }
    ChildProcess::Env env() const {
        return {{"XDG_DATA_HOME", (root() / "data").string()},
                {"XDG_CONFIG_HOME", (root() / "config").string()},
                {"XDG_RUNTIME_DIR", (root() / "run").string()},
                {"XDG_CACHE_HOME", (root() / "cache").string()}};
    }

    // A stored setting, or null. Read-only and without the store's set-up, so the reads, often
    // repeated while waiting, never hold a lock the program's writes would wait for.
    json setting(const std::string& key) {
        sqlite3* db = nullptr;
        json value;
        const std::string path = (data() / "orvanta.db").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW)
                    value = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), nullptr, false);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return value;
    }
    void put_setting(const std::string& key, const json& value) {
        auto store = ov::state::open_app_store(ov::state::StoreOptions{data()});
        ASSERT_TRUE(std::holds_alternative<ov::state::AppStore>(store));
        ov::state::put_setting(std::get<ov::state::AppStore>(store).db, key, value);
    }

    void start() {
        app_ = std::make_unique<ChildProcess>(std::vector<std::string>{program().string()}, env(), log(), false);
    }
    json in_app(json match) const {
        match["pid"] = app_->pid();
        return match;
    }
    // Waits for an element of the program's tree; fails the test with the tree when none comes.
    json expect_shown(const json& match, int timeout_ms = 10000) {
        json r = atspi_->find(in_app(match), timeout_ms);
        EXPECT_TRUE(r.value("ok", false)) << AtspiDriver::why(r) << "\n" << log_text();
        return r;
    }
    void press(const json& match, int timeout_ms = 10000) {
        json r = atspi_->press(in_app(match), timeout_ms);
        ASSERT_TRUE(r.value("ok", false)) << AtspiDriver::why(r) << "\n" << log_text();
    }
    void press_button(const std::string& name) { press({{"role", "push button"}, {"name", name}}); }
    static bool has_state(const json& info, const std::string& state) {
        const auto& states = info.value("states", json::array());
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    // Chooses an option of a closed list as a keyboard user does: focus on the list, then its
    // first letter typed until the list stands on the option (each press moves to the next option
    // with that letter, and the page stores each one it lands on under `key`). A press is made
    // only once the list shows where the last one went, as a person looks before pressing again.
    void choose(const std::string& list, const std::string& option, const std::string& key, const json& value) {
        const json combo = in_app({{"role", "combo box"}, {"name", list}});
        json r = atspi_->focus(combo);
        ASSERT_TRUE(r.value("ok", false)) << AtspiDriver::why(r);
        ASSERT_TRUE(
            atspi_->find(in_app({{"role", "combo box"}, {"name", list}, {"states", {"focused"}}})).value("ok", false));
        const std::string letter(1, static_cast<char>(std::tolower(option.front())));
        std::vector<std::string> passed;
        for (std::string now = atspi_->selected(combo); now != option && passed.size() < 20; passed.push_back(now)) {
            const std::string was = now;
            keys_->tap(keys_->keycode(XStringToKeysym(letter.c_str())));
            XSync(dpy_, False);
            wait_until([&] { return (now = atspi_->selected(combo)) != was; }, 3s);
        }
        EXPECT_TRUE(wait_until([&] { return setting(key) == value; }, 5s))
            << setting(key) << ", the list passed " << json(passed).dump();
    }

    // espeak-ng into the sink whose monitor is the session's microphone, in the background.
    void speak(const std::string& words) {
        if (speaker_.joinable()) speaker_.join();
        speaker_ = std::thread([words] {
            const std::string cmd = "espeak-ng --stdout '" + words + "' | paplay -d speech";
            (void)!std::system(cmd.c_str());
        });
    }
    void ctrl_win() {
        for (auto [down, sym] :
             {std::pair{true, "Control_L"}, {true, "Super_L"}, {false, "Super_L"}, {false, "Control_L"}}) {
            const unsigned kc = keys_->keycode(XStringToKeysym(sym));
            down ? keys_->down(kc) : keys_->up(kc);
            XSync(dpy_, False);
            std::this_thread::sleep_for(15ms);
        }
    }
    // Presses the hotkey until a recording runs: a press made before the hook host has put up its
    // hook is not seen, so it is repeated a few seconds apart.
    void start_recording_by_hotkey() {
        const int opened = count_of(log_text(), "dictation: microphone opened");
        for (int attempt = 0; attempt < 4; ++attempt) {
            ctrl_win();
            if (wait_until([&] { return count_of(log_text(), "dictation: microphone opened") > opened; }, 4s)) return;
        }
        FAIL() << "no recording started\n" << log_text();
    }

    // Pixels of a screen rectangle that differ from its commonest colour (its background).
    int lit_pixels(int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return 0;
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                AllPlanes, ZPixmap);
        if (!img) return 0;
        std::map<unsigned long, int> counts;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) ++counts[XGetPixel(img, i, j)];
        int most = 0;
        for (auto& [_, n] : counts) most = std::max(most, n);
        XDestroyImage(img);
        return w * h - most;
    }

    ov::test::TempDir dir_;
    Display* dpy_ = nullptr;
    std::unique_ptr<ov::test::PhysicalKeyboard> keys_;
    std::unique_ptr<AtspiDriver> atspi_;
    std::unique_ptr<ChildProcess> app_, field_;
    std::thread speaker_;
};

}  // namespace

TEST_F(SetupWizardDesktop, AFreshStartWalksEveryStepAndARestartKeepsEveryChoice) {
    // The hub cannot hold the real model, whose digest is fixed in the program: what it serves is
    // refused, and the model reaches the folder another way (below). The voice-activity model is
    // in place already, so the download fetches the speech model alone.
    const auto base = ov::models::catalogue().find("base");
    const auto& vad = ov::models::catalogue().vad;
    GatedHub hub(base->file->size);
    put_setting(std::string(ov::models::kHubSettingKey), hub.base());
    fs::create_directories(models());
    { std::ofstream(models() / vad.file); }
    fs::resize_file(models() / vad.file, vad.size);
    start();

    // Welcome.
    expect_shown({{"role", "frame"}, {"name", "Orvanta setup"}}, 30000);
    press_button("Set it up");

    // Country: choosing stores it at once.
    expect_shown({{"role", "heading"}, {"name", "Where do you live?"}});
    choose("Country", "Germany", "country", "DE");
    press_button("Next");

    // Microphone: the session's microphone is offered; choosing it restarts the test on it, and
    // speech moves the meter and is heard.
    expect_shown({{"role", "heading"}, {"name", "Let's check your microphone"}});
    choose("Microphone", "Microphone", "mic", "Microphone");
    const json combo = expect_shown({{"role", "combo box"}, {"name", "Microphone"}});
    const json say = expect_shown({{"text", "Say something."}}, 10000);
    ASSERT_TRUE(say.value("ok", false));
    // The test on the microphone chosen before it has ended (the sound server drops its stream a
    // moment after the program has closed it).
    EXPECT_TRUE(wait_until([&] { return recording_streams() == 1; }, 5s)) << "the step's microphone test records once\n"
                                                                          << output_of("pactl list source-outputs");
    // The meter lies between the microphone's list and the status line, across the panel.
    const auto c = combo["extents"], s = say["extents"];
    const int meter_x = s[0].get<int>() - 8, meter_y = c[1].get<int>() + c[3].get<int>();
    const int meter_w = 600, meter_h = s[1].get<int>() - meter_y;
    const int quiet = lit_pixels(meter_x, meter_y, meter_w, meter_h);
    speak("one two three four five six seven eight nine ten");
    int loud = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            loud = std::max(loud, lit_pixels(meter_x, meter_y, meter_w, meter_h));
            return loud > quiet * 2 + 200;
        },
        15s))
        << "the meter did not move: " << quiet << " lit pixels in silence, at most " << loud << " while speaking";
    expect_shown({{"contains", "Hearing you clearly"}}, 15000);
    press_button("Next");
    // Leaving the step stops its microphone test.
    EXPECT_TRUE(wait_until([&] { return recording_streams() == 0; }, 5s));

    // Speech model: "Next" stays locked until a model is there.
    expect_shown({{"role", "heading"}, {"name", "Download the speech model"}});
    expect_shown({{"text", "Next unlocks when the download finishes."}});
    EXPECT_FALSE(has_state(expect_shown({{"role", "push button"}, {"name", "Next"}}), "enabled"));
    const std::uint64_t total = base->file->size + vad.size;
    // The bar and the text under it show the bytes the hub let through (the voice-activity model
    // counts as done).
    const auto shows_progress = [&](std::uint64_t bytes) {
        const double fraction = static_cast<double>(vad.size + bytes) / static_cast<double>(total);
        json bar;
        const bool reached = wait_until(
            [&] {
                bar = atspi_->find(in_app({{"role", "progress bar"}, {"name", "Base"}}), 1000);
                return bar.value("value", json()).is_number() && bar["value"].get<double>() >= fraction * 100 - 1;
            },
            15s);
        EXPECT_TRUE(reached) << "the bar stands at " << bar.dump() << ", wanted " << fraction * 100;
        const auto mb = static_cast<long>(static_cast<double>(base->file->size) * fraction / 1e6 + 0.5);
        expect_shown({{"text", std::to_string(mb) + " of 148 MB"}});
    };
    const std::uint64_t first_gate = base->file->size * 2 / 5, second_gate = base->file->size * 7 / 10;
    hub.open_to(first_gate);
    press_button("Download");
    shows_progress(first_gate);
    // Cancel keeps what came, and the next download resumes from there.
    press_button("Cancel");
    expect_shown({{"role", "push button"}, {"name", "Download"}});
    const fs::path part = models() / (base->file->file + ".part");
    ASSERT_TRUE(fs::exists(part));
    const std::uint64_t kept = fs::file_size(part);
    EXPECT_GE(kept, first_gate);
    hub.open_to(second_gate);
    press_button("Download");
    shows_progress(second_gate);
    ASSERT_EQ(hub.ranges().size(), 2u);
    EXPECT_EQ(hub.ranges()[1], "bytes=" + std::to_string(kept) + "-");
    // The user copies the model into the folder meanwhile; the hub's file, once complete, is
    // refused and removed, and the page, told the models changed, finds the copied one.
    { std::ofstream(models() / base->file->file); }
    fs::resize_file(models() / base->file->file, base->file->size);
    hub.open_to(base->file->size);
    expect_shown({{"text", "The downloaded file was damaged and has been removed. Try again."}}, 20000);
    EXPECT_FALSE(fs::exists(part));
    {
        json next = atspi_->find(in_app({{"role", "push button"}, {"name", "Next"}, {"states", {"enabled"}}}), 10000);
        ASSERT_TRUE(next.value("ok", false)) << AtspiDriver::why(next);
    }
    EXPECT_TRUE(atspi_->gone(in_app({{"text", "Next unlocks when the download finishes."}})).value("ok", false));
    press({{"role", "radio button"}, {"name", "Base"}});
    EXPECT_TRUE(wait_until([&] { return setting("model") == "base"; }, 5s)) << setting("model");
    press_button("Next");

    // Try it: the hotkey dictates into the step's box (the text comes by event, never pasted).
    expect_shown({{"role", "heading"}, {"name", "Try it"}});
    {
        json box = expect_shown({{"name", "Try it"}, {"role", "entry"}});
        EXPECT_TRUE(has_state(box, "focused")) << box.dump();
    }
    const std::string before_try = transcribe_requests();
    start_recording_by_hotkey();
    speak("this is my first dictation");
    if (speaker_.joinable()) speaker_.join();
    ctrl_win();
    expect_shown({{"name", "Try it"}, {"role", "entry"}, {"text", kHeard}}, 20000);
    expect_shown({{"contains", "It works."}});
    EXPECT_NE(transcribe_requests(), before_try);
    const json autostart_switch =
        expect_shown({{"role", "toggle button"}, {"contains", "Start Orvanta when I sign in"}});
    EXPECT_TRUE(has_state(autostart_switch, "checked")) << autostart_switch.dump();
    press_button("Next");

    // Usage data: off by default for Germany; the user turns it on and finishes.
    expect_shown({{"role", "heading"}, {"name", "Help improve Orvanta?"}});
    expect_shown({{"contains", "It stays off unless you turn it on"}});
    {
        json sw = expect_shown({{"role", "toggle button"}, {"name", "Share anonymous usage data"}});
        EXPECT_FALSE(has_state(sw, "checked"));
    }
    press({{"role", "toggle button"}, {"name", "Share anonymous usage data"}});
    expect_shown({{"role", "toggle button"}, {"name", "Share anonymous usage data"}, {"states", {"checked"}}});
    press_button("Finish");

    // The setup window goes, the main window comes, and the choices are stored.
    expect_shown({{"role", "frame"}, {"name", "Orvanta"}}, 20000);
    EXPECT_TRUE(atspi_->gone(in_app({{"role", "frame"}, {"name", "Orvanta setup"}}), 10000).value("ok", false));
    EXPECT_TRUE(wait_until([&] { return setting("setup_done") == true; }, 5s));
    EXPECT_EQ(setting("usage_data"), true);
    EXPECT_TRUE(fs::exists(root() / "config" / "autostart" / "com.kelbrook.orvanta.desktop"));

    // The main window's microphone test: recording shows the level, Stop gives the worker's text,
    // and leaving the tab while it records cancels it.
    press({{"role", "push button"}, {"name", "Settings"}});
    press({{"role", "page tab"}, {"name", "Speech"}});
    // The hotkey's dictation may still hold a microphone of its own (it keeps it a while): the
    // test's stream is the one that comes with it.
    const std::string tested = transcribe_requests();
    std::set<int> before = recording_stream_ids();
    int stream = -1;
    press({{"role", "push button"}, {"name", "Record"}, {"showing", false}});
    EXPECT_TRUE(wait_until([&] { return (stream = new_stream(before, recording_stream_ids())) >= 0; }, 5s));
    speak("testing the microphone");
    expect_shown({{"contains", "Listening. Say a sentence, then press Stop."}, {"showing", false}}, 15000);
    if (speaker_.joinable()) speaker_.join();
    press({{"role", "push button"}, {"name", "Stop"}, {"showing", false}});
    expect_shown({{"text", kHeard}, {"showing", false}}, 20000);
    expect_shown({{"contains", "turned into text in"}, {"showing", false}});
    EXPECT_NE(transcribe_requests(), tested);
    EXPECT_TRUE(wait_until([&] { return !recording_stream_ids().contains(stream); }, 5s));
    const std::string stopped = transcribe_requests();
    before = recording_stream_ids();
    press({{"role", "push button"}, {"name", "Try again"}, {"showing", false}});
    EXPECT_TRUE(wait_until([&] { return (stream = new_stream(before, recording_stream_ids())) >= 0; }, 5s));
    press({{"role", "page tab"}, {"name", "General"}});
    EXPECT_TRUE(wait_until([&] { return !recording_stream_ids().contains(stream); }, 5s))
        << "leaving the tab cancels the test";
    EXPECT_EQ(transcribe_requests(), stopped) << "a cancelled test is not transcribed";

    // Restarted, the program goes straight to the main window with every choice kept.
    app_->stop();
    start();
    expect_shown({{"role", "frame"}, {"name", "Orvanta"}}, 30000);
    EXPECT_TRUE(atspi_->gone(in_app({{"role", "frame"}, {"name", "Orvanta setup"}}), 1000).value("ok", false))
        << atspi_->dump(app_->pid());
    EXPECT_EQ(setting("country"), "DE");
    EXPECT_EQ(setting("mic"), "Microphone");
    EXPECT_EQ(setting("model"), "base");
    EXPECT_EQ(setting("usage_data"), true);
    EXPECT_EQ(setting("setup_done"), true);
    EXPECT_TRUE(setting("hotkey").is_null()) << "the wizard leaves the hotkey as it was";
    EXPECT_TRUE(setting("language").is_null()) << "the wizard leaves the language as it was";

    // And the kept microphone, model and hotkey dictate into the application in front.
    field_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(build_dir() / "tests/dictation/ov-test-text-field").string()}, env(),
        root() / "field.log", true);
    ASSERT_TRUE(field_->expect("ready ", 20s)) << "the text field never got the focus";
    start_recording_by_hotkey();
    EXPECT_NE(log_text().find("dictation: microphone opened (Microphone)"), std::string::npos);
    speak("into the text field");
    if (speaker_.joinable()) speaker_.join();
    ctrl_win();
    EXPECT_EQ(field_->expect("text ", 20s), kHeard) << log_text();
}

TEST_F(SetupWizardDesktop, TheCloseButtonFinishesTheSetupWithoutTheTwoChoices) {
    start();
    expect_shown({{"role", "frame"}, {"name", "Orvanta setup"}}, 30000);
    press_button("Set it up");
    expect_shown({{"role", "heading"}, {"name", "Where do you live?"}});
    press_button("Close");
    expect_shown({{"role", "frame"}, {"name", "Orvanta"}}, 20000);
    EXPECT_TRUE(atspi_->gone(in_app({{"role", "frame"}, {"name", "Orvanta setup"}}), 10000).value("ok", false));
    EXPECT_TRUE(wait_until([&] { return setting("setup_done") == true; }, 5s));
    EXPECT_TRUE(setting("usage_data").is_null()) << "the usage question counts as unanswered";
    EXPECT_FALSE(fs::exists(root() / "config" / "autostart" / "com.kelbrook.orvanta.desktop"))
        << "start at sign-in stays as it was";
    // The setup is not offered again.
    app_->stop();
    start();
    expect_shown({{"role", "frame"}, {"name", "Orvanta"}}, 30000);
    EXPECT_TRUE(atspi_->gone(in_app({{"role", "frame"}, {"name", "Orvanta setup"}}), 1000).value("ok", false));
}

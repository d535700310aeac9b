// The program end to end, as a user dictates into a GTK field with other programs on the desktop:
// large clipboards served by xclip must be the user's again afterwards, a new window that got a
// closed one's id gets no space in front, and a clipboard manager (CopyQ) keeps none of the
// dictated texts in its history. The program is a copy with a worker
// double in its helpers folder; the hotkey is pressed on the X server's keyboard and the words are
// spoken into the session's microphone.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "common/test_helpers.h"
#include "models/catalogue.h"
#include "state/settings.h"
#include "state/store.h"
// Xlib's macros last.
#include <X11/Xlib.h>

#include "hotkey/physical_keys.h"
#include "insert/x11_clients.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ov::test::count_of;
using ov::test::output_of;
using ov::test::read_file;
using Proc = ov::test::ChildProcess;

fs::path build_dir() { return fs::path(std::getenv("OV_BUILD_DIR")); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return ov::test::wait_until(done, limit);
}

class InsertProgramDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        keys_ = std::make_unique<ov::test::PhysicalKeyboard>(dpy_);
        for (const char* d : {"app/helpers", "data", "config", "run", "cache"}) fs::create_directories(root() / d);
        fs::permissions(root() / "run", fs::perms::owner_all);
        fs::copy_file(build_dir() / "bin" / "orvanta", root() / "app" / "orvanta");
        fs::create_symlink(build_dir() / "bin" / "helpers" / "orvanta-app.so",
                           root() / "app" / "helpers" / "orvanta-app.so");
        const fs::path worker = root() / "app" / "helpers" / "ov-whisper-cpu";
        fs::create_symlink(build_dir() / "tests" / "speech" / "ov_fake_worker", worker);
        std::ofstream(worker.string() + ".script")
            << "ready\ntranscribe ok {\"text\":\"dictated words\",\"language\":\"en\",\"ms\":7}\n";
        const auto entry = ov::models::catalogue().find("base");
        fs::create_directories(data() / "models");
        { std::ofstream(data() / "models" / entry->file->file); }
        fs::resize_file(data() / "models" / entry->file->file, entry->file->size);
        auto store = ov::state::open_app_store(ov::state::StoreOptions{data()});
        ASSERT_TRUE(std::holds_alternative<ov::state::AppStore>(store));
        ov::state::put_setting(std::get<ov::state::AppStore>(store).db, "setup_done", true);
        ov::state::put_setting(std::get<ov::state::AppStore>(store).db, "usage_data", false);
    }
    void TearDown() override {
        if (app_) app_->stop();
        if (field_) field_->stop();
        keys_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    fs::path root() const { return dir_.path(); }
    fs::path data() const { return root() / "data" / "Orvanta"; }
    std::string log_text() const { return read_file(root() / "orvanta.log"); }
    Proc::Env env() const {
        return {{"XDG_DATA_HOME", (root() / "data").string()},
                {"XDG_CONFIG_HOME", (root() / "config").string()},
                {"XDG_RUNTIME_DIR", (root() / "run").string()},
                {"XDG_CACHE_HOME", (root() / "cache").string()}};
    }

    // A new text field in front; field_ready_ is its window as it reports it.
    void open_field() {
        field_ = std::make_unique<Proc>(
            std::vector<std::string>{(build_dir() / "tests/dictation/ov-test-text-field").string()}, env(),
            root() / "field.log", true);
        auto ready = field_->expect("ready ", 20s);
        ASSERT_TRUE(ready) << "the text field never got the focus";
        field_ready_ = *ready;
    }
    // The text field in front, then the program started as at sign-in.
    void start() {
        open_field();
        app_ = std::make_unique<Proc>(std::vector<std::string>{(root() / "app" / "orvanta").string(), "--background"},
                                      env(), root() / "orvanta.log", false);
        ASSERT_TRUE(wait_for([&] { return log_text().find("hotkey: dictation hotkey") != std::string::npos; }, 30s))
            << log_text();
    }

    void key(unsigned long keysym, bool down) {
        const unsigned kc = keys_->keycode(keysym);
        if (down) keys_->down(kc);
        else keys_->up(kc);
        XSync(dpy_, False);
        std::this_thread::sleep_for(15ms);
    }
    void ctrl_win() {
        key(XStringToKeysym("Control_L"), true);
        key(XStringToKeysym("Super_L"), true);
        key(XStringToKeysym("Super_L"), false);
        key(XStringToKeysym("Control_L"), false);
    }
    // One dictation: the hotkey (pressed again until the hook host sees it), words, the hotkey.
    void dictate() {
        const int opened = count_of(log_text(), "dictation: pill listening");
        bool recording = false;
        for (int attempt = 0; attempt < 4 && !recording; ++attempt) {
            ctrl_win();
            recording = wait_for([&] { return count_of(log_text(), "dictation: pill listening") > opened; }, 4s);
        }
        ASSERT_TRUE(recording) << log_text();
        ASSERT_EQ(std::system("espeak-ng --stdout 'dictated words' | paplay -d speech"), 0);
        const int done = count_of(log_text(), "insert: into ");
        ctrl_win();
        ASSERT_TRUE(wait_for([&] { return count_of(log_text(), "insert: into ") > done; }, 30s)) << log_text();
    }
    // Waits until the field holds `expected` (its text as the field last reported it).
    bool field_shows(const std::string& expected) {
        std::optional<std::string> last;
        const bool ok = wait_for(
            [&] {
                if (auto t = field_->expect("text ", 500ms)) last = t;
                return last && *last == expected;
            },
            20s);
        if (!ok) ADD_FAILURE() << "the field holds [" << last.value_or("(nothing)") << "]";
        return ok;
    }

    ov::test::TempDir dir_;
    Display* dpy_ = nullptr;
    std::unique_ptr<ov::test::PhysicalKeyboard> keys_;
    std::unique_ptr<Proc> app_, field_;
    std::string field_ready_;
};

// Large clipboards served by xclip come in INCR pieces; 1.5 MB came back empty after a dictation.
TEST_F(InsertProgramDesktop, LargeClipboardsAreTheUsersAgainAfterADictation) {
    const auto cases = ov::test::large_clipboards();
    start();
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ov::test::XclipOwner user(c.target, c.data);
        dictate();
        expected += expected.empty() ? "dictated words" : " dictated words";
        EXPECT_TRUE(field_shows(expected));
        std::optional<std::string> back;
        EXPECT_TRUE(wait_for(
            [&] {
                back = ov::test::fetch_selection(c.target, false, 30);
                return back && *back == c.data;
            },
            60s))
            << "the clipboard holds " << (back ? std::to_string(back->size()) + " bytes" : std::string("nothing"));
    }
    EXPECT_EQ(log_text().find("paste failed"), std::string::npos) << log_text();
}

// X11 gives a closed window's id to the next program's window: the text dictated into the closed
// one must not put a space in front of the first dictation into the new one.
TEST_F(InsertProgramDesktop, ANewWindowAfterAClosedOneGetsNoLeadingSpace) {
    start();
    dictate();
    ASSERT_TRUE(field_shows("dictated words"));
    const std::string closed = field_ready_;
    bool same_id = false;
    for (int tries = 0; tries < 5 && !same_id; ++tries) {  // a new client normally gets the same ids
        field_.reset();
        open_field();
        same_id = field_ready_ == closed;
    }
    ASSERT_TRUE(same_id) << "no new window got the closed window's id " << closed;
    dictate();
    EXPECT_TRUE(field_shows("dictated words"));
    dictate();  // the same window again: separated by a space
    EXPECT_TRUE(field_shows("dictated words dictated words"));
}

// CopyQ keeps a history of the clipboard; the dictated texts must stay out of it.
TEST_F(InsertProgramDesktop, CopyqHistoryHoldsNoneOfTwoDictatedTexts) {
    auto copyq = [](const std::string& args) { return output_of("/usr/bin/copyq " + args + " 2>/dev/null"); };
    auto copyq_shows = [&](const std::string& text, std::chrono::milliseconds limit) {
        // Asked sparingly: every question is a client process the manager serves between its work.
        const auto until = std::chrono::steady_clock::now() + ov::test::scaled(limit);
        while (copyq("read 0") != text) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    };
    ov::test::ClientProcess server({"/usr/bin/copyq"});
    ASSERT_TRUE(wait_for([&] { return !copyq("count").empty(); }, 30s)) << "copyq did not start";
    // Its clipboard monitor starts a little after the server answers; a copy before then is never
    // seen, so the user copies again until the manager has it.
    std::optional<ov::test::XclipOwner> user;
    bool seen = false;
    for (int copy = 0; copy < 15 && !seen; ++copy) {
        user.emplace("UTF8_STRING", "the user's own words");
        seen = copyq_shows(user->data(), 2s);
    }
    ASSERT_TRUE(seen) << "copyq does not follow the clipboard";
    start();
    dictate();
    EXPECT_TRUE(field_shows("dictated words"));
    dictate();
    EXPECT_TRUE(field_shows("dictated words dictated words"));
    EXPECT_TRUE(wait_for([&] { return ov::test::fetch_selection("UTF8_STRING", false, 5) == user->data(); }, 20s));
    // The manager handles changes in order: once a later copy is in its history, it has seen ours.
    // A busy manager can miss a copy, as at its start: the user copies again until it has it.
    bool later_seen = false;
    for (int copy = 0; copy < 6 && !later_seen; ++copy) {
        user.emplace("UTF8_STRING", "copied afterwards");
        later_seen = copyq_shows("copied afterwards", 5s);
    }
    ASSERT_TRUE(later_seen) << "copyq stopped following the clipboard";
    const int count = std::stoi("0" + copyq("count"));
    for (int i = 0; i < count; ++i) {
        const std::string item = copyq("read " + std::to_string(i));
        EXPECT_EQ(item.find("dictated"), std::string::npos) << "history row " << i << ": " << item;
    }
    copyq("exit");
}

}  // namespace

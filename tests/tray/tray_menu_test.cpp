// The tray as built and as it follows the dictation and the settings, against a fake backend and
// a real settings store: the menu at start, the state texts and the animation, what each menu
// item does, and the submenus after changes made in the menu or elsewhere.
#include <gtest/gtest.h>

#include <mutex>

#include "cleanup/styles.h"
#include "commands/settings.h"
#include "common/temp_dir.h"
#include "common/test_helpers.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/store.h"
#include "tray/fake_tray.h"
#include "tray/menu_model.h"
#include "tray/tray_animation.h"
#include "tray/tray_icons.h"
#include "tray/tray_menu.h"
#include "tray/tray_record.h"
#include "tray/tray_refresh.h"

using namespace ov;
using namespace ov::tray;
using nlohmann::json;
using ov::test::FakeTray;

namespace {

// Gives each test its own store in a temporary directory and a tray built by the real build_tray()
// on a FakeTray. A test acts through choose() or through the program's own setters, then reads the
// fake's config. Updates arrive there when tray->drain() runs, so a setter called directly needs a
// drain() before the checks. build() isn't part of SetUp because some tests store settings first
// or want no tray.
class TrayMenu : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = state::open_app_store(state::StoreOptions{dir.path() / "Orvanta"});
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        app = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir.path() / "helpers");
    }
    // The tray, the sink and the listener are registered outside the fixture, so they would
    // outlive it and the objects their lambdas capture.
    void TearDown() override {
        register_tray(nullptr);
        set_dictation_sink({});
        cleanup::set_styles_changed_listener({});
    }

    // Without list_devices the microphone submenu starts out empty, and a test can fill it through
    // refresh_mic_menu().
    void build(std::function<std::vector<std::string>()> list_devices = {}) {
        TrayActions a;
        a.list_devices = std::move(list_devices);
        a.set_setting = [this](std::string_view key, const json& value) {
            return commands::set_setting(nullptr, app, key, value);
        };
        a.show_main_window = [this] { calls.push_back("show"); };
        a.navigate = [this](std::string_view route) { calls.push_back("navigate " + std::string(route)); };
        a.quit = [this] { calls.push_back("quit"); };
        auto err = build_tray(app, std::move(a), [this](platform::tray::TrayConfig c, platform::tray::TrayEvents e) {
            auto t = std::make_unique<FakeTray>(std::move(c), std::move(e));
            // The pointer is kept before ownership leaves through the return value; it is valid
            // only while that tray exists.
            tray = t.get();
            return t;
        });
        ASSERT_FALSE(err) << *err;
        tray->drain();
    }
    void choose(std::string_view id) {
        tray->events.menu_chosen(std::string(id));
        tray->drain();
    }
    void put(const char* key, const json& value) {
        auto db = app->db.lock();
        state::put_setting(*db, key, value);
    }
    json stored(const char* key) {
        auto db = app->db.lock();
        return state::get_setting(*db, key);
    }

    ov::test::TempDir dir;
    std::shared_ptr<state::AppState> app;
    FakeTray* tray = nullptr;
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(TrayMenu, TheMenuAsBuiltWithItsSubmenusFilled) {
    build();
    std::vector<std::string> top;
    for (const auto& m : tray->config.menu) top.push_back(m.kind == ItemKind::separator ? "-" : m.id + "=" + m.label);
    EXPECT_EQ(top, (std::vector<std::string>{"status=Orvanta: Ready", "-", "start=Start dictation",
                                             "paste_last=Paste last transcript", "-", "style=Style: Verbatim",
                                             "language=Language: Detect", "mic=Microphone",
                                             "incognito=Incognito (don't save history)", "-", "open=Open Orvanta",
                                             "settings=Settings", "feedback=Send feedback", "-", "quit=Quit Orvanta"}));
    EXPECT_FALSE(tray->item("status").enabled);
    EXPECT_EQ(tray->item("start").shortcut, "Ctrl+Super");
    EXPECT_EQ(tray->item("incognito").kind, ItemKind::check);
    EXPECT_EQ(tray->labels("style"), (std::vector<std::string>{"Verbatim", "Clean", "Email", "Chat", "Bullet list"}));
    // Nothing is stored yet, so cleanup is off and Verbatim is the style in force.
    EXPECT_TRUE(tray->item("style:verbatim").checked);
    EXPECT_EQ(tray->labels("language"),
              (std::vector<std::string>{"Detect automatically", "-", "Language settings..."}));
    EXPECT_TRUE(tray->item("lang:0").checked);
    EXPECT_TRUE(tray->labels("mic").empty()) << "filled by its own thread, not here";
    EXPECT_EQ(tray->config.icon, idle_icon());
    EXPECT_FALSE(tray->tick) << "nothing ticks while idle";
}

TEST_F(TrayMenu, DictationStatesChangeTheTextsAndRunTheAnimationOnlyWhileBusy) {
    build();
    const auto frames = load_tray_frames();
    set_tray_hotkey_text("Ctrl+Shift+F5");
    tray->drain();
    EXPECT_EQ(tray->item("start").shortcut, "Ctrl+Shift+F5");

    struct Step {
        TrayActivity activity;
        const char* status;
        const char* start;
        bool start_enabled;
        bool ticking;
    };
    // The order matters: recording to transcribing changes state with no idle between, and the
    // later steps go from idle to busy and from recording straight to idle.
    const Step steps[] = {
        {TrayActivity::recording, "Orvanta: Listening", "Stop dictation", true, true},
        {TrayActivity::transcribing, "Orvanta: Transcribing", "Start dictation", false, true},
        {TrayActivity::idle, "Orvanta: Ready", "Start dictation", true, false},
        {TrayActivity::recording, "Orvanta: Listening", "Stop dictation", true, true},
        {TrayActivity::idle, "Orvanta: Ready", "Start dictation", true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.status);
        set_tray_state(s.activity);
        tray->drain();
        EXPECT_EQ(tray->item("status").label, s.status);
        EXPECT_FALSE(tray->item("status").enabled);
        EXPECT_EQ(tray->item("start").label, s.start);
        EXPECT_EQ(tray->item("start").shortcut, "Ctrl+Shift+F5");
        EXPECT_EQ(tray->item("start").enabled, s.start_enabled);
        EXPECT_EQ(bool(tray->tick), s.ticking);
        if (s.ticking) {
            EXPECT_EQ(tray->tick_ms, 100);
            // One tick must give frames[1]. If the position carried over from recording to
            // transcribing, the second step would show frames[2] instead.
            tray->tick();
            EXPECT_EQ(tray->config.icon, frames[1]) << "each state starts over at the first step";
        } else {
            EXPECT_EQ(tray->config.icon, idle_icon());
        }
    }

    // 24 steps come back to the frame they started from; the same state again changes nothing.
    set_tray_state(TrayActivity::recording);
    tray->drain();
    for (int i = 0; i < 5; ++i) tray->tick();
    EXPECT_EQ(tray->config.icon, frames[5]);
    // From 5, 24 ticks lead to 29, and 29 mod 24 is 5, the same frame again.
    for (int i = 0; i < 24; ++i) tray->tick();
    EXPECT_EQ(tray->config.icon, frames[5]);
    // Two checks on a repeated state: the count shows that no icon was set, and the next step
    // giving frames[6] shows that the position was kept, since a restart would give frames[1].
    const int changes = tray->icon_changes;
    set_tray_state(TrayActivity::recording);
    tray->drain();
    EXPECT_EQ(tray->icon_changes, changes);
    advance_tray_frame();
    tray->drain();
    EXPECT_EQ(tray->config.icon, frames[6]);

    set_tray_state(TrayActivity::idle);
    tray->drain();
    // Stands for a step that arrives after the dictation has ended; it must not put a frame back
    // over the idle icon.
    advance_tray_frame();
    tray->drain();
    EXPECT_EQ(tray->config.icon, idle_icon()) << "no animation step while idle";
}

TEST_F(TrayMenu, PlainItemsReachTheDictationAndTheWindows) {
    build();
    std::vector<TrayRequest> requests;
    set_dictation_sink([&](TrayRequest r) { requests.push_back(r); });
    // The first seven ids each have an effect. The other seven must have none: a text line, three
    // submenu parents, an unknown id, a number that isn't one and a missing number.
    for (const char* id : {"start", "paste_last", "open", "settings", "feedback", "lang_settings", "quit", "status",
                           "style", "language", "mic", "nonsense", "lang:x", "mic:"})
        choose(id);
    EXPECT_EQ(requests, (std::vector<TrayRequest>{TrayRequest::toggle, TrayRequest::paste_last}));
    // Eight calls: one show for open, show and then navigate for settings, feedback and
    // lang_settings, and quit. The window is shown before it is sent to a page.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"show", "show", "navigate settings", "show", "navigate settings:about:feedback",
                                        "show", "navigate settings:speech", "quit"}));
}

TEST_F(TrayMenu, IncognitoAndThePasteItemFollowTheStoredSettings) {
    build();
    choose("incognito");
    EXPECT_EQ(stored("incognito"), json(true));
    EXPECT_TRUE(tray->item("incognito").checked);
    // The second choice must turn it off again: the item flips the stored value instead of setting
    // it to true.
    choose("incognito");
    EXPECT_EQ(stored("incognito"), json(false));
    EXPECT_FALSE(tray->item("incognito").checked);

    // Changed elsewhere (the Settings page) through the same setting.
    ASSERT_FALSE(commands::set_setting(nullptr, app, "incognito", true));
    // No refresh function is called here, so the check mark can only follow if the command itself
    // reaches the tray.
    tray->drain();
    EXPECT_TRUE(tray->item("incognito").checked);

    EXPECT_EQ(tray->item("paste_last").shortcut, "");
    ASSERT_FALSE(commands::set_setting(nullptr, app, "paste_hotkey",
                                       json{{"mods", {"ctrl", "shift"}}, {"key", 116u}, {"keyName", "F5"}}));
    tray->drain();
    EXPECT_EQ(tray->item("paste_last").label, "Paste last transcript");
    EXPECT_EQ(tray->item("paste_last").shortcut, "Ctrl+Shift+F5");
}

TEST_F(TrayMenu, ChoosingStyles) {
    build();
    // Without a cleanup model: the style is stored, cleanup stays off, the cleanup settings open.
    choose("style:email");
    EXPECT_EQ(stored("style"), json("email"));
    // Not equal to true, instead of equal to false, because the setting may not have been stored
    // at all.
    EXPECT_NE(stored("cleanup_on"), json(true));
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "navigate settings:cleanup"}));
    // The menu shows the style in force, not the stored one: with cleanup off that is Verbatim,
    // though email is stored.
    EXPECT_TRUE(tray->item("style:verbatim").checked);
    EXPECT_EQ(tray->item("style").label, "Style: Verbatim");

    put("cleanup_model", "llama3");
    calls.clear();
    choose("style:chat");
    EXPECT_EQ(stored("cleanup_on"), json(true));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(tray->item("style:chat").checked);
    EXPECT_FALSE(tray->item("style:verbatim").checked);
    EXPECT_EQ(tray->item("style").label, "Style: Chat");

    // Verbatim turns cleanup off and keeps the stored style.
    choose("style:verbatim");
    EXPECT_EQ(stored("cleanup_on"), json(false));
    EXPECT_EQ(stored("style"), json("chat"));
    EXPECT_TRUE(tray->item("style:verbatim").checked);
}

// Pins the fault where a refused style still turned cleanup on, running the previous style.
TEST_F(TrayMenu, ARefusedStyleDoesNotTurnCleanupOn) {
    build();
    // With a model present, only the refusal can keep cleanup off; without one the test would pass
    // for another reason.
    put("cleanup_model", "llama3");
    put("style", "clean");
    choose("style:no-such-style");
    EXPECT_EQ(stored("style"), json("clean"));
    EXPECT_NE(stored("cleanup_on"), json(true));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(tray->item("style:verbatim").checked);
}

TEST_F(TrayMenu, CustomStyleNamesAndStyleChangesElsewhere) {
    build();
    {
        // The row goes straight into the table, so the menu learns of it only from the signal
        // below. The block ends the hold on the store before that signal is sent.
        auto db = app->db.lock();
        auto st = db->prepare(
            "INSERT INTO styles (id, name, prompt, built_in, sort, created_at) VALUES "
            "('0190a000-0000-7000-8000-000000000001', 'My_Notes & More', 'x', 0, 0, '2025-01-01T00:00:00.000Z')");
        st.run();
    }
    cleanup::emit_styles_changed();  // what the style commands do after a change
    tray->drain();
    ASSERT_EQ(tray->labels("style").size(), 6u);
    // A single underscore in a menu label marks the access key, so it is doubled to show as
    // itself; the ampersand stays as it is.
    EXPECT_EQ(tray->labels("style")[5], "My__Notes & More");

    put("cleanup_model", "llama3");
    choose("style:0190a000-0000-7000-8000-000000000001");
    EXPECT_EQ(tray->item("style").label, "Style: My__Notes & More");
}

TEST_F(TrayMenu, ChoosingLanguages) {
    // Stored before build(), so the first menu already has them: the main language comes first,
    // then the list in its order, which makes German 0, English 1 and French 2.
    ASSERT_FALSE(commands::set_setting(nullptr, app, "language", "de"));
    ASSERT_FALSE(commands::set_setting(nullptr, app, "languages", json{"en", "fr"}));
    build();
    EXPECT_EQ(tray->labels("language"),
              (std::vector<std::string>{"German", "English", "French", "-", "Language settings..."}));
    EXPECT_EQ(tray->item("language").label, "Language: German");

    choose("lang:2");
    EXPECT_EQ(stored("language_now"), json("fr"));
    EXPECT_TRUE(tray->item("lang:2").checked);
    EXPECT_FALSE(tray->item("lang:0").checked);
    EXPECT_EQ(tray->item("language").label, "Language: French");

    choose("lang:7");  // past the end: nothing stored, the submenu rebuilt all the same
    EXPECT_EQ(stored("language_now"), json("fr"));
    EXPECT_EQ(tray->labels("language").size(), 5u);

    // Changed elsewhere: the submenu follows.
    ASSERT_FALSE(commands::set_setting(nullptr, app, "language_now", "en"));
    tray->drain();
    EXPECT_TRUE(tray->item("lang:1").checked);
    EXPECT_EQ(tray->item("language").label, "Language: English");
}

TEST_F(TrayMenu, TheMicrophoneSubmenuFollowsDevicesAndChoices) {
    build();
    // Passes the list in directly instead of waiting for a device thread. The submenu puts System
    // default in place 0, which shifts the devices to 1 and 2.
    refresh_mic_menu(std::vector<std::string>{"Desk (USB Mic)", "Headset"});
    tray->drain();
    EXPECT_EQ(tray->labels("mic"), (std::vector<std::string>{"System default", "Desk (USB Mic)", "Headset"}));
    EXPECT_EQ(tray->item("mic").label, "Microphone: Default");
    EXPECT_TRUE(tray->item("mic:0").checked);

    choose("mic:1");
    EXPECT_EQ(stored("mic"), json("Desk (USB Mic)"));
    EXPECT_TRUE(tray->item("mic:1").checked);
    // The parent label is short: of Desk (USB Mic) it keeps the part in parentheses.
    EXPECT_EQ(tray->item("mic").label, "Microphone: USB Mic");

    // The same list again leaves the submenu alone; an unplugged choice stays, marked.
    const int rebuilt = tray->replaced["mic"];
    refresh_mic_menu(std::vector<std::string>{"Desk (USB Mic)", "Headset"});
    tray->drain();
    EXPECT_EQ(tray->replaced["mic"], rebuilt);
    refresh_mic_menu(std::vector<std::string>{"Headset"});
    tray->drain();
    EXPECT_EQ(tray->labels("mic"),
              (std::vector<std::string>{"System default", "Headset", "Desk (USB Mic) (not connected)"}));
    // The missing device moved from place 1 to the end, so its check mark is now at mic:2.
    EXPECT_TRUE(tray->item("mic:2").checked);

    choose("mic:9");  // past the end: nothing stored
    EXPECT_EQ(stored("mic"), json("Desk (USB Mic)"));
    ASSERT_FALSE(commands::set_setting(nullptr, app, "mic", "Headset"));  // from the Settings page
    tray->drain();
    EXPECT_TRUE(tray->item("mic:1").checked);
    // The entry for the missing device was there only because it was chosen; with Headset chosen
    // it goes.
    EXPECT_EQ(tray->labels("mic"), (std::vector<std::string>{"System default", "Headset"}));
    choose("mic:0");
    EXPECT_EQ(stored("mic"), json(nullptr));
    EXPECT_EQ(tray->labels("mic"), (std::vector<std::string>{"System default", "Headset"}));
    EXPECT_TRUE(tray->item("mic:0").checked);
}

// The submenu's first filling runs on a thread of its own. A device list that throws used to end
// the program; now it is logged and the submenu offers what it can without the list.
TEST_F(TrayMenu, TheMicrophoneThreadFillsTheSubmenuEvenWhenTheListFails) {
    struct Case {
        const char* name;
        bool list_throws;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"listed", false, {"System default", "Headset", "Desk (USB Mic) (not connected)"}},
        {"list throws", true, {"System default", "Desk (USB Mic) (not connected)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Chosen in both rounds but in neither list, so it has to show as not connected even when
        // there is no list at all.
        put("mic", "Desk (USB Mic)");
        ::testing::internal::CaptureStderr();
        build([throws = c.list_throws]() -> std::vector<std::string> {
            if (throws) throw std::runtime_error("the sound server broke");
            return {"Headset"};
        });
        // The thread's result reaches the menu through drain(), so the polling has to drain each
        // time; waiting alone would see an empty submenu until the limit.
        const bool filled = ov::test::wait_until(
            [this] {
                tray->drain();
                return !tray->labels("mic").empty();
            },
            std::chrono::seconds(10));
        // Taken before the assertion, which would leave the test on a failure with stderr still
        // captured.
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(filled);
        EXPECT_EQ(tray->labels("mic"), c.labels);
        // Compares found with expected, so the round without a fault also proves that this message
        // was not logged.
        EXPECT_EQ(
            log.find("tray: filling the microphone menu stopped on an unexpected error: the sound server broke") !=
                std::string::npos,
            c.list_throws)
            << log;
        register_tray(nullptr);
    }
}

// No build() here, so each update finds no tray registered and must return without using one.
TEST_F(TrayMenu, WithoutATrayEveryUpdateDoesNothing) {
    set_tray_state(TrayActivity::recording);
    advance_tray_frame();
    set_tray_hotkey_text("F5");
    refresh_tray_items();
    refresh_style_menu();
    refresh_language_menu();
    refresh_mic_menu(std::vector<std::string>{"x"});
    EXPECT_EQ(tray_activity(), TrayActivity::idle);
}

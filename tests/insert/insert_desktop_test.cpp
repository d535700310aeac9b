// The insertion facility on a real X server with real clients: a GTK text field pasted into with
// Ctrl+V, xterm with Shift+Insert and the primary selection, the user's clipboard back byte for
// byte, a late requestor, focus and shell checks, paste-last's refocus, the follower, and the bad
// inputs (control characters, 1 MB, a silent clipboard owner, a target destroyed mid-paste).

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "insert/follower.h"
#include "insert/inserter.h"
#include "insert/typing_notice.h"
#include "common/test_helpers.h"
#include "insert/x11_clients.h"
#include "platform/insertion/insertion.h"

namespace ov::insert {
namespace {

using test::fetch_selection;
using test::selection_owner;
using test::TestDisplay;
using test::TestOwner;
using test::TextField;
using test::wait_until;
using namespace std::chrono_literals;

// The first line a shell in the test's xterm writes to `file`, once it has; empty when it never does.
std::string first_line_when_written(const std::filesystem::path& file) {
    std::string line;
    wait_until([&] {
        std::ifstream in(file);
        std::getline(in, line);
        return !line.empty();
    });
    return line;
}

const std::map<std::string, std::string> kUserClipboard = {
    {"text/html", "<b>user's</b> clipboard"},
    {"UTF8_STRING", "user's clipboard"},
    {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18)},
};

class InsertDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = platform::insertion::open_desktop();
        ASSERT_TRUE(opened) << opened.error().text();
        desktop = std::move(*opened);
        ASSERT_TRUE(desktop->available());
        InserterConfig config;
        config.own_process_id = static_cast<std::uint32_t>(getpid());
        inserter = std::make_unique<Inserter>(*desktop, config);
        note_typing(0, 0);  // a new client may get the window id of an earlier test's window
    }

    // The window in front, once `w` is.
    std::optional<TargetWindow> front_target(Window w) {
        EXPECT_TRUE(display.wait_active(w)) << "the window did not come to the front";
        return inserter->describe_foreground();
    }

    TargetWindow describe(Window w) {
        auto info = desktop->describe(static_cast<WindowId>(w), true);
        TargetWindow t;
        if (!info) return t;
        t.window = info->window;
        t.window_class = info->window_class;
        t.process_id = info->process_id;
        t.exe_name = info->exe_name;
        t.app_name = info->app_name;
        t.shell_surface = info->shell_surface;
        return t;
    }

    void expect_user_clipboard_back() {
        for (const auto& [target, data] : kUserClipboard) {
            SCOPED_TRACE(target);
            auto got = fetch_selection(target);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, data);
        }
    }

    TestDisplay display;
    std::unique_ptr<platform::insertion::Desktop> desktop;
    std::unique_ptr<Inserter> inserter;
};

TEST_F(InsertDesktopTest, GtkFieldGetsTheTextByCtrlVAndEveryClipboardTargetComesBack) {
    TestOwner owner(kUserClipboard);
    TextField field;
    auto target = front_target(field.window());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->window_class, "Textfield");
    EXPECT_EQ(target->exe_name.rfind("python3", 0), 0u) << target->exe_name;
    EXPECT_FALSE(is_console_target(*target));

    auto result = inserter->insert_text("hello from dictation", target);
    EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
    EXPECT_TRUE(field.wait_for_text("hello from dictation"));
    result.restore.run();
    expect_user_clipboard_back();
}

TEST_F(InsertDesktopTest, XtermGetsTheTextByShiftInsertFromThePrimarySelection) {
    const std::string out = std::string(std::getenv("OV_SESSION_DIR") ? std::getenv("OV_SESSION_DIR") : "/tmp") +
                            "/xterm-line-" + std::to_string(getpid());
    TestOwner owner(kUserClipboard);
    test::ClientProcess xterm({"/usr/bin/xterm", "-class", "XTerm", "-e", "/usr/bin/python3", "-c",
                               "import sys; l = sys.stdin.readline(); open('" + out + "', 'w').write(l)"});
    Window w = None;
    ASSERT_TRUE(wait_until(
        [&] {
            auto t = inserter->describe_foreground();
            if (t && t->window_class == "XTerm") w = static_cast<Window>(t->window);
            return w != None;
        },
        30));
    auto target = inserter->describe_foreground();
    ASSERT_TRUE(target);
    EXPECT_TRUE(is_console_target(*target));
    auto result = inserter->insert_text("echo one\ntwo", target);
    EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
    result.restore.run();  // waits for xterm's fetch of the primary selection
    display.tap_key(XK_Return);
    const std::string line = first_line_when_written(out);
    EXPECT_EQ(line, "echo one two");
    std::filesystem::remove(out);
    expect_user_clipboard_back();
}

// A target that fetches only a second after the paste must get the dictated text (a fixed 300 ms
// restore handed it the user's old clipboard instead).
// A terminal whose primary selection cannot be saved (its owner never answers): Shift+Insert
// would paste that owner's selection, so the text is typed and the selection left alone.
TEST_F(InsertDesktopTest, XtermWhosePrimarySelectionCannotBeTakenStillGetsTheText) {
    const std::string out = std::string(std::getenv("OV_SESSION_DIR") ? std::getenv("OV_SESSION_DIR") : "/tmp") +
                            "/xterm-typed-" + std::to_string(getpid());
    TestOwner owner(kUserClipboard);
    TestOwner silent_primary({{"UTF8_STRING", "someone's selection"}}, true, true);
    test::ClientProcess xterm({"/usr/bin/xterm", "-class", "XTerm", "-e", "/usr/bin/python3", "-c",
                               "import sys; l = sys.stdin.readline(); open('" + out + "', 'w').write(l)"});
    std::optional<TargetWindow> target;
    ASSERT_TRUE(wait_until(
        [&] {
            target = inserter->describe_foreground();
            return target && target->window_class == "XTerm";
        },
        30));
    auto result = inserter->insert_text("echo typed\r\nin", target);
    EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
    result.restore.run();
    display.tap_key(XK_Return);
    const std::string line = first_line_when_written(out);
    EXPECT_EQ(line, "echo typed  in");
    std::filesystem::remove(out);
    EXPECT_TRUE(silent_primary.owns());
    expect_user_clipboard_back();
}

TEST_F(InsertDesktopTest, RequestorFetchingOneSecondLateGetsTheDictatedText) {
    TestOwner owner(kUserClipboard);
    const Window slow = display.create_window("Slowapp");
    auto target = front_target(slow);
    ASSERT_TRUE(target);
    auto result = inserter->insert_text("late but right", target);
    ASSERT_TRUE(result.outcome.inserted);
    auto restore = std::async(std::launch::async, [&] { result.restore.run(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the target's delay is the case under test
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "late but right");
    restore.get();
    expect_user_clipboard_back();
}

// Fault pinned: a clipboard manager copying our text as soon as we owned it counted as the target
// fetching it, so the user's clipboard came back before a slow target had pasted.
TEST_F(InsertDesktopTest, AFetchBeforeThePasteKeyIsNotTheTargetFetching) {
    using platform::insertion::Selection;
    const Window slow = display.create_window("Slowapp");
    ASSERT_TRUE(display.wait_active(slow));
    auto generation = desktop->own_text(Selection::clipboard, "dictated");
    ASSERT_TRUE(generation) << generation.error().text();
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "dictated");  // the manager, before the paste
    ASSERT_TRUE(desktop->send_paste(platform::insertion::PasteKeys::ctrl_v));
    EXPECT_FALSE(desktop->wait_fetched(Selection::clipboard, *generation, 600ms, 150ms));
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "dictated");  // the target, late
    EXPECT_TRUE(desktop->wait_fetched(Selection::clipboard, *generation,
                                      ov::test::scaled(std::chrono::milliseconds(10s)), 150ms));
}

TEST_F(InsertDesktopTest, WindowThatLostTheFocusGivesFocusMovedWithTheTextOnTheClipboard) {
    const Window a = display.create_window("Appa");
    auto target = front_target(a);
    ASSERT_TRUE(target);
    const Window b = display.create_window("Appb");
    display.activate(b);
    ASSERT_TRUE(display.wait_active(b));
    auto result = inserter->insert_text("left on the clipboard", target);
    EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(kFocusMoved));
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "left on the clipboard");
}

TEST_F(InsertDesktopTest, OwnWindowOrDockInFrontGivesNoWindow) {
    const Window own = display.create_window("Orvanta", getpid());
    auto own_target = front_target(own);
    ASSERT_TRUE(own_target);
    EXPECT_EQ(own_target->app_name, "Orvanta");  // one name for the program's own windows
    EXPECT_EQ(inserter->insert_text("x", own_target).outcome, InsertOutcome::not_inserted(kNoWindow));

    const Window dock = display.create_window("Somepanel", 0, "_NET_WM_WINDOW_TYPE_DOCK");
    ASSERT_TRUE(wait_until([&] { return desktop->describe(static_cast<WindowId>(dock), false).has_value(); }));
    auto dock_target = describe(dock);
    EXPECT_TRUE(dock_target.shell_surface);
    EXPECT_EQ(inserter->insert_text("y", dock_target).outcome, InsertOutcome::not_inserted(kNoWindow));
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "y");
}

TEST_F(InsertDesktopTest, PasteLastRestoresAMinimisedTargetAndPastesThere) {
    TextField field;
    ASSERT_TRUE(display.wait_active(field.window()));
    display.iconify(field.window());
    ASSERT_TRUE(wait_until([&] {
        auto info = desktop->describe(static_cast<WindowId>(field.window()), false);
        return info && info->minimised;
    }));
    const Window own = display.create_window("Orvanta", getpid());
    display.activate(own);
    ASSERT_TRUE(display.wait_active(own));

    auto result = inserter->paste_into_remembered("pasted again", static_cast<WindowId>(field.window()));
    EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
    EXPECT_TRUE(field.wait_for_text("pasted again")) << field.last_head();
}

TEST_F(InsertDesktopTest, PasteLastRefusesToPasteIntoAnotherWindow) {
    // The remembered window cannot come back (it is withdrawn): our own window stays in front.
    const Window gone = display.create_window("Withdrawn", 0, {}, false);
    const Window own = display.create_window("Orvanta", getpid());
    ASSERT_TRUE(display.wait_active(own));
    auto result = inserter->paste_into_remembered("not here", static_cast<WindowId>(gone));
    EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(kFocusMoved));
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "not here");
}

TEST_F(InsertDesktopTest, FollowerKeepsTheLastApplicationWindow) {
    reset_last_target_window();
    const Window app = display.create_window("Someapp");
    ASSERT_TRUE(display.wait_active(app));
    start_foreground_follower(*desktop, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(last_target_window(), static_cast<WindowId>(app));
    const Window other = display.create_window("Otherapp");
    ASSERT_TRUE(display.wait_active(other));
    EXPECT_TRUE(wait_until([&] { return last_target_window() == static_cast<WindowId>(other); }));
    const Window own = display.create_window("Orvanta", getpid());
    ASSERT_TRUE(display.wait_active(own));
    const Window own2 = display.create_window("Orvanta", getpid());
    ASSERT_TRUE(display.wait_active(own2));  // the follower has seen the first own window by now
    stop_foreground_follower();
    EXPECT_EQ(last_target_window(), static_cast<WindowId>(other));
}

TEST_F(InsertDesktopTest, NulAndInvalidUtf8AreCleanedAndAMegabyteArrivesWhole) {
    TestOwner owner(kUserClipboard);
    TextField field;
    auto target = front_target(field.window());
    ASSERT_TRUE(target);
    auto result = inserter->insert_text(std::string("a\0b\xff"
                                                    "c",
                                                    5),
                                        target);
    EXPECT_TRUE(result.outcome.inserted);
    EXPECT_TRUE(
        field.wait_for_text("ab\xEF\xBF\xBD"
                            "c"));
    result.restore.run();

    std::string big(1 << 20, 'x');
    big[0] = 'B';
    auto big_result = inserter->insert_text(big, target);
    EXPECT_TRUE(big_result.outcome.inserted);
    const std::size_t expected = 4 + 1 + (1u << 20);  // appended to "ab\uFFFDc" after a space
    EXPECT_TRUE(field.wait_for_length(expected, 30));
    big_result.restore.run();
    expect_user_clipboard_back();
}

// xclip serves large data in INCR pieces; such a clipboard came back empty after a dictation (the
// save gave up, the text was typed, and the owner had lost the clipboard meanwhile).
TEST_F(InsertDesktopTest, LargeClipboardsServedByXclipComeBackByteForByte) {
    const auto cases = test::large_clipboards();
    TextField field;
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::XclipOwner owner(c.target, c.data);
        auto target = front_target(field.window());
        ASSERT_TRUE(target);
        expected += expected.empty() ? "dictated" : " dictated";
        auto result = inserter->insert_text("dictated", target);
        EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
        EXPECT_TRUE(result.restore.pending()) << "the text was not pasted";
        EXPECT_TRUE(field.wait_for_text(expected)) << field.last_head();
        result.restore.run();
        auto back = fetch_selection(c.target, false, 60);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), c.data.size());
        EXPECT_TRUE(*back == c.data);
    }
}

// An owner that lists a target and never sends it: the save cannot be completed, so the clipboard
// is not taken at all (a partial save put back less than the user had) and the text is typed.
TEST_F(InsertDesktopTest, ClipboardThatCannotBeSavedWholeIsLeftAloneAndTheTextTyped) {
    TestOwner owner(kUserClipboard);
    owner.on_request([](const std::string& target) { return target != "image/png"; });
    TextField field;
    ASSERT_TRUE(display.wait_active(field.window()));
    auto result = inserter->insert_text("typed instead", describe(field.window()));
    EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
    EXPECT_FALSE(result.restore.pending());
    EXPECT_TRUE(field.wait_for_text("typed instead")) << field.last_head();
    EXPECT_TRUE(owner.owns());
}

// The user clicks into another window while the clipboard is being saved: the paste key must not
// go to that window.
TEST_F(InsertDesktopTest, FocusChangeDuringTheClipboardSaveGivesFocusMoved) {
    TestOwner owner(kUserClipboard);
    const Window other = display.create_window("Otherapp");
    ASSERT_TRUE(display.wait_active(other));
    TextField field;
    ASSERT_TRUE(display.wait_active(field.window()));
    bool moved = false;
    owner.on_request([&](const std::string&) {
        if (!moved) {
            TestDisplay own;  // the owner's thread has its own connection
            own.activate(other);
            moved = own.wait_active(other);
        }
        return true;
    });
    auto result = inserter->insert_text("not for that window", describe(field.window()));
    ASSERT_TRUE(moved);
    EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(kFocusMoved));
    EXPECT_FALSE(result.restore.pending());
    owner.on_request(nullptr);
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "not for that window");
}

// X11 gives a closed window's id to the next program's window: what was dictated into the closed
// one must not put a space in front of the first text in the new one; the next text there gets it.
TEST_F(InsertDesktopTest, NewWindowWithAClosedOnesIdGetsNoLeadingSpace) {
    WindowId closed = 0;
    {
        TextField first;
        auto target = front_target(first.window());
        ASSERT_TRUE(target);
        auto result = inserter->insert_text("into the first", target);
        EXPECT_TRUE(first.wait_for_text("into the first"));
        result.restore.run();
        closed = target->window;
    }
    std::optional<TextField> field;
    for (int tries = 0; tries < 5; ++tries) {  // the new client normally gets the same ids at once
        field.emplace();
        if (static_cast<WindowId>(field->window()) == closed) break;
        field.reset();
    }
    ASSERT_TRUE(field) << "no new window got the closed window's id";
    auto target = front_target(field->window());
    ASSERT_TRUE(target);
    auto second = inserter->insert_text("second", target);
    EXPECT_TRUE(field->wait_for_text("second")) << field->last_head();
    second.restore.run();
    auto third = inserter->insert_text("third", target);
    EXPECT_TRUE(field->wait_for_text("second third")) << field->last_head();
    third.restore.run();
}

// A clipboard manager keeps a history of what is copied; our offer marks the dictated text as not
// for it, and the manager must honour that while the user's clipboard still comes back.
TEST_F(InsertDesktopTest, ClipboardManagerHistoryHoldsNoDictatedText) {
    auto copyq = [](const std::string& args) { return test::output_of("/usr/bin/copyq " + args + " 2>/dev/null"); };
    // Asked sparingly: every question is a client process the manager serves between its own work.
    auto copyq_shows = [&](const std::string& text, double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * test::time_scale());
        while (copyq("read 0") != text) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    };
    test::ClientProcess server({"/usr/bin/copyq"});
    ASSERT_TRUE(wait_until([&] { return !copyq("count").empty(); }, 30)) << "copyq did not start";
    // Its clipboard monitor starts a little after the server answers, and a copy made before then is
    // never seen: the user copies again until the manager has it.
    std::optional<test::XclipOwner> user;
    bool seen = false;
    for (int copy = 0; copy < 15 && !seen; ++copy) {
        user.emplace("UTF8_STRING", "the user's own words");
        seen = copyq_shows(user->data(), 2);
    }
    ASSERT_TRUE(seen) << "copyq does not follow the clipboard";
    TextField field;
    auto target = front_target(field.window());
    ASSERT_TRUE(target);
    for (const char* text : {"first dictated words", "second dictated words"}) {
        SCOPED_TRACE(text);
        auto result = inserter->insert_text(text, target);
        ASSERT_TRUE(result.outcome.inserted) << result.outcome.reason;
        result.restore.run();
        EXPECT_EQ(fetch_selection("UTF8_STRING"), user->data());
    }
    EXPECT_TRUE(field.wait_for_text("first dictated words second dictated words")) << field.last_head();
    // The manager handles changes in order: once a later copy is in its history, it has seen ours.
    // A busy manager can miss a copy, as at its start: the user copies again until it has it.
    bool later_seen = false;
    for (int copy = 0; copy < 6 && !later_seen; ++copy) {
        user.emplace("UTF8_STRING", "copied afterwards");
        later_seen = copyq_shows("copied afterwards", 5);
    }
    ASSERT_TRUE(later_seen) << "copyq stopped following the clipboard";
    const int count = std::stoi("0" + copyq("count"));
    EXPECT_GE(count, 2);
    for (int i = 0; i < count; ++i) {
        const std::string item = copyq("read " + std::to_string(i));
        EXPECT_EQ(item.find("dictated"), std::string::npos) << "history row " << i << ": " << item;
    }
    copyq("exit");
}

// An owner that never answers: its data cannot be saved, so the clipboard is left with it and the
// text is typed instead; nothing waits longer than the save's bound.
TEST_F(InsertDesktopTest, SilentClipboardOwnerKeepsItsClipboardAndTheTextIsTyped) {
    TestOwner silent({{"UTF8_STRING", "never given"}}, true);
    TextField field;
    auto target = front_target(field.window());
    ASSERT_TRUE(target);
    auto result = inserter->insert_text("typed in", target);
    EXPECT_TRUE(result.outcome.inserted) << result.outcome.reason;
    EXPECT_FALSE(result.restore.pending());
    EXPECT_TRUE(field.wait_for_text("typed in")) << field.last_head();
    EXPECT_TRUE(silent.owns());

    // Characters the layout lacks go through a spare keycode.
    auto more = inserter->insert_text(" \xE2\x9C\x93 caf\xC3\xA9 \xE2\x82\xAC", target);
    EXPECT_TRUE(more.outcome.inserted) << more.outcome.reason;
    EXPECT_TRUE(field.wait_for_text("typed in \xE2\x9C\x93 caf\xC3\xA9 \xE2\x82\xAC")) << field.last_head();
    EXPECT_TRUE(silent.owns());
}

TEST_F(InsertDesktopTest, TargetDestroyedMidPasteStillGetsTheClipboardBack) {
    TestOwner owner(kUserClipboard);
    TextField field;
    auto target = front_target(field.window());
    ASSERT_TRUE(target);
    field.kill_now();
    // The window may be gone before or after the check: either way a clear outcome, then the
    // user's clipboard.
    auto result = inserter->insert_text("into nothing", target);
    result.restore.run();
    if (result.outcome.inserted) {
        expect_user_clipboard_back();
    } else {
        EXPECT_EQ(result.outcome.reason, kFocusMoved);
    }
}

// A requestor that goes away in the middle of a large transfer must not keep the restore waiting
// for it, nor stop the next paste.
TEST_F(InsertDesktopTest, RequestorGoneMidTransferDoesNotHoldTheClipboard) {
    TestOwner owner(kUserClipboard);
    const Window w = display.create_window("Bigapp");
    auto target = front_target(w);
    ASSERT_TRUE(target);
    auto result = inserter->insert_text(std::string(1 << 20, 'z'), target);
    ASSERT_TRUE(result.outcome.inserted);
    EXPECT_TRUE(test::abandon_incr_fetch("UTF8_STRING"));
    result.restore.run();
    expect_user_clipboard_back();

    TextField field;
    auto next = front_target(field.window());
    ASSERT_TRUE(next);
    auto again = inserter->insert_text("still working", next);
    EXPECT_TRUE(field.wait_for_text("still working"));
}

TEST_F(InsertDesktopTest, AtQuitAClipboardManagerGetsTheUsersClipboard) {
    test::TestClipboardManager manager;
    {
        TestOwner owner(kUserClipboard);
        TextField field;
        auto target = front_target(field.window());
        ASSERT_TRUE(target);
        auto result = inserter->insert_text("dictated", target);
        ASSERT_TRUE(result.outcome.inserted);
        EXPECT_TRUE(field.wait_for_text("dictated"));
        result.restore.run();
    }
    inserter->finish_at_quit();
    EXPECT_TRUE(manager.saved());
    inserter.reset();
    desktop.reset();  // the program is gone; the manager holds the clipboard now
    expect_user_clipboard_back();
}

// The user's clipboard is read ahead when the target is described; a copy made after that, even by
// the same program into the same window, must be what comes back, not the copy read ahead.
TEST_F(InsertDesktopTest, CopyAfterTheTargetWasDescribedIsTheClipboardThatComesBack) {
    TestOwner owner(std::map<std::string, std::string>{{"UTF8_STRING", "read ahead"}});
    const Window w = display.create_window("Someeditor");
    auto target = front_target(w);
    ASSERT_TRUE(target);
    ASSERT_TRUE(wait_until([&] { return owner.data_served() > 0; }));  // the read-ahead happened
    owner.copy_again({{"UTF8_STRING", "copied later"}, {"text/html", "<p>copied later</p>"}});
    auto result = inserter->insert_text("dictated", target);
    ASSERT_TRUE(result.outcome.inserted);
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "dictated");
    result.restore.run();
    EXPECT_EQ(fetch_selection("UTF8_STRING"), "copied later");
    EXPECT_EQ(fetch_selection("text/html"), "<p>copied later</p>");
}

TEST_F(InsertDesktopTest, HeldModifierIsWaitedForThenReleasedBeforeThePaste) {
    TextField field;
    auto target = front_target(field.window());
    ASSERT_TRUE(target);
    display.key_down(XK_Shift_L, true);
    ASSERT_TRUE(display.key_is_down(XK_Shift_L));
    const auto start = std::chrono::steady_clock::now();
    auto result = inserter->insert_text("after the wait", target);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kHeldKeysWaitMs);
    EXPECT_TRUE(result.outcome.inserted);
    EXPECT_FALSE(display.key_is_down(XK_Shift_L));
    EXPECT_TRUE(field.wait_for_text("after the wait")) << field.last_head();
}

}  // namespace
}  // namespace ov::insert

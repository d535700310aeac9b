// The insertion core against the recording fake: which targets get the text, the paste and its
// clipboard restore, the takeover of a pending restore, the fallbacks, held keys, the smart space
// and paste-last's refocus.

#include "insert/inserter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "insert/follower.h"
#include "insert/fake_insertion.h"
#include "insert/typing_notice.h"

namespace ov::insert {

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in ov::insert
// itself: inside the unnamed namespace below it would not be found, and a failed EXPECT_EQ on an
// outcome would not print these fields.
void PrintTo(const InsertOutcome& o, std::ostream* os) {
    *os << (o.inserted ? "inserted" : "not inserted") << " app=" << (o.app ? *o.app : "(none)")
        << " reason=" << o.reason;
}

namespace {

using platform::insertion::Selection;
using test::FakeDesktop;

// Given to the inserter as its own process id and to the windows kOwnMain and kSetup; the other
// windows get ids 11 to 14, so a window counts as foreign by its process, not by its name.
constexpr std::uint32_t kOwnPid = 4242;
constexpr WindowId kEditor = 0x100;
constexpr WindowId kTerminal = 0x200;
constexpr WindowId kOwnMain = 0x300;
constexpr WindowId kDock = 0x400;
constexpr WindowId kSetup = 0x500;
constexpr WindowId kOther = 0x600;

// Lets the follower handle every queued change, then stops it.
void stop_after_drain(FakeDesktop::Watch* watch) {
    watch->drain();
    stop_foreground_follower();
}

// Runs a real Inserter against a recording desktop and a clock that moves only when the inserter
// sleeps, so waits cost no real time. Tests change the fake's windows, selections and failure
// switches, insert, and then look at the recorded calls and at what each selection shows.
class InserterTest : public ::testing::Test {
protected:
    // Tests with a case table call this again for each case. It rewrites the windows, the window
    // in front and the user's clipboard data, but not the recorded calls, the typed texts or the
    // failure switches; those tests clear what they need themselves.
    void SetUp() override {
        add(kEditor, 11, "Gedit", "gedit", "Text Editor");
        add(kTerminal, 12, "XTerm", "xterm", "");
        add(kOwnMain, kOwnPid, "Orvanta", "orvanta", "Orvanta");
        add(kDock, 13, "Tint2", "tint2", "", true);
        add(kSetup, kOwnPid, "Orvanta", "orvanta", "");  // no desktop entry names the program's own windows
        add(kOther, 14, "Firefox", "firefox", "Firefox");
        desktop.front = kEditor;
        // Only the other program's data is replaced here. Flags on the same selection, such as
        // save_fails or owned_by_us, keep their value.
        desktop.selections[Selection::clipboard].other = user_clipboard();
        // The typing notice and the last target window are kept behind free functions, outside the
        // fixture, so without these two resets one test's dictation could put a smart space into
        // the next test's text.
        note_typing(0, 0);
        reset_last_target_window();
    }

    // Replaces the whole record for the id, so a repeated SetUp also undoes changes a test made to
    // a window. Only the dock is added as a shell surface.
    void add(WindowId w, std::uint32_t pid, std::string cls, std::string exe, std::string app, bool shell = false) {
        platform::insertion::WindowInfo info;
        info.window = w;
        info.process_id = pid;
        info.window_class = std::move(cls);
        info.exe_name = std::move(exe);
        info.app_name = std::move(app);
        info.shell_surface = shell;
        desktop.windows[w] = info;
    }

    // Three targets with different data, so that a restore which keeps only the text is noticed.
    // The image bytes hold a NUL, hence the explicit length of 6: without it the string would end
    // after 4 bytes.
    static platform::insertion::SavedSelection user_clipboard() {
        platform::insertion::SavedSelection saved;
        saved.had_owner = true;
        saved.targets.push_back({"text/html", "text/html", 8, "<b>user</b>"});
        saved.targets.push_back({"UTF8_STRING", "UTF8_STRING", 8, "user"});
        saved.targets.push_back({"image/png", "image/png", 8, std::string("\x89PNG\0\1", 6)});
        return saved;
    }

    // Has a side effect: the window is put in front and stays there. A test that wants the focus
    // to have moved by the time of the insertion must set desktop.front after this call.
    std::optional<TargetWindow> target(WindowId w) {
        desktop.front = w;
        auto t = inserter.describe_foreground();
        return t;
    }

    // Compares the whole recorded call, so one string checks the selection and the exact text
    // together, including the number of spaces.
    bool called(const std::string& what) const {
        return std::find(desktop.calls.begin(), desktop.calls.end(), what) != desktop.calls.end();
    }
    // Searching backwards from position 0 can match only at the start. Used mostly to show that a
    // kind of call was never made, whatever its arguments.
    bool any_call_starting(const std::string& prefix) const {
        return std::any_of(desktop.calls.begin(), desktop.calls.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    // Declared before the inserter, which is built with a reference to it: members are constructed
    // in this order and destroyed in reverse, so the desktop outlives its user.
    FakeDesktop desktop;
    std::chrono::steady_clock::time_point clock{};
    Inserter inserter{desktop, [this] {
                          InserterConfig c;
                          c.own_process_id = kOwnPid;
                          // The setup window has the same process id as the main window; this
                          // callback is what tells the two apart.
                          c.setup_window = [] { return kSetup; };
                          c.now = [this] { return clock; };
                          // Moves the fake clock instead of waiting, so a loop bounded by now()
                          // still reaches its limit.
                          c.sleep = [this](std::chrono::milliseconds ms) { clock += ms; };
                          return c;
                      }()};
};

TEST_F(InserterTest, DescribesTheWindowInFrontWithTheExeNameAsFallbackAppName) {
    auto editor = target(kEditor);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->app_name, "Text Editor");
    EXPECT_EQ(editor->exe_name, "gedit");
    EXPECT_EQ(editor->window_class, "Gedit");
    auto term = target(kTerminal);
    ASSERT_TRUE(term);
    // This window was added with an empty app name, so the name comes from the exe.
    EXPECT_EQ(term->app_name, "xterm");
    EXPECT_TRUE(is_console_target(*term));
    // The program's own window has one display name, the same in the pill and the history.
    auto setup = target(kSetup);
    ASSERT_TRUE(setup);
    // Its app name is empty too, but the plain exe fallback would give "orvanta" in lower case;
    // the program's own window gets the display name instead.
    EXPECT_EQ(setup->app_name, "Orvanta");
    EXPECT_EQ(setup->exe_name, "orvanta");
    desktop.front = 0;
    EXPECT_FALSE(inserter.describe_foreground());
}

// Targets that must not get the text: it stays on the clipboard with the reason, nothing is pasted.
TEST_F(InserterTest, TargetsThatMayNotGetTheTextLeaveItOnTheClipboard) {
    struct Case {
        const char* name;
        std::optional<WindowId> target;  // none: no target at all
        WindowId front_at_insert;
        std::string_view reason;
    };
    const Case cases[] = {
        {"no target", std::nullopt, kEditor, kNoWindow},
        {"own main window", kOwnMain, kOwnMain, kNoWindow},
        {"dock", kDock, kDock, kNoWindow},
        {"another window came to the front", kEditor, kOther, kFocusMoved},
        {"nothing in front", kEditor, 0, kFocusMoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        desktop.calls.clear();
        std::optional<TargetWindow> t;
        if (c.target) t = target(*c.target);
        // Set after target(), which left the described window in front. In the last two cases the
        // two now differ, and the reason becomes kFocusMoved instead of kNoWindow.
        desktop.front = c.front_at_insert;
        auto result = inserter.insert_text("hello", t);
        EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(c.reason));
        // Nothing may be pending here: a restore would replace the text the user is meant to paste
        // by hand.
        EXPECT_FALSE(result.restore.pending());
        EXPECT_EQ(desktop.visible_text(Selection::clipboard), "hello");
        EXPECT_FALSE(any_call_starting("paste"));
        EXPECT_FALSE(any_call_starting("type"));
    }
}

TEST_F(InserterTest, ClipboardThatCannotBeTakenGivesClipboardBusyAndKeepsTheUsersData) {
    // The fake refuses to hand over the selection. With no target there is nothing to type into
    // either, so the attempt to copy is all that happens.
    desktop.selections[Selection::clipboard].own_fails = true;
    auto result = inserter.insert_text("hello", std::nullopt);
    EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(kClipboardBusy));
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

TEST_F(InserterTest, SetupWindowGetsNothingAndCountsAsInsertedWithoutApp) {
    auto result = inserter.insert_text("hello", target(kSetup));
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into_setup_window());
    // Neither a selection nor a key was touched. The list also stays empty across target(), so
    // describing a window records no call.
    EXPECT_TRUE(desktop.calls.empty());
}

TEST_F(InserterTest, PastesWithCtrlVAndPutsEveryTargetOfTheUsersClipboardBack) {
    auto result = inserter.insert_text("hello", target(kEditor));
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into("Text Editor"));
    EXPECT_TRUE(called("own_text clipboard hello"));
    EXPECT_TRUE(called("paste ctrl_v"));
    // Ctrl+V reads the clipboard, so the primary selection is left alone for a target that is not
    // a terminal.
    EXPECT_FALSE(any_call_starting("own_text primary"));
    ASSERT_TRUE(result.restore.pending());
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "hello");  // until the target fetched it
    result.restore.run();
    // The restore first waits for the target to fetch the text; putting the old data back earlier
    // would make the target paste that instead.
    EXPECT_TRUE(called("wait_fetched clipboard"));
    const auto& back = desktop.visible(Selection::clipboard);
    // An assertion that ends the test, because the loop below indexes three entries.
    ASSERT_EQ(back.targets.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.targets[i].target, user_clipboard().targets[i].target);
        EXPECT_EQ(back.targets[i].data, user_clipboard().targets[i].data);
    }
}

TEST_F(InserterTest, TerminalGetsShiftInsertWithThePrimarySelectionAndLineBreaksAsSpaces) {
    desktop.selections[Selection::primary].other = FakeDesktop::text_selection("user primary");
    auto result = inserter.insert_text("a\r\nb\nc\rd", target(kTerminal));
    EXPECT_TRUE(result.outcome.inserted);
    // Every CR and every LF is a space of its own: a CR LF pair gives two.
    EXPECT_TRUE(called("own_text clipboard a  b c d"));
    EXPECT_TRUE(called("own_text primary a  b c d"));
    EXPECT_TRUE(called("paste shift_insert"));
    result.restore.run();
    // The wait is on the primary selection, the one Shift+Insert is expected to paste here,
    // although both selections were taken and both are given back.
    EXPECT_TRUE(called("wait_fetched primary"));
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
    EXPECT_EQ(desktop.visible_text(Selection::primary), "user primary");
}

TEST_F(InserterTest, EmptyClipboardBeforeThePasteIsEmptyAgainAfterIt) {
    desktop.selections[Selection::clipboard].other = {};
    auto result = inserter.insert_text("hello", target(kEditor));
    result.restore.run();
    // With no earlier owner there is no data to offer, so the restore gives the selection up
    // instead of owning an empty one.
    EXPECT_FALSE(desktop.selections[Selection::clipboard].owned_by_us);
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "");
}

TEST_F(InserterTest, ClipboardTakenByAnotherProgramAfterThePasteIsNotOverwritten) {
    auto result = inserter.insert_text("hello", target(kEditor));
    desktop.other_program_copies(Selection::clipboard, "copied later");
    result.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "copied later");
    // The restore sees that the selection is no longer ours and leaves it, rather than writing the
    // saved data over the newer copy.
    EXPECT_FALSE(called("own_saved clipboard"));
}

TEST_F(InserterTest, TargetThatNeverFetchesStillGetsTheUsersClipboardBackAtTheBound) {
    // The wait for the fetch ends without success, and the restore must go on regardless.
    desktop.fetched = false;
    auto result = inserter.insert_text("hello", target(kEditor));
    result.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

// A second insertion before the first restore ran must keep the user's clipboard, not save the
// first dictation's text as if it were the user's (the fixed-delay restore lost it that way).
TEST_F(InserterTest, SecondInsertionBeforeTheRestoreKeepsTheUsersClipboard) {
    auto first = inserter.insert_text("first", target(kEditor));
    const int saves = desktop.save_calls;
    auto second = inserter.insert_text("second", target(kEditor));
    EXPECT_EQ(desktop.save_calls, saves);  // the pending restore's data was taken over
    first.restore.run();                   // superseded: changes nothing
    // The space in front is the smart space: "first" went into the same window just before and did
    // not end in one.
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), " second");
    second.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

TEST_F(InserterTest, SecondInsertionThatCannotTakeTheClipboardStillGivesTheUsersBack) {
    auto first = inserter.insert_text("first", target(kEditor));
    // The second insertion has already taken over the first one's saved data when it finds that it
    // cannot own the clipboard, so that data must not be lost on the way to typing.
    desktop.selections[Selection::clipboard].own_fails = true;
    desktop.selections[Selection::clipboard].save_fails = true;  // typing then also keeps the data
    auto second = inserter.insert_text("second", target(kEditor));
    EXPECT_TRUE(second.outcome.inserted);  // typed
    first.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

TEST_F(InserterTest, DroppedRestoreStillPutsTheClipboardBack) {
    { auto result = inserter.insert_text("hello", target(kEditor)); }
    // The inner block destroyed the result without a call to run(), so the restore has to happen
    // on destruction.
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

TEST_F(InserterTest, CopiedTextIsNotTakenAwayByAnEarlierPastesRestore) {
    auto editor = target(kEditor);
    auto pasted = inserter.insert_text("pasted", editor);
    desktop.front = kOther;
    auto copied = inserter.insert_text("copied", editor);
    // The focus moved, so "copied" is left on the clipboard for the user. From then on the earlier
    // paste's restore must not act on the clipboard, or it would replace that text with "user".
    EXPECT_EQ(copied.outcome, InsertOutcome::not_inserted(kFocusMoved));
    pasted.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "copied");
}

TEST_F(InserterTest, CopyAfterATerminalPasteStillGivesThePrimarySelectionBack) {
    desktop.selections[Selection::primary].other = FakeDesktop::text_selection("user primary");
    auto term = target(kTerminal);
    auto pasted = inserter.insert_text("pasted", term);
    // The copy takes only the clipboard. The pending restore therefore loses its clipboard half
    // but keeps its primary half, as the two checks below show.
    EXPECT_EQ(inserter.insert_text("copied", std::nullopt).outcome, InsertOutcome::not_inserted(kNoWindow));
    pasted.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "copied");
    EXPECT_EQ(desktop.visible_text(Selection::primary), "user primary");
}

// An owner that never answers: its data cannot be saved, so the clipboard is not touched at all.
TEST_F(InserterTest, SilentClipboardOwnerMakesItTypeAndLeavesTheClipboardAlone) {
    desktop.selections[Selection::clipboard].save_fails = true;
    auto result = inserter.insert_text("hello", target(kEditor));
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into("Text Editor"));
    EXPECT_EQ(desktop.typed, std::vector<std::string>{"hello"});
    EXPECT_FALSE(any_call_starting("own_text"));

    // Now typing fails as well. The text is not copied as a last resort, because the owner's data
    // could not be saved and would be lost; compare TypingThatFailsIsNotReportedAsInserted, where
    // it had been saved.
    desktop.type_fails = true;
    auto failed = inserter.insert_text("again", target(kEditor));
    EXPECT_EQ(failed.outcome, InsertOutcome::not_inserted(kClipboardBusy));
    EXPECT_FALSE(any_call_starting("own_text"));
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

// A terminal whose primary selection cannot be saved would paste that owner's selection with
// Shift+Insert: the text is typed instead and neither selection is touched.
TEST_F(InserterTest, TerminalWithASilentPrimaryOwnerGetsTheTextTyped) {
    desktop.selections[Selection::primary].save_fails = true;
    auto result = inserter.insert_text("ls -l", target(kTerminal));
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into("xterm"));
    EXPECT_FALSE(result.restore.pending());
    EXPECT_FALSE(any_call_starting("paste"));
    EXPECT_EQ(desktop.typed, std::vector<std::string>{"ls -l"});
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
    EXPECT_FALSE(desktop.selections[Selection::primary].owned_by_us);
}

// An earlier paste's pending restore is taken over for the clipboard; when the primary selection
// then cannot be saved, that restore must still give the user's clipboard back.
TEST_F(InserterTest, SilentPrimaryOwnerAfterAnEarlierPasteKeepsItsRestore) {
    auto first = inserter.insert_text("first", target(kEditor));
    desktop.selections[Selection::primary].save_fails = true;
    auto second = inserter.insert_text("second", target(kTerminal));
    // No smart space: the first text went into the editor, and a terminal gets none in any case.
    EXPECT_EQ(desktop.typed, std::vector<std::string>{"second"});
    first.restore.run();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
}

// The focus check before the held-key wait and the clipboard save is not enough: the window in
// front is looked at again right before a key goes out.
TEST_F(InserterTest, FocusMovingDuringTheClipboardSaveGivesFocusMoved) {
    struct Case {
        const char* name;
        bool save_fails;  // the typing path instead of the paste
        std::string_view reason;
        const char* clipboard;
    };
    const Case cases[] = {
        {"before the paste key", false, kFocusMoved, "hello"},
        {"before typing (nothing saved: the clipboard is left alone)", true, kClipboardBusy, "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp replaces only the other program's data, so the ownership left by the first case
        // has to be cleared here.
        desktop.selections.clear();
        SetUp();
        desktop.calls.clear();
        desktop.typed.clear();
        desktop.selections[Selection::clipboard].save_fails = c.save_fails;
        auto t = target(kEditor);
        // Runs inside the save, after the first focus check has passed, so only the second look at
        // the window in front can notice the change.
        desktop.during_save = [this] { desktop.front = kOther; };
        auto result = inserter.insert_text("hello", t);
        desktop.during_save = nullptr;
        // In the first case the user's data was saved, so "hello" may stay on the clipboard. In
        // the second it was not, so the clipboard keeps "user" and the reason is kClipboardBusy.
        EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(c.reason));
        EXPECT_FALSE(result.restore.pending());
        EXPECT_FALSE(any_call_starting("paste"));
        EXPECT_TRUE(desktop.typed.empty());
        EXPECT_EQ(desktop.visible_text(Selection::clipboard), c.clipboard);
    }
}

TEST_F(InserterTest, PasteKeyThatCannotBeSentRestoresAtOnceAndTypes) {
    desktop.paste_fails = true;
    auto result = inserter.insert_text("hello", target(kEditor));
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into("Text Editor"));
    // No key reached the target, so there is no fetch to wait for: the clipboard is given back
    // before typing, not left to a later run().
    EXPECT_FALSE(result.restore.pending());
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
    EXPECT_EQ(desktop.typed, std::vector<std::string>{"hello"});
}

// Typing that fails was once reported as inserted; now the text is copied and the outcome says so.
TEST_F(InserterTest, TypingThatFailsIsNotReportedAsInserted) {
    desktop.paste_fails = true;
    desktop.type_fails = true;
    auto result = inserter.insert_text("hello", target(kEditor));
    // Paste and typing both failed, but the clipboard could be saved and taken, so the text is
    // left there and the reason is kPasteFailed, not kClipboardBusy.
    EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(kPasteFailed));
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "hello");
}

TEST_F(InserterTest, ControlCharactersAndInvalidUtf8AreCleanedBeforeInsertion) {
    // The length of 12 is needed because the second byte is NUL. NUL, escape and delete are
    // dropped, the lone 0xFF becomes U+FFFD, and the tab stays, which gives "ab[31m", the
    // replacement character, a tab and "c".
    auto result = inserter.insert_text(std::string("a\0b\x1b[31m\xff\tc\x7f", 12), target(kEditor));
    EXPECT_TRUE(result.outcome.inserted);
    EXPECT_TRUE(called("own_text clipboard ab[31m\xEF\xBF\xBD\tc"));
}

TEST_F(InserterTest, HeldModifiersAreWaitedForAndReleasedAfterTheBound) {
    // One entry stands for keys that stay down at every look, so the wait runs to its bound and
    // the inserter releases them itself.
    desktop.held_script = {{162, 91}};
    (void)inserter.insert_text("x", target(kEditor));
    EXPECT_EQ(desktop.released, (std::vector<std::uint32_t>{162, 91}));
    EXPECT_TRUE(desktop.released_with_dummy);
    // The clock started at zero, so its value is the whole time slept.
    EXPECT_GE(clock - std::chrono::steady_clock::time_point{}, kHeldKeysWaitMs);

    desktop.released.clear();
    // Held at the first two looks and up at the third, so the wait ends before the bound.
    desktop.held_script = {{165}, {165}, {}};
    (void)inserter.insert_text("y", target(kEditor));
    EXPECT_TRUE(desktop.released.empty());  // let go in time: nothing to release

    desktop.held_script = {{165}};
    (void)inserter.insert_text("z", target(kEditor));
    EXPECT_EQ(desktop.released, std::vector<std::uint32_t>{165});
    // Releasing 165 alone goes without the dummy, unlike 162 with 91 above.
    EXPECT_FALSE(desktop.released_with_dummy);
}

TEST_F(InserterTest, SmartSpaceSeparatesTextFromWhatWasTypedBefore) {
    struct Step {
        const char* name;
        WindowId notice_window;  // -1: keep the notice the previous step left
        std::uint8_t notice_kind;
        WindowId target;
        const char* text;
        const char* pasted;
    };
    // The order matters: a step with window -1 builds on the insertion before it. "again" gets a
    // space because "world" went into the same window; "next" gets none because "ends " already
    // closed with one.
    const Step steps[] = {
        {"typed a word before", kEditor, 1, kEditor, "world", " world"},
        {"right after a dictation", -1, 0, kEditor, "again", " again"},
        {"after a dictation ending in a space", kEditor, 1, kEditor, "ends ", " ends "},
        {"next one gets none", -1, 0, kEditor, "next", "next"},
        {"text starting with a space", kEditor, 1, kEditor, " spaced", " spaced"},
        {"typed in another window", kOther, 1, kEditor, "word", "word"},
        {"a non-text key", kEditor, 0, kEditor, "word", "word"},
        {"terminal", kTerminal, 1, kTerminal, "ls", "ls"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.notice_window != -1) note_typing(s.notice_window, s.notice_kind);
        desktop.calls.clear();
        auto result = inserter.insert_text(s.text, target(s.target));
        result.restore.run();
        // The recorded call has a separator of its own, so an expected " world" appears as two
        // spaces after "clipboard".
        EXPECT_TRUE(called(std::string("own_text clipboard ") + s.pasted));
    }
}

// X11 hands a closed window's id to a new window, often of another program: the notice of the
// old window (typed text, or the last dictation there) must not give the new one a space.
TEST_F(InserterTest, SmartSpaceIsNotCarriedToANewWindowWithTheSameId) {
    auto first = inserter.insert_text("first", target(kEditor));
    first.restore.run();
    // Only the process changes while the id stays, so the notice left by "first" can be told apart
    // from the new window by process alone.
    desktop.windows[kEditor].process_id = 99;  // closed; a new program's window got its id
    desktop.calls.clear();
    auto fresh = inserter.insert_text("fresh", target(kEditor));
    fresh.restore.run();
    EXPECT_TRUE(called("own_text clipboard fresh"));
    desktop.calls.clear();
    auto again = inserter.insert_text("again", target(kEditor));  // the same window: a space
    again.restore.run();
    EXPECT_TRUE(called("own_text clipboard  again"));

    // A notice from the hook host names the window's process at the time it came.
    set_window_process_source([](WindowId) -> std::uint32_t { return 7; });
    // Recorded with process 7, while the window now belongs to 99; the mismatch is what keeps the
    // space away.
    note_typing(kEditor, 1);
    // The source is set through a free function and would outlast this test, so it is taken out
    // once the notice has been recorded.
    set_window_process_source(nullptr);
    desktop.calls.clear();
    auto other = inserter.insert_text("new", target(kEditor));
    other.restore.run();
    EXPECT_TRUE(called("own_text clipboard new"));
}

TEST_F(InserterTest, PasteLastIntoARealWindowInFrontNeedsNoRefocus) {
    desktop.front = kOther;
    auto result = inserter.paste_into_remembered("hi", kEditor);
    // The remembered editor is ignored: a real application is in front and gets the text.
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into("Firefox"));
    EXPECT_FALSE(any_call_starting("activate"));
    // An unmoved clock shows that no time was spent waiting for a window.
    EXPECT_EQ(clock, std::chrono::steady_clock::time_point{});
}

TEST_F(InserterTest, PasteLastFromOwnWindowBringsTheRememberedWindowBack) {
    desktop.front = kOwnMain;
    // Tells the fake which window is in front after the activation; the paste goes ahead because
    // it is the one asked for.
    desktop.activation_result[kEditor] = kEditor;
    auto result = inserter.paste_into_remembered("hi", kEditor);
    // The id is recorded in decimal: 0x100 appears as "activate 256".
    EXPECT_TRUE(called("activate " + std::to_string(kEditor)));
    EXPECT_EQ(result.outcome, InsertOutcome::inserted_into("Text Editor"));
    EXPECT_TRUE(called("paste ctrl_v"));
}

// The remembered window did not come back: pasting into whatever is in front would be the wrong window.
TEST_F(InserterTest, PasteLastRefusesToPasteIntoAnotherWindow) {
    struct Case {
        const char* name;
        WindowId comes_to_front;
    };
    const Case cases[] = {{"own window stays", 0}, {"another window came", kOther}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        desktop.calls.clear();
        desktop.front = kOwnMain;
        desktop.activation_result[kEditor] = c.comes_to_front;
        auto result = inserter.paste_into_remembered("hi", kEditor);
        EXPECT_EQ(result.outcome, InsertOutcome::not_inserted(kFocusMoved));
        EXPECT_FALSE(any_call_starting("paste"));
        // Refusing the paste still leaves the text on the clipboard for the user.
        EXPECT_EQ(desktop.visible_text(Selection::clipboard), "hi");
    }
}

TEST_F(InserterTest, PasteLastWithoutARememberedWindowGivesNoWindow) {
    desktop.front = kOwnMain;
    EXPECT_EQ(inserter.paste_into_remembered("hi", 0).outcome, InsertOutcome::not_inserted(kNoWindow));
    // An id that is not among the desktop's windows is treated like no remembered window, and no
    // activation is tried.
    EXPECT_EQ(inserter.paste_into_remembered("hi", 0x999).outcome, InsertOutcome::not_inserted(kNoWindow));
    EXPECT_FALSE(any_call_starting("activate"));
}

TEST_F(InserterTest, QuitRunsThePendingRestoreAndHandsTheClipboardOver) {
    auto result = inserter.insert_text("hello", target(kEditor));
    inserter.finish_at_quit();
    EXPECT_EQ(desktop.visible_text(Selection::clipboard), "user");
    EXPECT_TRUE(called("hand_to_clipboard_manager"));
    // At quit the restore runs without waiting for the target to fetch the text, unlike a normal
    // run().
    EXPECT_FALSE(called("wait_fetched clipboard"));
}

TEST_F(InserterTest, FollowerKeepsTheLastRealApplicationWindow) {
    desktop.front = kEditor;
    start_foreground_follower(desktop, kOwnPid);
    // Starting the follower already records the window in front, before any change has been
    // pushed.
    EXPECT_EQ(last_target_window(), kEditor);
    auto* watch = desktop.last_watch;
    ASSERT_NE(watch, nullptr);
    // The program's own window, a shell surface, no window and an unknown id are none of them
    // places to paste into later.
    for (WindowId w : {kOwnMain, kDock, WindowId{0}, WindowId{0x999}}) watch->push(w);
    watch->push(kOther);
    // Pushed last, so if the program's own window were accepted it would show in the final value.
    watch->push(kSetup);
    // The queue has to be worked off before the value is read; otherwise it could still be that of
    // an earlier change.
    stop_after_drain(watch);
    EXPECT_EQ(last_target_window(), kOther);
}

}  // namespace
}  // namespace ov::insert

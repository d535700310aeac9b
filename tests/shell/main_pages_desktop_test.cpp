// The main window's History, Dictionary and Styles pages in the real web view, over a real store:
// they render their rows in dark and light, markup in stored texts stays text, Copy reaches the
// desktop's clipboard through a real click, Insert again reaches the dictation hook, and a word
// added on the Dictionary page is in the recognizer's prompt.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "app_config.h"
#include "commands/app_cmds.h"
#include "commands/dictionary_cmds.h"
#include "commands/dispatcher.h"
#include "commands/history_cmds.h"
#include "commands/settings.h"
#include "commands/style_cmds.h"
#include "common/events.h"
#include "common/temp_dir.h"
#include "platform/webview/web_shell.h"
#include "shell/app_windows.h"
#include "shell/bridge.h"
#include "shell/facilities.h"
#include "shell/page_assets.h"
#include "state/app_state.h"
#include "state/dictionary.h"
#include "state/settings.h"
#include "state/store.h"
#include "x11_probe.h"
#include "shell/page_driver.h"

using namespace ov;
using namespace ov::state;
using nlohmann::json;
using platform::webview::WebShell;
using platform::webview::WebWindow;
using namespace std::chrono_literals;

namespace {

// Two ways for markup to run: an image that fails to load fires onerror, and a script element.
// Each sets a different number, so a failure tells which one ran. The closing word shows that the
// text after the markup survives.
const char* const kHostile = "<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script> done";

using ov::test::in_page;
using ov::test::spin_until;
using ov::test::web_processes;

// Waits until a page expression is true.
bool page_until(platform::webview::WebWindow& w, const std::string& expression, std::chrono::milliseconds limit = 20s) {
    // An evaluation that gives no result counts as "not yet" and is tried again until the limit.
    // The !! turns any value into a boolean: a found element becomes true, null becomes false.
    return spin_until(
        [&] {
            auto r = in_page(w, "return !!(" + expression + ");");
            return r && *r == json(true);
        },
        limit);
}

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. Double quotes, as
// in kHostile, need no change inside such a literal.
std::string sql_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// All tests share one window, one store and one page, set up once for the suite. A page call goes
// through the message handler to bridge_, from there to table_ or a shell facility, and on to the
// state in states_. What a test changes stays for the next: the first three expect the History
// page the window opens with, and the later ones move to other pages through the navigation. A new
// test should go to its own page first and leave the theme dark.
class MainPagesDesktop : public ::testing::Test {
protected:
    // The order matters. The store is filled, and the commands, facilities and message handler are
    // in place, before the window is created, because the page starts calling as soon as it loads.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        auto store = state::open_app_store(state::StoreOptions{dir_->path() / "Orvanta"});
        // The variant holds either the opened store or the error text, which is printed on
        // failure.
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        state_ = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir_->path() / "helpers");
        {
            // The block ends the database lock before the page's commands need the store.
            auto db = state_->db.lock();
            state::put_setting(*db, "setup_done", true);
            state::put_setting(*db, "theme", "dark");
            const auto now = std::chrono::system_clock::now();
            // Five minutes apart, so t2 is clearly the newest. The tests take the first card on
            // the page and expect t2 in it.
            const std::string newest = state::iso_timestamp(now);
            const std::string older = state::iso_timestamp(now - std::chrono::minutes(5));
            // t1 leaves style and application NULL, so a row without them is rendered too. The raw
            // and final texts of t2 differ, so a test can tell which one it was given.
            db->exec(
                "INSERT INTO transcripts (id, created_at, raw_text, final_text, style_id, app_exe, app_name, "
                "language, model, compute, duration_ms, insert_result) VALUES ('t2', " +
                sql_text(newest) + ", 'raw words', " + sql_text(std::string("Newest words ") + kHostile) +
                ", 'clean', 'gedit', 'Text Editor', 'en', 'turbo', 'gpu', 4200, 'inserted'), ('t1', " +
                sql_text(older) +
                ", 'older', 'An older transcript', NULL, NULL, NULL, 'en', 'turbo', 'gpu', 900, 'admin')");
            // Stored before the page opens: the Dictionary test waits for this word to know the
            // list has loaded, and expects it in the prompt.
            db->exec(
                "INSERT INTO dictionary (id, term, replacement, created_at) VALUES ('d1', 'velmor', NULL, "
                "'2026-01-01T00:00:00.000Z')");
        }
        states_ = new commands::StateRegistry();
        states_->manage(state_);

        std::string error;
        ASSERT_TRUE(platform::webview::WebShell::get().init_display(&error)) << error;
        platform::webview::WebShell::get().set_up_web_context("orvanta", shell::embedded_pages());
        table_ = new commands::CommandTable();
        commands::register_app_commands(*table_);
        commands::register_settings_commands(*table_);
        // Stands in for dictation: the text is recorded instead of being inserted anywhere. The
        // lock lets the hook run on a different thread from the test.
        commands::register_history_commands(*table_, [](const commands::Invocation&, std::string text) {
            std::lock_guard lock(pasted_mutex_);
            pasted_.push_back(std::move(text));
        });
        commands::register_style_commands(*table_);
        commands::register_dictionary_commands(*table_);
        bridge_ = new shell::Bridge(*table_,
                                    [](std::string_view l, std::string_view op) { return config::window_may(l, op); });
        shell::add_shell_facilities(*bridge_);
        // The handler captures nothing and reads the static pointers for each message, so bridge_
        // and states_ must be set before the window exists and stay valid as long as it does.
        platform::webview::WebShell::get().set_message_handler(
            [](platform::webview::WebWindow& from, std::string message, std::function<void(std::string)> reply) {
                bridge_->handle(from.label(), message, std::move(reply), nullptr, states_);
            });
        shell::install_page_event_sink();
        // Set before the window is created, so the page's first drawing is already dark.
        shell::apply_theme("dark");
        ASSERT_TRUE(platform::webview::WebShell::get().create_window(shell::main_window_spec(), &error)) << error;
        // The page shows its window itself once it has rendered (setup is done, not started hidden).
        ASSERT_TRUE(spin_until([] { return win().is_visible(); })) << "the main page never showed its window";
    }
    static void TearDownTestSuite() {
        // The view goes first, since its messages reach the store. The wait that follows is not
        // checked: after 10 s the teardown goes on anyway.
        platform::webview::WebShell::get().destroy_window("main");
        // WebKit's web processes end a little after their view: wait for them.
        spin_until([] { return web_processes() == 0; }, 10s);
        state_.reset();
        delete dir_;
    }

    // Looked up anew for each call and dereferenced at once, so it may be called only while the
    // main window exists.
    static platform::webview::WebWindow& win() { return *platform::webview::WebShell::get().find("main"); }

    // A real pointer click on the centre of the element `selector` of the main page.
    static bool click(const std::string& selector) {
        // dump turns the selector into a quoted JavaScript string, so quotes inside it cannot end
        // the literal. When nothing matches, the script returns null and click returns false.
        auto r = in_page(win(),
                         "const r = document.querySelector(" + json(selector).dump() +
                             ")?.getBoundingClientRect(); return r ? [r.x + r.width / 2, r.y + r.height / 2] : null;");
        if (!r || !r->is_array()) return false;
        ov::test::X11Probe probe;
        // The process id keeps the search to this test's own window, should another one carry the
        // same name.
        auto w = probe.find("main", getpid());
        if (!w) return false;
        auto geo = probe.geometry(*w);
        Display* d = probe.display();
        // Page coordinates plus the window's origin give screen coordinates, which holds while the
        // page fills the window from its top left corner at scale 1. A window at 100,50 with a
        // button at 20,30 of size 80x24 gets the pointer at 160,92. The -1 means the screen the
        // pointer is on.
        XTestFakeMotionEvent(d, -1, geo.x + int((*r)[0].get<double>()), geo.y + int((*r)[1].get<double>()),
                             CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        // Sends the queued events to the X server now. Nothing waits for their effect: true means
        // the click was sent, so callers poll for the result.
        XFlush(d);
        return true;
    }

    // With no window found the result is a default one, not a failure, so a polling caller simply
    // tries again.
    static ov::test::X11Probe::Pixels sample(unsigned char r, unsigned char g, unsigned char b) {
        ov::test::X11Probe probe;
        auto w = probe.find("main", getpid());
        if (!w) return {};
        return probe.sample(*w, r, g, b);
    }

    // With OV_TEST_SHOTS set, the window's pixels as a PPM file in that folder, to look at.
    static void save_shot(const std::string& name) {
        const char* folder = std::getenv("OV_TEST_SHOTS");
        if (!folder) return;
        // Three display frames, so the screen holds what the page has just drawn.
        in_page(win(), "for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame); return true;");
        ov::test::X11Probe probe;
        auto w = probe.find("main", getpid());
        if (!w) return;
        auto geo = probe.geometry(*w);
        // Read from the root window, so the picture is what the screen shows, including anything
        // lying over the window. The whole rectangle must be on the screen or the X request fails.
        XImage* img = XGetImage(probe.display(), DefaultRootWindow(probe.display()), geo.x, geo.y, unsigned(geo.width),
                                unsigned(geo.height), AllPlanes, ZPixmap);
        if (!img) return;
        std::FILE* f = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
        if (f) {
            // Binary PPM: this header, then three bytes per pixel, row by row from the top.
            std::fprintf(f, "P6 %d %d 255\n", geo.width, geo.height);
            for (int y = 0; y < geo.height; ++y) {
                for (int x = 0; x < geo.width; ++x) {
                    // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, as in
                    // a 24-bit display: 0x151618 gives 21, 22, 24. The casts drop the higher bits.
                    unsigned long p = XGetPixel(img, x, y);
                    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                            static_cast<unsigned char>(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
            }
            std::fclose(f);
        }
        // Outside the file check, so the image is freed even when the file could not be opened.
        XDestroyImage(img);
    }

    // Static, because the suite's setup and the captureless handlers have no fixture object to
    // reach.
    static inline test::TempDir* dir_ = nullptr;
    static inline std::shared_ptr<state::AppState> state_;
    static inline commands::StateRegistry* states_ = nullptr;
    static inline commands::CommandTable* table_ = nullptr;
    static inline shell::Bridge* bridge_ = nullptr;
    // Guards pasted_; hold it for each read and write.
    static inline std::mutex pasted_mutex_;
    static inline std::vector<std::string> pasted_;
};

}  // namespace

TEST_F(MainPagesDesktop, HistoryRendersTheStoredRowsAsTextInDarkAndLight) {
    platform::webview::WebWindow& w = win();
    ASSERT_TRUE(page_until(w, "document.querySelector('[data-testid=transcript-text]')"));
    // textContent leaves out tags, so if the markup had become elements, the img and script tags
    // would be missing from this text.
    auto text = in_page(w, "return document.querySelector('[data-testid=transcript-text]').textContent;");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, json(std::string("Newest words ") + kHostile));
    EXPECT_TRUE(page_until(w, "document.body.innerText.includes('An older transcript')"));
    // An undefined variable is turned into null, and the result's presence is asserted first, so a
    // script that failed to run is not taken for "nothing ran".
    auto pwned = in_page(w, "return window.__pwned ?? null;");
    ASSERT_TRUE(pwned);
    EXPECT_TRUE(pwned->is_null()) << "markup of a stored transcript ran";

    // Not blank: mostly the window colour, with something drawn on it.
    auto drawn = [](unsigned char r, unsigned char g, unsigned char b) {
        // More than a fifth of the sample in the given colour, and at least one other colour. An
        // empty window in the right colour has a share of 1 but only one distinct colour, and
        // fails.
        auto p = sample(r, g, b);
        return p.share > 0.2 && p.distinct > 1;
    };
    // The dark page's background colour; this and the light one below have to follow the page's
    // styles if those change.
    EXPECT_TRUE(spin_until([&] { return drawn(21, 22, 24); })) << "the dark page never drew";
    save_shot("history-dark");
    shell::apply_theme("light");
    EXPECT_TRUE(page_until(w, "matchMedia('(prefers-color-scheme: light)').matches"));
    EXPECT_TRUE(spin_until([&] { return drawn(246, 243, 236); })) << "the light page never drew";
    save_shot("history-light");
    // Back to dark for the tests that follow in the same window, and waited for, so they do not
    // start in the middle of the change.
    shell::apply_theme("dark");
    EXPECT_TRUE(page_until(w, "matchMedia('(prefers-color-scheme: dark)').matches"));
}

TEST_F(MainPagesDesktop, CopyPutsTheShownTextOnTheDesktopClipboard) {
    platform::webview::WebWindow& w = win();
    ASSERT_TRUE(page_until(w, "document.querySelector('[data-testid=transcript-card] button')"));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // A known marker, so text left on the clipboard earlier cannot pass for the copied one.
    gtk_clipboard_set_text(clipboard, "before", -1);
    // Relies on Copy being the first button of the first card. A pointer click counts as user
    // activation, which a scripted click() does not, and browsers commonly tie clipboard writes to
    // it.
    ASSERT_TRUE(click("[data-testid=transcript-card] button"));
    std::string got;
    EXPECT_TRUE(spin_until(
        [&] {
            // Runs the main loop while it waits, so the page can go on working. It returns null
            // when there is no text; got is then empty, which ends the wait and leaves the
            // comparison below to report it. The returned string belongs to the caller.
            gchar* t = gtk_clipboard_wait_for_text(clipboard);
            got = t ? t : "";
            g_free(t);
            return got != "before";
        },
        10s));
    EXPECT_EQ(got, std::string("Newest words ") + kHostile);
    EXPECT_TRUE(page_until(w, "document.body.innerText.includes('Copied to the clipboard.')"));
}

TEST_F(MainPagesDesktop, InsertAgainHandsTheFinalTextToTheDictationHook) {
    platform::webview::WebWindow& w = win();
    ASSERT_TRUE(page_until(w, "document.querySelector('[data-testid=transcript-card]')"));
    // A scripted click is enough here, as the text travels over the bridge. find takes the first
    // match in page order, which is the newest transcript's button.
    ASSERT_TRUE(in_page(w, R"JS(
      [...document.querySelectorAll('[data-testid=transcript-card] button')]
        .find((b) => b.textContent.includes('Insert again')).click();
      return true;)JS"));
    // The lock is held only for each look; held through the whole wait, it would keep the hook
    // from adding the text.
    EXPECT_TRUE(spin_until([] {
        std::lock_guard lock(pasted_mutex_);
        return !pasted_.empty();
    }));
    std::lock_guard lock(pasted_mutex_);
    // Exactly one hand-over for one click. pasted_ is not cleared between tests, so another test
    // that presses this button would change the count.
    ASSERT_EQ(pasted_.size(), 1u);
    EXPECT_EQ(pasted_[0], std::string("Newest words ") + kHostile);
}

// React keeps its own record of an input's value and ignores an input event when the value seems
// unchanged. Calling the prototype's setter avoids that record, so the event below counts as
// typing.
TEST_F(MainPagesDesktop, AWordAddedOnTheDictionaryPageIsInTheRecognizersPrompt) {
    platform::webview::WebWindow& w = win();
    ASSERT_TRUE(in_page(w, R"JS(
      [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('Dictionary')).click();
      return true;)JS"));
    ASSERT_TRUE(page_until(w, "document.body.innerText.includes('velmor')"));
    // Typing as React sees it, then Enter in the add line.
    ASSERT_TRUE(in_page(w, R"JS(
      const field = document.querySelector('input[aria-label="Add a word or name, like a product or a colleague"]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(field, 'Kubernetes');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      return true;)JS"));
    // innerText does not include what is typed in an input, so the word found here comes from the
    // list and not from the add field.
    ASSERT_TRUE(page_until(w, "document.body.innerText.includes('Kubernetes')")) << "the list never showed the word";
    save_shot("dictionary-dark");
    // Locked only after the last page call, as the page's own commands use the same store. The
    // prompt joins the terms with a comma and a space, the word stored at setup first.
    auto db = state_->db.lock();
    EXPECT_EQ(state::dictionary_prompt(state::load_dictionary(*db)).text, "velmor, Kubernetes");
}

TEST_F(MainPagesDesktop, StylesShowsTheBuiltInStylesAndTheEditor) {
    platform::webview::WebWindow& w = win();
    ASSERT_TRUE(in_page(w, R"JS(
      [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('Styles')).click();
      return true;)JS"));
    // Cleanup is off in a new store: Verbatim is in use and shown.
    ASSERT_TRUE(page_until(w,
                           "document.body.innerText.includes('Cleanup is off, so only Verbatim is used.') && "
                           "document.body.innerText.includes('Bullet list')"));
    // This picks from the list of styles, whose buttons sit in a nav element like those of the
    // main navigation, hence the match on the start of the text.
    ASSERT_TRUE(in_page(w, R"JS(
      [...document.querySelectorAll('nav button')].find((b) => b.textContent.startsWith('Clean')).click();
      return true;)JS"));
    // Not fatal, so the picture is saved even when the editor does not appear.
    EXPECT_TRUE(page_until(w, "document.querySelector('textarea[aria-label=\"Instructions for the AI\"]')"));
    save_shot("styles-dark");
}

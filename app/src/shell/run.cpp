/*
 * Starts the program, joins its parts and ends it. The run function claims the single instance,
 * prepares the web shell and the bridge, and posts the setup sequence, so most of the globals
 * below are filled by AppSetupSteps once the main loop turns. Other threads reach the windows by
 * posting to the main thread. Quitting and restarting for an update share stop_app_parts, which
 * saves the window's geometry, stops dictation, runs the added quit steps, stops the speech worker
 * and closes the database, in that order.
 */
#include "shell/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app_config.h"
#include "applog/log.h"
#include "platform/autostart/xdg_autostart.h"
#include "platform/texts/texts.h"
#include "commands/app_cmds.h"
#include "commands/dispatcher.h"
#include "common/events.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "shell/app_windows.h"
#include "shell/bridge.h"
#include "shell/facilities.h"
#include "shell/page_assets.h"
#include "shell/registered_commands.h"
#include "shell/setup_app.h"
#include "shell/single_instance.h"
#include "shell/window_state.h"
#include "speech/speech_status.h"
#include "speech/worker_process.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/sign_in_start.h"
#include "state/store.h"
#include "support/outbox.h"
#include "usage/usage_sync.h"
#include "update/install_dir.h"
#include "update/start_hidden.h"
#include "update/system_updates.h"
#include "audio/mic.h"
#include "commands/settings.h"
#include "platform/tray/tray.h"
#include "tray/tray_menu.h"
#include "tray/tray_refresh.h"
#include "tray/tray_state.h"
#include "dictation/channel.h"
#include "dictation/dictation_thread.h"
#include "dictation/pipeline.h"
#include "dictation/system_services.h"
#include "dictation/tray_hooks.h"
#include "hotkey/hotkey_link.h"
#ifdef OV_HAVE_INSERTION
#include "insert/system_insert.h"
#include "insert/typing_notice.h"
#endif
#include "platform/keyboard/key_names.h"
#include "platform/session/session_guard.h"

namespace ov::shell {
namespace {

using platform::webview::WebShell;
using platform::webview::WebWindow;

constexpr const char* kAppId = "com.kelbrook.orvanta";

std::shared_ptr<state::AppState> g_state;  // set by the setup sequence
// Shared by the hotkey link, which sends into it, and the dictation thread, which is started on
// it. start_hotkey_link creates it, so that step must come before start_dictation.
std::shared_ptr<dictation::DictationChannel> g_dictation_channel;
std::unique_ptr<dictation::DictationThread> g_dictation_thread;
std::unique_ptr<hotkey::HotkeyLink> g_hotkey_link;
// Carries the last transcript from read_paste_last_text to start_dictation, which moves it into
// the thread; it is not meant to be read after that.
std::optional<std::string> g_paste_last_text;
commands::StateRegistry g_states;  // what command handlers reach
std::vector<void (*)()> g_quit_steps;
std::filesystem::path g_window_state_file;
// Nonzero while a delayed save is waiting, which lets a burst of window changes share one timer.
guint g_save_timer = 0;
WindowState g_last_normal;  // last size and place while neither maximised nor full screen
bool g_have_normal = false;
InstanceOwner* g_instance_owner = nullptr;  // released before an update starts the new program
guint g_instance_watch = 0;
update::ShellUpdateHooks update_hooks();  // below, beside the quit path

// The application as commands see it.
class ShellApp final : public commands::AppHandle {
public:
    std::string app_name() const override { return std::string(config::identity().product_name); }
    std::string app_version() const override { return std::string(config::identity().version); }
    void finish_setup(std::optional<bool> start_at_login, std::optional<bool> usage_data) override {
        // The thread that owns the default context runs the posted calls, so waiting here for one
        // would block it for good. This branch therefore posts and returns, while a call from
        // another thread posts and waits until the setup is finished.
        if (g_main_context_is_owner(g_main_context_default())) {
            // Called from the setup page's own message: its window goes away once that call is done.
            // Two calls queued before the first one ran finish the setup once, as closing it twice does.
            const bool was_pending = setup_window_pending();
            platform::webview::WebShell::post([=] {
                if (was_pending && !setup_window_pending()) return;
                shell::finish_setup(g_state, start_at_login, usage_data);
            });
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto fut = done->get_future();
        platform::webview::WebShell::post([=] {
            shell::finish_setup(g_state, start_at_login, usage_data);
            done->set_value();
        });
        fut.wait();
    }
    void apply_theme(const std::string& theme) override {
        if (g_main_context_is_owner(g_main_context_default())) {
            shell::apply_theme(theme);
        } else {
            platform::webview::WebShell::post([theme] { shell::apply_theme(theme); });
        }
    }
};
// The bridge handler and the tray's settings action pass its address on, so it has to live as long
// as the process.
ShellApp g_app;

// The dictation thread's reports, handed to the tray. The tray animates by itself while a
// dictation runs, so the per-pass frame step has nothing to do.
class TrayForDictation final : public dictation::TrayHooks {
public:
    void set_tray_state(dictation::TrayPhase phase) override {
        // The phase is converted by its number, so TrayPhase and TrayActivity must keep equal
        // values for matching states. A state added to or moved in one enum needs the same change
        // in the other.
        tray::set_tray_state(static_cast<tray::TrayActivity>(static_cast<int>(phase)));
    }
    void refresh_mic_menu(const std::vector<std::string>& names) override { tray::refresh_mic_menu(names); }
};

// ---- window-state persistence ("main" only, never visibility) ----------------------------------

void remember_main_geometry() {
    platform::webview::WebWindow* w = platform::webview::WebShell::get().find("main");
    // Only a visible window in its normal state is recorded. Otherwise the size of a maximised or
    // full-screen window would replace the one it should return to.
    if (!w || !w->is_visible() || w->is_maximized() || w->is_fullscreen() || w->is_minimized()) return;
    WindowState s;
    w->logical_geometry(s.x, s.y, s.width, s.height);
    s.decorations = w->is_decorated();
    g_last_normal = s;
    g_have_normal = true;
}

void save_window_state() {
    platform::webview::WebWindow* w = platform::webview::WebShell::get().find("main");
    if (!w || g_window_state_file.empty()) return;
    // Takes the newest normal geometry if there is one and keeps the earlier one if not. A window
    // of 1000 by 700 that is now maximised is thus saved as 1000 by 700 with maximized set.
    remember_main_geometry();
    // Without a geometry from this run or from the file there is nothing sensible to store, so the
    // file is left alone.
    if (!g_have_normal) return;
    WindowState s = g_last_normal;
    s.maximized = w->is_maximized();
    s.fullscreen = w->is_fullscreen();
    // The file is read again and only the "main" entry replaced, so entries under other labels
    // survive the save.
    WindowStates all = load_window_states(g_window_state_file);
    all["main"] = s;
    if (!save_window_states(g_window_state_file, all)) applog::log_line("startup: couldn't save the window state");
}

void schedule_window_state_save() {
    remember_main_geometry();
    // The geometry is noted on each change, but a running timer is not started again. Changes at
    // 0, 100 and 350 ms lead to one write at about 400 ms, holding the last of them.
    if (g_save_timer) return;
    g_save_timer = g_timeout_add(
        400,
        [](gpointer) -> gboolean {
            // Cleared because returning G_SOURCE_REMOVE ends this timer; the next change must find
            // zero here to start a new one.
            g_save_timer = 0;
            save_window_state();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void restore_window_state(platform::webview::WebWindow& w) {
    WindowStates all = load_window_states(g_window_state_file);
    auto it = all.find("main");
    if (it == all.end()) return;
    const WindowState& s = it->second;
    // The normal geometry is set before maximising or going full screen, so that leaving either
    // state has that size to return to.
    w.restore_logical_geometry(s.x, s.y, s.width, s.height);
    // Seeding the remembered geometry from the file keeps the normal size when the window stays
    // maximised for the whole run, as remember_main_geometry then records nothing.
    g_last_normal = s;
    g_have_normal = true;
    if (s.maximized) w.maximize();
    if (s.fullscreen) w.set_fullscreen(true);
}

// ---- handlers -----------------------------------------------------------------------------------

void on_second_instance(const HandOff& h) {
    // A second launch with the background flag, such as one at sign-in, leaves the windows as they
    // are; another launch brings up the main window.
    if (has_background_flag(h.args)) return;
    show_main_window();
}

// Returning true from close_requested means the close has been dealt with here. The setup window
// finishes its sequence, the main window is only hidden while the program runs on, and other
// windows return false.
bool on_window_event(platform::webview::WebWindow& w, platform::webview::WindowEvent ev) {
    switch (ev) {
        case platform::webview::WindowEvent::close_requested:
            if (w.label() == "setup") {
                // Destroys the window itself, so the close is kept from the window manager. A second
                // close before that has happened finishes nothing twice.
                platform::webview::WebShell::post([] {
                    if (setup_window_pending()) finish_setup(g_state, std::nullopt, std::nullopt);
                });
                return true;
            }
            if (w.label() == "main") {
                // Saved before hiding, because remember_main_geometry ignores a window that is not
                // visible and the latest size would be missed.
                save_window_state();
                w.hide();
                return true;
            }
            return false;
        case platform::webview::WindowEvent::destroyed:
            // Setup destroyed from outside ends as a close does.
            if (w.label() == "setup" && setup_window_pending()) finish_setup(g_state, std::nullopt, std::nullopt);
            return false;
        case platform::webview::WindowEvent::theme_changed:
            if (w.label() == "main" || w.label() == "setup") apply_window_background(w);
            return false;
        case platform::webview::WindowEvent::state_changed:
            if (w.label() == "main") schedule_window_state_save();
            return false;
    }
    return false;
}

// ---- the setup sequence's steps ---------------------------------------------------------------

class AppSetupSteps final : public SetupSteps {
public:
    // setup_app decides the order of the calls, and several steps lean on it: the store is opened
    // before the state is built from it, g_state exists before the services use it, and the hotkey
    // link makes the channel before dictation starts.
    explicit AppSetupSteps(std::filesystem::path exe_dir) : exe_dir_(std::move(exe_dir)) {}

    void refresh_start_at_login() override {
        if (!state::start_with_windows_enabled()) return;
        // An entry that is switched on is set again at each start. A failure is only logged, since
        // the program can run without it.
        if (auto err = state::set_start_with_windows(true))
            applog::log_line(std::string(platform::texts::platform_text(
                                 platform::texts::PlatformText::sign_in_start_refresh_failed)) +
                             *err);
    }
    std::optional<std::string> open_store() override {
        auto r = state::open_app_store();
        // The result holds either an error text or the store; the store waits in store_ until
        // build_app_state takes it over.
        if (auto* err = std::get_if<std::string>(&r)) return *err;
        store_.emplace(std::move(std::get<state::AppStore>(r)));
        return std::nullopt;
    }
    // Only the version an update left the request for starts hidden.
    bool take_start_hidden_once() override {
        // Reads the database through store_, so this step belongs between open_store and
        // build_app_state, which moves the store away and clears store_.
        return update::take_start_hidden_once(store_->db, config::identity().version);
    }
    void log_start_line(bool hidden) override { ov::state::log_start_line(hidden); }
    std::optional<std::string> build_app_state() override {
        // An empty folder is how exe_dir reports that the program's path could not be read; the
        // helpers folder could not be located from it.
        if (exe_dir_.empty()) return std::string("the program's own folder cannot be found");
        g_state = state::make_app_state(std::move(*store_), exe_dir_ / "helpers");
        store_.reset();
        // From here on command handlers can reach the state through the registry.
        g_states.manage(g_state);
        return std::nullopt;
    }
    // The "support" and "usage" threads run until the process ends.
    void start_background_services() override {
        usage::enable_background_sending();
        // The wait function handed to both loops. It sleeps for the time asked and returns true
        // each time, so it never gives them a reason to stop.
        const auto forever = [](std::chrono::seconds s) {
            std::this_thread::sleep_for(s);
            return true;
        };
        try {
            // Nothing joins these threads, so each holds its own reference to the state and does
            // not depend on g_state staying set.
            std::thread([state = g_state, forever] {
                set_thread_name("support");
                support::run_outbox_loop(state, forever);
            }).detach();
            std::thread([state = g_state, forever] {
                set_thread_name("usage");
                usage::run_usage_loop(state, forever);
            }).detach();
            update::start_system_updates(g_state, update_hooks());
        } catch (const std::system_error&) {
            fatal_error("failed to spawn thread");
        }
    }
    std::optional<std::string> create_pill_window() override {
        std::string error;
        if (!platform::webview::WebShell::get().create_window(pill_window_spec(), &error))
            return "the pill window: " + error;
        return std::nullopt;
    }
    // The follower remembers the window in front as it starts; insertion learns of the setup window.
    void remember_target_window() override {
#ifdef OV_HAVE_INSERTION
        // Insertion is given a function and not a handle, because the setup window opens and
        // closes later; each call reads the handle of that moment, or 0.
        insert::set_setup_window_source([] { return static_cast<insert::WindowId>(pending_setup_window()); });
#endif
    }
    void start_foreground_follower() override {
#ifdef OV_HAVE_INSERTION
        insert::start_system_follower();
#endif
    }
    void start_hotkey_link() override {
        // Must exist before the link starts, as the forward function below captures it. That
        // function holds its own reference, so the channel stays alive for as long as the link can
        // send a key event.
        g_dictation_channel = std::make_shared<dictation::DictationChannel>();
        hotkey::LinkOptions options;
        options.forward = [channel = g_dictation_channel](hotkey::HostEvent event) {
            channel->send(dictation::msg::HostKey{std::move(event)});
        };
#ifdef OV_HAVE_INSERTION
        options.on_typed = [](std::int64_t window, std::uint8_t kind) { insert::note_typing(window, kind); };
#endif
        options.open_guard = [] { return platform::session::open_session_guard(); };
        // Captured hotkeys are named as the user's keyboard layout names their key.
        hotkey::set_layout_key_names(platform::keyboard::key_display_name);
        try {
            // A thread that cannot be created throws std::system_error; without its hotkey link
            // the program ends here instead of running on.
            g_hotkey_link = hotkey::HotkeyLink::start(std::move(options));
        } catch (const std::system_error& e) {
            fatal_error(std::string("hotkey link thread: ") + e.what());
        }
    }
    void read_paste_last_text() override {
        // The lock on the database lasts only for this one read and is released when the step
        // ends.
        auto db = g_state->db.lock();
        g_paste_last_text = dictation::last_transcript_text(*db);
    }
    void start_dictation() override {
        dictation::Services services = dictation::system_dictation_services(g_state);
        // The services are used by the dictation thread, so the window work is posted to the main
        // thread. The window is shown first and then told to go to the settings page.
        services.open_settings = [] {
            platform::webview::WebShell::post([] {
                show_main_window();
                commands::emit_navigate("settings");
            });
        };
        try {
            // The last transcript is moved into the thread together with the services, so a paste
            // of the last text can work before anything is dictated in this run.
            g_dictation_thread = dictation::DictationThread::start(g_state, g_dictation_channel, std::move(services),
                                                                   std::move(g_paste_last_text));
        } catch (const std::system_error& e) {
            fatal_error(std::string("dictation thread: ") + e.what());
        }
        // Registered only after the thread has started, so whoever finds the channel here also has
        // a reader behind it. Commands look it up in g_states, other parts through the registered
        // object.
        auto registered = std::make_shared<dictation::Dictation>(dictation::Dictation{g_dictation_channel});
        g_states.manage(registered);
        dictation::set_registered_dictation(registered);
    }
    void start_speech_check() override { speech::start_gpu_check(g_state); }
    std::optional<std::string> build_tray() override {
        tray::TrayActions actions;
        actions.set_setting = [](std::string_view key, const nlohmann::json& value) {
            return commands::set_setting(&g_app, g_state, key, value);
        };
        actions.show_main_window = [] { show_main_window(); };
        actions.navigate = [](std::string_view route) { commands::emit_navigate(route); };
        actions.quit = [] { quit_app(0); };
        actions.list_devices = [] { return audio::list_input_devices(); };
        // The hooks and the sink below are set only once the tray exists. On an error neither is
        // set, and the text goes back to the setup sequence.
        if (auto err = tray::build_tray(g_state, std::move(actions), platform::tray::open_tray)) return err;
        dictation::set_tray_hooks(std::make_shared<TrayForDictation>());
        tray::set_dictation_sink([](tray::TrayRequest request) {
            // A Paste without text asks for the last transcript, while the history command sends
            // one carrying its own text. Requests other than these two are ignored here.
            if (request == tray::TrayRequest::toggle) dictation::send_to_dictation(dictation::msg::Toggle{});
            if (request == tray::TrayRequest::paste_last) dictation::send_to_dictation(dictation::msg::Paste{});
        });
        return std::nullopt;
    }
    void apply_hotkeys() override {
        // The hotkeys are applied first, so that the tray is refreshed from the new state and not
        // the old one.
        hotkey::apply_hotkeys(*g_state);
        tray::refresh_tray_hotkeys();
    }
    bool setup_done() override { return state::load_settings(*g_state).setup_done; }
    std::optional<std::string> open_setup_window() override { return shell::open_setup_window(g_state); }
    std::string current_theme() override { return state::load_settings(*g_state).theme; }
    void apply_theme(const std::string& theme) override { shell::apply_theme(theme); }
    bool has_main_window() override { return platform::webview::WebShell::get().find("main") != nullptr; }
    // This step, main_maximized and fit_main_window use the found window without a test, so they
    // may only be called after has_main_window has returned true.
    void apply_main_background() override { apply_window_background(*platform::webview::WebShell::get().find("main")); }
    bool main_maximized() override { return platform::webview::WebShell::get().find("main")->is_maximized(); }
    std::optional<std::string> fit_main_window() override {
        return shell::fit_main_window(*platform::webview::WebShell::get().find("main"));
    }
    void log(const std::string& line) override { applog::log_line(line); }

private:
    std::filesystem::path exe_dir_;
    std::optional<state::AppStore> store_;
};

std::filesystem::path exe_dir() {
    std::error_code ec;
    // The link names the running program itself, whatever argv[0] or the working folder says. The
    // error_code overload turns a failed read into an empty path instead of an exception.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p.parent_path();
}

[[noreturn]] void die(const std::string& message, int status) {
    // _exit runs no exit handlers and flushes no streams, so the message is flushed by hand before
    // it.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    _exit(status);
}

// The application context is fixed at build time; building it still happens on a thread of its
// own with a large reserved stack, as the rest of start-up expects.
struct Context {
    std::string identifier;
    bool ok = false;
};

Context build_context_on_thread() {
    Context ctx;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8388608 bytes, the 8 MiB named in the failure message below.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t t;
    auto body = [](void* p) -> void* {
        set_thread_name("context creation");
        auto* c = static_cast<Context*>(p);
        c->identifier = std::string(config::identity().identifier);
        // The label is tested because this file looks the main window up by the name "main"
        // throughout; under another label its state would be neither saved nor restored.
        c->ok = !c->identifier.empty() && config::main_window().label == "main";
        return nullptr;
    };
    int rc = pthread_create(&t, &attr, body, &ctx);
    pthread_attr_destroy(&attr);
    if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc), 134);
    // The thread writes into ctx on this function's stack, so it has to be joined before ctx is
    // read or returned.
    pthread_join(t, nullptr);
    if (!ctx.ok) die("the generated application context failed during creation", 101);
    return ctx;
}

// The "main" window from the configuration, with its saved size and place; main thread.
void create_main_window() {
    std::string error;
    platform::webview::WebWindow* main = platform::webview::WebShell::get().create_window(main_window_spec(), &error);
    if (!main) die("error while running Orvanta: " + error, 1);
    restore_window_state(*main);
}

}  // namespace

// Steps run in the order they were added, after dictation has stopped but before the worker is
// stopped and the database closed, so a step can still use both.
void add_quit_step(void (*step)()) { g_quit_steps.push_back(step); }

// Everything the quit path stops before the process ends; main thread.
static void stop_app_parts() {
    // Comes first, while the main window still exists and can be asked for its geometry.
    save_window_state();
    // The dictation thread closes its microphone before anything else goes away.
    if (g_dictation_thread) g_dictation_thread->stop(std::chrono::milliseconds(2000));
#ifdef OV_HAVE_INSERTION
    insert::finish_system_insertion();
#endif
    for (auto step : g_quit_steps) step();
    if (g_state) {
        // A worker request in flight holds the worker lock: stop the worker from a helper thread and
        // wait for it a bounded time. A worker left over dies with us (its parent-death signal).
        auto stopped = std::make_shared<std::promise<void>>();
        // The promise is shared with the helper thread, which may still be waiting for the worker
        // lock after this function has given up on it.
        auto fut = stopped->get_future();
        try {
            std::thread([state = g_state, stopped] {
                {
                    auto slot = state->worker.lock();
                    if (slot->worker) speech::stop_worker(slot->worker);
                }
                stopped->set_value();
            }).detach();
            // Running out of time is no error: quitting goes on after at most three seconds, with
            // the worker left to its parent-death signal.
            fut.wait_for(std::chrono::milliseconds(3000));
        } catch (const std::system_error&) {
        }
    }
    // Closed last, so that the parts stopped above can still write to it.
    if (g_state) g_state->db.lock()->close();
}

void quit_app(int code) {
    stop_app_parts();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads may still be running, and _exit ends the process without destroying the
    // globals under them. That is also why both output streams are flushed by hand.
    _exit(code);
}

namespace {

// Runs fn on the main thread and waits for it (bounded); the caller holds no lock.
void run_on_main(std::function<void()> fn) {
    // Must be called from a thread other than the main one: the posted call could not run while
    // the main thread itself waited here.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    platform::webview::WebShell::post([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    fut.wait_for(std::chrono::seconds(15));
}

// Gives the updater what it needs to judge whether a restart would disturb the user and to carry
// one out. The hooks that touch windows or the instance go through run_on_main, so the updater has
// to call them from a thread of its own.
update::ShellUpdateHooks update_hooks() {
    update::ShellUpdateHooks h;
    h.main_window_hidden = [] {
        bool hidden = true;
        run_on_main([&hidden] {
            platform::webview::WebWindow* w = platform::webview::WebShell::get().find("main");
            // A main window that does not exist counts as hidden, as it does before it is built in
            // a background start.
            hidden = !(w && w->is_visible());
        });
        return hidden;
    };
    // The same stop as on quitting but without the exit, so the updater can still act before the
    // process ends.
    h.restart.stop_children = [] { run_on_main(stop_app_parts); };
    h.restart.release_instance = [] {
        run_on_main([] {
            // The watch goes first because it polls the owner's listening descriptor, which is
            // given up just below. Clearing the id keeps a second call from removing the source
            // again.
            if (g_instance_watch) g_source_remove(g_instance_watch);
            g_instance_watch = 0;
            if (g_instance_owner) {
                // Unlocks the instance and stops listening; the new program takes both over.
                InstanceOwner released(std::move(*g_instance_owner));
            }
        });
    };
    h.restart.exit = [](int code) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    };
    return h;
}

}  // namespace

int run(int argc, char** argv) {
    install_terminate_handler();
    std::vector<std::string> args(argv, argv + argc);

    // A second launch hands its arguments to the running instance and ends here.
    std::optional<InstanceOwner> owner;
    // Claimed before the display, the database or a window is touched, so a second launch ends
    // without disturbing what the running instance uses.
    if (auto dir = user_runtime_dir(kAppId); !dir.empty()) {
        InstancePaths paths = instance_paths(dir, kAppId);
        InstanceClaim claim = InstanceClaim::claim(paths);
        if (claim.other_running) {
            std::error_code ec;
            // With the error_code overload a deleted working folder does not throw; the hand-off
            // then carries an empty path.
            HandOff h{std::filesystem::current_path(ec).string(), args};
            send_handoff(paths.socket, h);
            return 0;
        }
        // A failed claim is only logged. The program then runs without an owner, and the listening
        // part further down is skipped.
        if (!claim.error.empty()) applog::log_line("startup: single instance: " + claim.error);
        if (claim.owner) owner.emplace(std::move(*claim.owner));
    } else {
        applog::log_line("startup: single instance: no private runtime folder");
    }

    Context ctx = build_context_on_thread();
    // Start at sign-in is an XDG autostart entry on this desktop. An installed program's entry goes
    // through `current`, so it keeps working when an update removes the version that wrote it.
    auto autostart_places = platform::autostart::session_autostart_places(kAppId, "Orvanta");
    // The capture copies the old lookup before the assignment replaces it, so the new function
    // wraps the old one and does not call itself. An error from the old lookup is passed on
    // unchanged.
    autostart_places.executable = [running = autostart_places.executable]() -> Result<std::filesystem::path> {
        auto exe = running();
        if (!exe) return exe;
        return update::stable_program_path(exe.value(), config::identity().version);
    };
    state::install_sign_in_start(std::make_shared<platform::autostart::XdgAutostart>(std::move(autostart_places)));

    auto& shell = platform::webview::WebShell::get();
    std::string error;
    if (!shell.init_display(&error)) die("error while running Orvanta: " + error, 1);
    shell.set_up_web_context("orvanta", embedded_pages());
    std::vector<std::string_view> icons;  // every window shows the program's icon
    for (const auto& icon : config::window_icons())
        icons.emplace_back(reinterpret_cast<const char*>(icon.png.data()), icon.png.size());
    shell.set_default_icons(icons);

    // Static because the message handler below is a lambda without captures and can use it only in
    // that way.
    static Bridge bridge(commands::command_table(),
                         [](std::string_view label, std::string_view op) { return config::window_may(label, op); });
    // Commands and facilities are in place before the handler is installed and a window is
    // created, so the first message from a page already finds them.
    register_all_commands(commands::command_table());
    add_shell_facilities(bridge);
    shell.set_message_handler(
        [](platform::webview::WebWindow& from, std::string message, std::function<void(std::string)> reply) {
            bridge.handle(from.label(), message, std::move(reply), &g_app, &g_states);
        });
    shell.set_window_event_handler(on_window_event);
    install_page_event_sink();

    // Must be set before create_main_window, which reads the saved geometry from it.
    g_window_state_file = window_state_file(ctx.identifier);
    // At sign-in nobody waits for the main window, which stays hidden: the setup sequence's
    // hotkeys and speech model come first, and the window is built right after it. Otherwise the
    // window's page loads while the sequence runs.
    static const bool main_after_setup = has_background_flag(args);
    if (!main_after_setup) create_main_window();

    if (owner && owner->listen_fd() >= 0) {
        // The GLib callback is a plain function without captures, so it reaches the owner through
        // this static pointer. The owner is a local of run, which stays valid because run ends in
        // quit_app and does not return.
        static InstanceOwner* own = &*owner;
        g_instance_owner = own;
        g_instance_watch = g_unix_fd_add(
            owner->listen_fd(), G_IO_IN,
            [](gint, GIOCondition, gpointer) -> gboolean {
                // The frame is read off the main loop, so a slow sender never stalls the windows.
                int conn = own->accept_connection();
                // A failed accept costs only this connection; the watch stays in place for the
                // next launch.
                if (conn < 0) return G_SOURCE_CONTINUE;
                try {
                    std::thread([conn] {
                        if (auto h = InstanceOwner::read_frame(conn, std::chrono::milliseconds(10000))) {
                            // The hand-off may show a window, so it goes from the reading thread
                            // back to the main one. A frame that does not arrive within ten
                            // seconds is dropped.
                            platform::webview::WebShell::post([h = std::move(*h)] { on_second_instance(h); });
                        }
                    }).detach();
                } catch (const std::system_error&) {
                    ::close(conn);
                }
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }

    // Static copies, because the call posted below captures nothing and runs only when the main
    // loop turns.
    static std::vector<std::string> setup_args = args;
    static std::filesystem::path dir = exe_dir();
    platform::webview::WebShell::post([] {
        AppSetupSteps steps(dir);
        // A setup error ends the program with status 1 here, after it has been written to both the
        // log and stderr.
        if (auto err = setup_app(steps, setup_args)) {
            std::string text = "Failed to setup app: error encountered during setup hook: " + *err;
            applog::log_line(text);
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
            _exit(1);
        }
        if (main_after_setup) {
            // The setup sequence ran without a main window in this case, so the theme and the
            // placing, which need one, are done now.
            create_main_window();
            steps.apply_theme(steps.current_theme());
            place_main_window(steps);
        }
    });

    // SIGTERM and SIGINT end the program through the same quit path as the tray's Quit.
    g_unix_signal_add(
        SIGTERM, [](gpointer) -> gboolean { quit_app(0); }, nullptr);
    // GLib calls both handlers from the main loop and not inside the signal itself, so quit_app is
    // free to take locks and write files.
    g_unix_signal_add(
        SIGINT, [](gpointer) -> gboolean { quit_app(0); }, nullptr);

    int code = shell.run();
    // Does not return, so the locals of run, the instance owner among them, are not destroyed; the
    // system frees what they hold when the process ends.
    quit_app(code);
}

}  // namespace ov::shell

// The hotkey link: the host-input slot, send_to_host, the slots, the gate for a locked session,
// and the "hotkey-link" thread.

#include "hotkey/hotkey_link.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "applog/log.h"
#include "common/thread_name.h"
#include "hotkey/line_reader.h"
#include "hotkey/strict_json.h"
#include "platform/process/process.h"
#include "platform/session/session_guard.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace ov::hotkey {
namespace {

using Clock = std::chrono::steady_clock;
using platform::session::GrabState;

// The running host's input, under one lock. Emptying it closes the pipe and ends the host.
struct HostInput {
    std::mutex mutex;
    // Shared ownership, because the link thread keeps reading from the child while a failed write
    // on another thread may empty this slot. Null while no host is ready to take messages.
    std::shared_ptr<platform::process::Child> child;
};
HostInput& host_input() {
    // Allocated once and not freed, so a thread that still sends while the process exits does not
    // meet a destroyed mutex. app_hotkey_state does the same.
    static HostInput* slot = new HostInput;
    return *slot;
}

// Callers hold the slot's mutex. Closing the input asks the host to end, and the kill covers one
// that does not react. Just this reference is dropped; the link thread may hold another until it
// has finished reading. An empty slot is left as it is.
void end_host(std::shared_ptr<platform::process::Child>& child) {
    if (!child) return;
    child->close_stdin();
    child->kill();
    child.reset();
}

bool write_to_host(platform::process::Child& child, const ToHost& message) {
    std::string line;
    line.reserve(128);
    line = serialize_to_host(message);
    line += '\n';
    // The deadline matters because the caller holds the slot's mutex: a host that stopped reading
    // its input would otherwise block every other sender as well.
    return child.write_stdin(line, kHostWriteDeadline);
}

std::mutex g_listener_mutex;
std::function<void(const std::string&)> g_listener;

}  // namespace

SharedHotkeyState& app_hotkey_state() {
    static SharedHotkeyState* state = new SharedHotkeyState;
    return *state;
}

void send_to_host(const ToHost& message) {
    // Must come before the lock. The link holds the slot's mutex from before it takes the replay
    // until the new host is in the slot, so a message remembered here is either part of that
    // replay or is written after it. It may reach the host twice, but it is not lost between two
    // hosts.
    remember_host_state(app_hotkey_state(), message);
    auto& slot = host_input();
    std::lock_guard lk(slot.mutex);
    if (!slot.child) return;
    if (!write_to_host(*slot.child, message)) end_host(slot.child);
}

void set_hotkey_slot(HotkeyAction action, const std::optional<Hotkey>& hotkey) {
    send_to_host(BindingMsg{action, hotkey});
}

void set_hotkey_text_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lk(g_listener_mutex);
    g_listener = std::move(listener);
}

void apply_hotkeys(state::AppState& app) {
    const state::Settings s = state::load_settings(app);
    set_hotkey_slot(HotkeyAction::dictate, s.hotkey);
    set_hotkey_slot(HotkeyAction::switch_language, s.language_hotkey);
    set_hotkey_slot(HotkeyAction::paste_last, s.paste_hotkey);
    const std::string text = hotkey_display_text(s.hotkey);
    applog::log_line("hotkey: dictation hotkey " + text + ", " + s.hotkey_mode);
    // Any mode text other than "hold" switches hold off.
    send_to_host(HoldMsg{s.hotkey_mode == "hold"});
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lk(g_listener_mutex);
        // Copied so that the call below runs without the mutex; a listener that itself calls
        // set_hotkey_text_listener would otherwise deadlock.
        listener = g_listener;
    }
    if (listener) listener(text);
}

// ---- the gate ----------------------------------------------------------------------------------

HotkeyGate::HotkeyGate(platform::session::SessionGuard* guard, const SharedHotkeyState& state)
    : guard_(guard), state_(state) {}

// Tells a hotkey with an ordinary key from one made of modifiers alone. An action without a
// binding counts as having no key.
bool HotkeyGate::binding_has_key(HotkeyAction action) const {
    for (const auto& b : state_.bindings())
        if (b.action == action) return b.key.has_value();
    return false;
}

bool HotkeyGate::wait_keys_up(std::optional<std::chrono::milliseconds> bound) {
    // Without a bound the time limit can't be reached, so the loop ends when the keys are up or
    // when `stopping` says so. The state is polled every 10 ms.
    const auto until = bound ? Clock::now() + *bound : Clock::time_point::max();
    while (guard_->any_key_down()) {
        if (Clock::now() >= until) return false;
        if (stopping && stopping()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool HotkeyGate::blocked_now() {
    // A grab held by the host process counts as held elsewhere too, which is why filter lets keys
    // go up before it relies on this answer.
    return guard_->screen_locked() || guard_->keyboard_grab() == GrabState::held_elsewhere;
}

std::vector<HostEvent> HotkeyGate::filter(const HostEvent& event) {
    if (!guard_) return {event};
    // Just these two events begin something. The others pass even in a locked session, so that a
    // running recording can still be ended; the one exception is the end of an unverified hold.
    const bool starts =
        std::holds_alternative<host_event::Pressed>(event) || std::holds_alternative<host_event::HoldStart>(event);
    // Clears a mark left by a hold whose end never arrived, for instance because the host died in
    // the middle. The gate outlives single hosts, so the mark would otherwise affect a later hold.
    if (starts) hold_unverified_ = false;
    if (starts && guard_->screen_locked()) return {};
    // The session tells when it is locked or blank: that is the whole answer, and the keyboard
    // stays the user's.
    if (starts && guard_->lock_signals_on_bus()) return {event};

    // A bare desktop: only a probe grab can see a locker that holds the keyboard.
    if (const auto* p = std::get_if<host_event::Pressed>(&event)) {
        // A hotkey with an ordinary key is grabbed by the host itself until the key goes up,
        // however long it is held: the probe waits for that.
        if (binding_has_key(p->action) && !wait_keys_up(std::nullopt)) return {};
        // The wait above may have been long, so the lock state is asked again along with the grab.
        if (blocked_now()) return {};
        return {event};
    }
    if (std::holds_alternative<host_event::HoldStart>(event)) {
        // A hold start cannot wait for the key to go up as Pressed does, since the key stays down
        // for the whole recording.
        const GrabState g = guard_->keyboard_grab();
        if (g != GrabState::held_elsewhere) return {event};
        if (!binding_has_key(HotkeyAction::dictate)) return {};
        // Maybe only the host's own grab of the held key: decided when the key goes up.
        hold_unverified_ = true;
        return {event};
    }
    if (std::holds_alternative<host_event::HoldEnd>(event) && hold_unverified_) {
        hold_unverified_ = false;
        // The result is not needed. If keys are still down after the wait, the grab check below
        // decides anyway, and a grab that is still there turns the end into Cancelled.
        wait_keys_up(release_wait);
        if (blocked_now()) return {host_event::Cancelled{}};
        return {event};
    }
    return {event};
}

// ---- the link thread -----------------------------------------------------------------------------

struct HotkeyLink::Shared {
    LinkOptions options;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by `mutex`, which is also the one `wake` waits with; the two counters below are
    // atomic so that they can be read without it.
    bool stop = false;
    std::atomic<int> pid{0};
    std::atomic<int> started{0};
};

namespace {

std::string own_exe(std::string& error) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = ec.message();
        return {};
    }
    return p.string();
}

void read_host(platform::process::Child& child, HotkeyLink::Shared& shared, HotkeyGate& gate) {
    LineReader reader(child.stdout_pipe().get());
    std::string line, error;
    while (reader.next(line)) {
        // Invalid UTF-8 ends the reading, and with it this host, whereas a readable line with a
        // wrong message is logged and skipped below.
        if (!is_valid_utf8(line)) break;
        auto msg = parse_from_host(line, error);
        if (!msg) {
            applog::log_line("hotkey: bad message from the host: " + error);
            continue;
        }
        if (auto* typed = std::get_if<TypedMsg>(&*msg)) {
            if (shared.options.on_typed) shared.options.on_typed(typed->window, typed->kind);
            continue;
        }
        const HostEvent& event = std::get<EventMsg>(*msg).event;
        if (std::holds_alternative<host_event::Captured>(event)) {
            // The host has left capture mode by itself: so does our copy, or the next host would
            // start in capture mode and swallow the next key combination.
            remember_host_state(app_hotkey_state(), CaptureMsg{false});
        }
        // This may block while a hotkey's key is held. Later lines from the host then wait in the
        // pipe, so the order of events is kept.
        auto passed = gate.filter(event);
        if (passed.empty()) applog::log_line("hotkey: ignored while the session is locked or the keyboard is grabbed");
        for (auto& e : passed)
            if (shared.options.forward) shared.options.forward(std::move(e));
    }
}

// Each round starts one host, replays the remembered state to it, serves its output until that
// ends, cleans up and pauses. The guard and the gate are created once and serve all rounds.
void run_link(const std::shared_ptr<HotkeyLink::Shared>& shared) {
    const LinkOptions& opt = shared->options;
    std::unique_ptr<platform::session::SessionGuard> guard;
    if (opt.open_guard) guard = opt.open_guard();
    HotkeyGate gate(guard.get(), app_hotkey_state());
    gate.stopping = [&shared] {
        std::lock_guard lk(shared->mutex);
        return shared->stop;
    };
    unsigned quick_failures = 0;
    for (;;) {
        {
            std::lock_guard lk(shared->mutex);
            if (shared->stop) return;
        }
        const auto start = Clock::now();
        std::shared_ptr<platform::process::Child> child;
        {
            auto& slot = host_input();
            std::lock_guard lk(slot.mutex);
            {
                // Asked again under the slot's mutex. The destructor sets `stop` before it empties
                // the slot, so either this check sees it or the destructor finds the new child
                // there and ends it. Otherwise a host could start after that sweep and the join
                // would wait on its output. The order slot mutex, then shared mutex must be kept.
                std::lock_guard stop_lk(shared->mutex);
                if (shared->stop) return;
            }
            std::string error;
            std::string exe = opt.exe.empty() ? own_exe(error) : opt.exe;
            if (exe.empty()) {
                applog::log_line("hotkey: can't find our exe: " + error);
            } else {
                platform::process::ChildSpec spec;
                spec.program = exe;
                spec.args = opt.args;
                spec.stdin_mode = platform::process::StreamMode::pipe;
                spec.stdout_mode = platform::process::StreamMode::pipe;
                spec.stderr_mode = platform::process::StreamMode::inherit;
                auto spawned = platform::process::spawn_child_in_job(spec);
                if (!spawned) {
                    applog::log_line("hotkey: can't start the hotkey host: " + spawned.error().detail);
                } else {
                    child = std::shared_ptr<platform::process::Child>(std::move(spawned).value());
                    ++shared->started;
                    bool ok = true;
                    for (const auto& m : app_hotkey_state().replay()) {
                        if (!write_to_host(*child, m)) {
                            ok = false;
                            break;
                        }
                    }
                    // Just a host that took the whole replay may receive further messages. One
                    // that failed halfway is ended here but stays in `child`, so the reading and
                    // clean-up below still run for it.
                    if (ok) {
                        end_host(slot.child);
                        slot.child = child;
                        shared->pid = child->pid();
                    } else {
                        child->close_stdin();
                        child->kill();
                    }
                }
            }
        }
        if (child) {
            read_host(*child, *shared, gate);
            child->stdout_pipe().reset();
            {
                auto& slot = host_input();
                std::lock_guard lk(slot.mutex);
                // A failed send may have emptied the slot already, so it is cleared only if it
                // still holds this child.
                if (slot.child == child) end_host(slot.child);
            }
            shared->pid = 0;
            child->close_stdin();
            child->kill();
            child.reset();  // reaps it
            // A hold recording whose release the dead host never reported would run on to its
            // maximum length and be pasted: it is cancelled instead.
            auto& st = app_hotkey_state();
            if (st.hold.load() && st.recording.load() && opt.forward) opt.forward(host_event::Cancelled{});
        }
        applog::log_line("hotkey: the hotkey host stopped; restarting it");
        const auto ran = Clock::now() - start;
        // The time counts from before the start, so a host that could not be started is a short
        // run too. With the defaults, the first five short runs in a row are each followed by 1 s,
        // from the sixth on the pause is 30 s, and one run of 10 s or more resets the count.
        if (ran < opt.short_run) ++quick_failures;
        else quick_failures = 0;
        const auto wait = quick_failures >= 6 ? opt.wait_after_many_stops : opt.wait_after_stop;
        std::unique_lock lk(shared->mutex);
        // The condition is checked before sleeping, so a stop set during the clean-up is noticed
        // at once.
        if (shared->wake.wait_for(lk, wait, [&] { return shared->stop; })) return;
    }
}

}  // namespace

std::unique_ptr<HotkeyLink> HotkeyLink::start(LinkOptions options) {
    std::unique_ptr<HotkeyLink> link(new HotkeyLink);
    link->shared_ = std::make_shared<Shared>();
    link->shared_->options = std::move(options);
    link->thread_ = spawn_named("hotkey-link", [shared = link->shared_] { run_link(shared); });
    return link;
}

HotkeyLink::~HotkeyLink() {
    {
        // The order matters: `stop` first, then the wake-up for a link thread in its pause, then
        // the end of the host, which ends a read blocked on its output. A wait for keys to go up
        // sees `stop` through the gate. After that the join can finish.
        std::lock_guard lk(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    {
        auto& slot = host_input();
        std::lock_guard lk(slot.mutex);
        end_host(slot.child);
    }
    if (thread_.joinable()) thread_.join();
}

int HotkeyLink::host_pid() const { return shared_->pid.load(); }
int HotkeyLink::hosts_started() const { return shared_->started.load(); }

}  // namespace ov::hotkey

// The process's updater and its "update" thread, bound to the configuration, settings and log.
#include "update/system_updates.h"

#include <cstdlib>
#include <thread>

#include "app_config.h"
#include "applog/log.h"
#include "common/events.h"
#include "common/thread_name.h"
#include "dictation/dictation_thread.h"
#include "platform/idle/idle.h"
#include "shell/single_instance.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace ov::update {
namespace {

// Owns the process's one UpdateService and wires it to the rest of the program.
// start_system_updates gathers options and callbacks, builds the service, publishes its pointer
// and then starts a detached thread that runs the schedule. Other threads get the service through
// system_updates, which reads the atomic pointer and never the owning one.
std::unique_ptr<UpdateService> g_service;
std::atomic<UpdateService*> g_published{nullptr};

// Walks the text one character at a time: the lead byte gives the length and the following bytes
// must have the form 10xxxxxx. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 >> 6 is 2, so
// it passes.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // Refuses a byte that can't start a character, and a character cut off by the end of the
        // text, before the loop below would read past it.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

UpdaterOptions configured_options() {
    UpdaterOptions o;
    const auto& cfg = config::updater();
    for (auto e : cfg.endpoints) o.endpoints.emplace_back(e);
    o.pubkey = std::string(cfg.pubkey);
    o.require_signed_version = cfg.require_signed_version;
    o.current_version = std::string(config::identity().version);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failure to find the install is kept as an error in the options and does not stop the
    // start; it is logged further down.
    o.layout = ec ? Result<InstallLayout>(Error(std::string(kNotInstalled), "cannot tell where the program runs from"))
                  : find_install(exe, o.current_version);
    return o;
}

}  // namespace

UpdateService* system_updates() { return g_published.load(); }

void start_system_updates(std::shared_ptr<state::AppState> state, ShellUpdateHooks hooks) {
    UpdateDeps d;
    d.options = configured_options();
    d.override_url = []() -> std::optional<std::string> {
        // Read at each call. A value that is not UTF-8 counts as not set.
        const char* v = std::getenv("ORVANTA_UPDATE_URL");
        if (!v || !valid_utf8(v)) return std::nullopt;
        return std::string(v);
    };
    d.now = boot_time_now;
    d.notify = [] { emit_event("update-changed", "null"); };
    // Loads the settings at each call, so a change takes effect without a restart. The captured
    // shared_ptr keeps the state alive as long as the callback exists.
    d.auto_update = [state] { return state::load_settings(*state).auto_update; };
    d.store_start_hidden = [state](const nlohmann::json& value) {
        try {
            auto db = state->db.lock();
            state::put_setting(*db, "start_hidden_once", value);
        } catch (const std::exception&) {
            // The next start's visibility is all that is lost.
        }
    };
    d.main_window_hidden = [hidden = hooks.main_window_hidden] { return hidden ? hidden() : true; };
    d.timestamp = [] { return state::iso_timestamp_now(); };
    d.log = [](std::string_view line) { applog::log_line(line); };
    d.restart = std::move(hooks.restart);
    // A socket given by the shell wins; the usual one is filled in only when it is empty.
    if (d.restart.instance_socket.empty()) {
        // The new version answers where every start of the program looks for a running one.
        const std::string id(config::identity().identifier);
        if (auto dir = shell::user_runtime_dir(id); !dir.empty())
            d.restart.instance_socket = shell::instance_paths(dir, id).socket;
    }
    // Only logged: the service is still built and published, so system_updates works in a build
    // without updates too.
    if (!d.options.layout) applog::log_line("update: updates are off: " + d.options.layout.error().detail);
    else if (d.options.pubkey.empty()) applog::log_line("update: updates are off: this build has no update key");
    g_service = std::make_unique<UpdateService>(std::move(d));
    // Published only once fully built, so a reader sees either null or a complete service.
    g_published.store(g_service.get());

    std::thread([service = g_service.get()] {
        set_thread_name("update");
        // The idle time comes from a display connection of this thread's own, opened when first needed.
        std::unique_ptr<platform::idle::IdleSource> idle;
        run_update_loop(
            *service,
            [] {
                std::this_thread::sleep_for(kTickInterval);
                return true;
            },
            [&idle]() -> std::optional<std::chrono::milliseconds> {
                // A failed opening leaves `idle` empty and reports no idle time, so the next call
                // tries again. After a success the same source is reused.
                if (!idle) {
                    auto opened = platform::idle::open_idle();
                    if (!opened) return std::nullopt;
                    idle = std::move(*opened);
                }
                return idle->idle_time();
            },
            [] { return dictation::dictation_busy.load(); });
    }).detach();
}

}  // namespace ov::update

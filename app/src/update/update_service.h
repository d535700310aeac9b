#pragma once
// The updater's process-wide record and its operations: the check (with the automatic download),
// the install with its restart, the `update_install` body and one tick of the "update" thread.
//
// Everything the service needs from the program comes in `UpdateDeps`, so tests drive it with
// their own clock, feed, settings and restart. The status lock is held only for a few field
// reads or writes, never across the network, the database, the log or an event.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "update/status.h"
#include "update/updater.h"

namespace ov::update {

// How long a new version has to come up (answer on the single-instance socket) before it counts
// as failed and the previous version is started again.
inline constexpr std::chrono::milliseconds kStartBound{60000};

// The new program's start: what the application stops and releases first, how the program is
// started and seen to come up, and how this process ends.
struct RestartHooks {
    std::function<void()> stop_children;     // the worker, the hook host, the dictation thread
    std::function<void()> release_instance;  // the single-instance lock and socket
    // Starts the program detached and answers its process id; none: spawn_detached.
    std::function<Result<pid_t>(const std::filesystem::path&, const std::vector<std::string>&)> start_program;
    std::filesystem::path instance_socket;  // where a started program answers; empty: none known
    std::chrono::milliseconds start_bound = kStartBound;
    std::function<void(int code)> exit;  // ends the process (tests record it and return)
};

struct UpdateDeps {
    UpdaterOptions options;
    // ORVANTA_UPDATE_URL as read; none when unset or not valid text.
    std::function<std::optional<std::string>()> override_url;
    // A monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
    std::function<std::chrono::nanoseconds()> now;
    std::function<void()> notify;                                   // send "update-changed"
    std::function<bool()> auto_update;                              // the setting autoUpdate
    std::function<void(const nlohmann::json&)> store_start_hidden;  // put "start_hidden_once"
    std::function<bool()> main_window_hidden;
    std::function<std::string()> timestamp;  // the current time as an ISO-8601 UTC text
    std::function<void(std::string_view)> log;
    RestartHooks restart;
    std::function<void(InstallStage)> on_install_stage;  // tests only
};

inline constexpr std::chrono::seconds kFirstCheckDelay{90};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::seconds kTickInterval{30};
inline constexpr std::chrono::milliseconds kInstallIdle{300000};

// The command's errors.
inline constexpr std::string_view kNoUpdate = "no_update";
inline constexpr std::string_view kUpdateFailed = "update_failed";

class UpdateService {
public:
    explicit UpdateService(UpdateDeps deps);
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Any thread, never waits for a check. Creates the record on first use (next check 90 s on).
    UpdateStatus snapshot();
    // When the update thread checks next (the injected clock's time).
    std::chrono::nanoseconds next_check();

    // The calling thread, blocking. One check, and the download when download_now or autoUpdate.
    // A second caller waits for a running one, then checks on its own unless that one ended
    // "ready". Whatever happens inside, the check lock is released and later checks run.
    void check_for_update(bool download_now);

    // The calling thread. Installs the downloaded update and restarts into it; returns only when
    // it failed ("no_update", "update_failed") or when the exit hook returns (tests). A new
    // version that does not come up within the start bound is a failed restart: `current` goes
    // back, the previous version is started and the reason is logged and recorded, so that
    // version is not installed again on its own.
    Result<void> install_update();

    // The update_install command's body: a check that downloads unless "ready", then the install.
    Result<void> update_install();

    // One pass of the "update" thread after its wait: the due check, then the install rule
    // (autoUpdate on, "ready", no dictation, the user idle for at least 5 minutes). `idle` answers
    // how long the user has been idle (none: unknown); `busy` whether a dictation runs.
    void tick(const std::function<std::optional<std::chrono::milliseconds>()>& idle, const std::function<bool()>& busy);

private:
    struct Record {
        UpdateStatus status;
        std::optional<UpdateHandle> pending;
        Package package;
        std::chrono::nanoseconds next_check{};
    };
    Record& record();  // the status lock is held
    void set(const std::function<void(Record&)>& change, bool announce = true);
    void fail_check(const std::string& text);
    void check_locked(bool download_now);
    void log(std::string_view line) const {
        if (deps_.log) deps_.log(line);
    }
    void notify() const {
        if (deps_.notify) deps_.notify();
    }

    UpdateDeps deps_;
    std::mutex status_mutex_;
    std::optional<Record> record_;
    std::mutex check_mutex_;
};

// The body of the "update" thread: `wait` sleeps one tick period and answers false to stop (the
// program's wait never does); then one tick.
void run_update_loop(UpdateService& service, const std::function<bool()>& wait,
                     const std::function<std::optional<std::chrono::milliseconds>()>& idle,
                     const std::function<bool()>& busy);

// A read of the boot-time clock (counts suspend). Any thread.
std::chrono::nanoseconds boot_time_now();

}  // namespace ov::update

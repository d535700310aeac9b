// The updater's record, the check with its download, the install with its restart, the tick.
#include "update/update_service.h"

#include <time.h>

#include <algorithm>
#include <exception>

#include "update/restart.h"
#include "update/start_hidden.h"

namespace ov::update {
namespace fs = std::filesystem;

// Keeps one record of the updater's state behind a status lock and drives it from check to
// restart. A check asks the feed, stores the handle it found and, when asked or allowed, downloads
// the package and publishes "ready". The install takes that package out of the record, unpacks it,
// starts the new program and goes back to the previous version if it does not come up. A second
// lock lets one check run at a time and is taken before the status lock. The tick decides from the
// clock, the setting and the user's idle time when either step runs.
std::chrono::nanoseconds boot_time_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// These two hooks are called without a test, so they need a default; hooks such as log and notify
// are tested at each call.
UpdateService::UpdateService(UpdateDeps deps) : deps_(std::move(deps)) {
    if (!deps_.now) deps_.now = boot_time_now;
    if (!deps_.timestamp) deps_.timestamp = [] { return std::string(); };
}

// The first delay runs from the first use, not from construction: a first read at clock 1000 s
// sets the next check to 1090 s.
UpdateService::Record& UpdateService::record() {
    if (!record_) {
        record_ = Record{};  // not emplace(): clang 14 cannot see the defaults of a nested struct there
        record_->next_check = deps_.now() + kFirstCheckDelay;
    }
    return *record_;
}

// `change` runs under the status lock, which is not recursive, so it must not call snapshot() or
// set(). The notice goes out after the lock is released, so its receiver may call snapshot().
void UpdateService::set(const std::function<void(Record&)>& change, bool announce) {
    {
        std::lock_guard lock(status_mutex_);
        change(record());
    }
    if (announce) notify();
}

UpdateStatus UpdateService::snapshot() {
    std::lock_guard lock(status_mutex_);
    return record().status;
}

std::chrono::nanoseconds UpdateService::next_check() {
    std::lock_guard lock(status_mutex_);
    return record().next_check;
}

void UpdateService::fail_check(const std::string& text) {
    const std::string at = deps_.timestamp();
    log("update: couldn't check: " + text);
    set([&](Record& r) {
        r.status.version.reset();
        r.status.checked_at = at;
        r.status.progress.reset();
        r.status.state = UpdateState::failed;
    });
}

namespace {

// ORVANTA_UPDATE_URL: none keeps the configured feed; an error text when it is not an address.
Result<std::optional<std::string>> override_endpoint(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::optional<std::string>{};
    const std::string& v = *value;
    std::size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (v.empty() || !alpha(v[0])) return Error("ORVANTA_UPDATE_URL", "relative URL without a base");
    // Scans the scheme: "https:" stops at i = 5 on the colon and passes, while "host/path" stops
    // at 4 on the slash and is refused as relative.
    while (i < v.size() && (alpha(v[i]) || (v[i] >= '0' && v[i] <= '9') || v[i] == '+' || v[i] == '-' || v[i] == '.'))
        ++i;
    if (i >= v.size() || v[i] != ':') return Error("ORVANTA_UPDATE_URL", "relative URL without a base");
    // Read as unsigned, so bytes from 0x80 up are not negative and do not count as control
    // characters.
    for (unsigned char c : v)
        if (c <= ' ' || c == 0x7f) return Error("ORVANTA_UPDATE_URL", "invalid character in the address");
    if (v.compare(0, i + 3, "https://") == 0 && !is_https_address(v)) return Error("ORVANTA_UPDATE_URL", "empty host");
    return std::optional<std::string>{v};
}

}  // namespace

void UpdateService::check_for_update(bool download_now) {
    // A std::mutex is released by its guard on every path out, an exception included, so a check
    // that breaks cannot switch updates off for the rest of the process.
    std::lock_guard check(check_mutex_);
    // An exception becomes the "failed" state instead of leaving through the update thread.
    // fail_check takes only the status lock, so calling it with the check lock held does not
    // deadlock.
    try {
        check_locked(download_now);
    } catch (const std::exception& e) {
        fail_check(std::string("failed: ") + e.what());
    } catch (...) {
        fail_check("failed");
    }
}

void UpdateService::check_locked(bool download_now) {
    const auto state = snapshot().state;
    // A waiting package must survive, so this comes before the clean-up below. The due time is not
    // moved either: while "ready" lasts, an overdue tick comes here again and leaves at once.
    if (state == UpdateState::installing || state == UpdateState::ready) return;
    {
        std::lock_guard lock(status_mutex_);
        // Moved on before any network work, so a check that fails is not repeated at the next tick
        // but 21600 s (6 hours) later.
        record().next_check = deps_.now() + kCheckInterval;
    }
    // Nothing of an earlier attempt is in use now (no package waits): what it left goes.
    if (deps_.options.layout) clear_leftovers(*deps_.options.layout, deps_.options.current_version);
    set([](Record& r) { r.status.state = UpdateState::checking; });

    auto endpoint = override_endpoint(deps_.override_url ? deps_.override_url() : std::nullopt);
    if (!endpoint) return fail_check(endpoint.error().code + ": " + endpoint.error().detail);
    auto updater = Updater::build(deps_.options, *endpoint);
    if (!updater) return fail_check(updater.error().text());
    auto found = updater->check();
    if (!found) return fail_check(found.error().text());
    // Two layers: `found` is the error or the answer, `*found` is empty when the feed has nothing
    // newer.
    if (!*found) {
        const std::string at = deps_.timestamp();
        set([&](Record& r) {
            r.status.version.reset();
            r.status.checked_at = at;
            r.status.progress.reset();
            r.status.state = UpdateState::up_to_date;
        });
        return;
    }
    const UpdateHandle handle = **found;
    const std::string v = handle.release.version;
    const std::string at = deps_.timestamp();
    log("update: version " + v + " is available");
    {
        // Stored before "available" is announced, so whoever reacts to that state finds the handle
        // in place.
        std::lock_guard lock(status_mutex_);
        record().pending = handle;
    }
    set([&](Record& r) {
        r.status.version = v;
        r.status.checked_at = at;
        r.status.progress.reset();
        r.status.state = UpdateState::available;
    });
    if (!download_now && !(deps_.auto_update && deps_.auto_update())) return;
    // Only the automatic path stops here, with the state left at "available"; download_now goes
    // past both this and the setting.
    if (!download_now && deps_.options.layout && failed_start_version(*deps_.options.layout) == v) {
        log("update: version " + v + " did not come up when it was installed; it is installed only when asked");
        return;
    }

    set([](Record& r) {
        r.status.state = UpdateState::downloading;
        r.status.progress = 0.0f;
    });
    std::uint64_t received = 0;
    auto last_report = deps_.now();
    auto package = updater->download(handle, [&](std::uint64_t chunk, std::uint64_t total) {
        received += chunk;
        const auto now = deps_.now();
        // Limits the notices: with chunks every 100 ms, the one at 300 ms is the first past 250
        // and is reported. A total of 0 would divide by zero.
        if (total != 0 && now - last_report > std::chrono::milliseconds(250)) {
            last_report = now;
            const float progress = std::min(static_cast<float>(received) / static_cast<float>(total), 1.0f);
            set([&](Record& r) { r.status.progress = progress; });
        }
    });
    if (!package) {
        log("update: download failed: " + package.error().text());
        set([](Record& r) {
            // Unlike fail_check, this keeps the version and the check time, since the feed did
            // answer and only the download failed.
            r.status.state = UpdateState::failed;
            r.status.progress.reset();
        });
        return;
    }
    log("update: version " + v + " downloaded");
    {
        // The package goes in before the state says "ready"; in the other order, an install
        // started by that state could find none.
        std::lock_guard lock(status_mutex_);
        record().package = *package;
    }
    set([](Record& r) {
        r.status.state = UpdateState::ready;
        r.status.progress.reset();
    });
}

Result<void> UpdateService::install_update() {
    std::optional<UpdateHandle> pending;
    Package package;
    {
        std::lock_guard lock(status_mutex_);
        // The package is taken out under one lock, so of two callers only one gets it and the
        // other answers "no_update".
        pending = record().pending;
        package = std::move(record().package);
        record().package.reset();
    }
    if (!pending || !package) return Error(std::string(kNoUpdate));
    const std::string v = pending->release.version;
    // Without the hook the window counts as hidden, and the new program gets "--background".
    const bool hidden = deps_.main_window_hidden ? deps_.main_window_hidden() : true;
    // Honoured only by the version being installed: a restart that brings the old one back shows it.
    if (deps_.store_start_hidden) deps_.store_start_hidden(start_hidden_request(v, hidden));
    log("update: installing version " + v);
    set([](Record& r) { r.status.state = UpdateState::installing; });

    // For failures before anything is stopped: this process keeps running. The package was taken
    // out of the record, so another install needs a new download.
    auto failed = [&](const std::string& text) -> Result<void> {
        log("update: install failed: " + text);
        if (deps_.store_start_hidden) deps_.store_start_hidden(false);
        set([](Record& r) { r.status.state = UpdateState::failed; });
        return Error(std::string(kUpdateFailed));
    };
    Result<fs::path> program = Error("failed");
    try {
        // No address override is passed: the install uses the key and the layout, not the feed.
        auto updater = Updater::build(deps_.options);
        if (!updater) return failed(updater.error().text());
        program = updater->install(*pending, package, deps_.on_install_stage);
        if (!program) return failed(program.error().text());
    } catch (const std::exception& e) {
        return failed(std::string("failed: ") + e.what());
    }
    package.reset();  // the downloaded file is not needed any more

    const RestartHooks& hooks = deps_.restart;
    // The instance lock and socket must be free before the start, because the new program is
    // expected to answer there. After this point failures no longer go through failed().
    if (hooks.stop_children) hooks.stop_children();
    if (hooks.release_instance) hooks.release_instance();
    std::vector<std::string> args;
    if (hidden) args.push_back("--background");
    auto start = hooks.start_program ? hooks.start_program : [](const fs::path& p, const std::vector<std::string>& a) {
        return spawn_detached(p, a);
    };
    // Serves the new version and the way back alike, each with its own start bound, so with the
    // default 60 s the two waits can add up to about two minutes.
    auto start_and_wait = [&](const fs::path& p) -> Result<void> {
        auto pid = start(p, args);
        if (!pid) return pid.error();
        return wait_until_up(*pid, hooks.instance_socket, hooks.start_bound);
    };
    // build() has refused a missing layout by now, so there is a value to read.
    const InstallLayout layout = *deps_.options.layout;
    const std::string& previous = deps_.options.current_version;
    int code = 0;
    if (auto up = start_and_wait(*program); up) {
        forget_failed_start(layout);
    } else {
        // Back to the version that ran, so the user is left with a program that runs.
        const std::string why =
            up.error().code == kExited || up.error().code == kNoAnswer ? up.error().detail : up.error().text();
        log("update: version " + v + " did not come up: " + why);
        // Written before the previous version starts, so its automatic checks can already find the
        // mark and pass over this version.
        record_failed_start(layout, v, why);
        // A failed switch is only logged; the start below names the previous version itself and is
        // tried all the same.
        if (auto back = switch_current(layout, previous); !back)
            log("update: couldn't switch back to version " + previous + ": " + back.error().text());
        if (auto again = start_and_wait(layout.program(previous)); again) {
            log("update: version " + previous + " is running again");
        } else {
            log("update: version " + previous + " did not come up either: " + again.error().text());
            // The exit code is 1 only when neither version came up; a successful return to the
            // previous one still ends with 0.
            code = 1;
        }
    }
    if (hooks.exit) hooks.exit(code);
    return {};
}

Result<void> UpdateService::update_install() {
    // The check's outcome is not looked at: if it left no package, install_update answers
    // "no_update".
    if (snapshot().state != UpdateState::ready) check_for_update(true);
    return install_update();
}

void UpdateService::tick(const std::function<std::optional<std::chrono::milliseconds>()>& idle,
                         const std::function<bool()>& busy) {
    // The check runs even with autoUpdate off, but then does not download. The state is read again
    // afterwards, so a package fetched in this pass can be installed in it.
    if (deps_.now() >= next_check()) check_for_update(false);
    if (!(deps_.auto_update && deps_.auto_update())) return;
    if (snapshot().state != UpdateState::ready) return;
    if (busy && busy()) return;
    auto idle_for = idle ? idle() : std::nullopt;
    // An unknown idle time counts as not idle; 299999 ms still waits, 300000 ms installs.
    if (!idle_for || *idle_for < kInstallIdle) return;
    (void)install_update();  // a failure has been logged and shown as "failed"
}

void run_update_loop(UpdateService& service, const std::function<bool()>& wait,
                     const std::function<std::optional<std::chrono::milliseconds>()>& idle,
                     const std::function<bool()>& busy) {
    while (wait()) service.tick(idle, busy);
}

}  // namespace ov::update

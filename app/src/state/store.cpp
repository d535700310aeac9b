/*
 * Finds the data folder, opens the database and the log in it, and packs the results into an
 * AppStore that make_app_state moves into the shared AppState. A failure to find the folder or
 * open the database comes back as text, not as an exception.
 */
#include "state/store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "app_config.h"
#include "applog/log.h"
#include "platform/texts/texts.h"
#include "state/app_state.h"
#include "state/migrations.h"
#include "state/settings.h"

namespace ov::state {

std::optional<std::filesystem::path> data_folder() {
    // XDG: a relative XDG_DATA_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "Orvanta";
    // HOME must be absolute too. An empty value fails the test, as its first character is the
    // terminating NUL.
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local" / "share" / "Orvanta";
    return std::nullopt;
}

void create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // An existing folder is not an error, and the chmod applies to it as well: one with mode 0755
    // ends at 0700. Newly made parents keep what the umask gives.
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

std::variant<AppStore, std::string> open_app_store(const StoreOptions& options) {
    const auto dir = options.data_dir ? options.data_dir : data_folder();
    if (!dir) return std::string("the data folder cannot be found (neither XDG_DATA_HOME nor HOME is set)");
    create_private_dir(*dir);

    AppStore store;
    store.data_dir = *dir;
    try {
        store.db = open_app_database(*dir / kDatabaseFileName);
    } catch (const std::exception& e) {
        return "database: " + std::string(e.what());
    }
    store.logs_dir = *dir / "logs";
    store.models_dir = *dir / "models";
    store.whisper_log = store.logs_dir / "whisper.log";
    applog::prune_old_logs(store.logs_dir);  // also creates the folder
    applog::init_app_log(store.logs_dir);
    return store;
}

bool take_start_hidden_once(Database& db) {
    // Only the JSON boolean counts; a missing row reads as null and gives false.
    if (get_setting(db, "start_hidden_once") != json(true)) return false;
    try {
        put_setting(db, "start_hidden_once", false);
    } catch (const DbError&) {
        // The next start would start hidden again; nothing worse.
    }
    return true;
}

std::string start_line(bool started_hidden) {
    std::string line = "Orvanta " + std::string(config::identity().version) + " started";
    if (started_hidden) line += platform::texts::platform_text(platform::texts::PlatformText::started_at_sign_in);
    return line;
}

void log_start_line(bool started_hidden) { applog::log_line(start_line(started_hidden)); }

// logs_dir is not passed on; whisper_log already holds its full path.
std::shared_ptr<AppState> make_app_state(AppStore store, std::filesystem::path helpers_dir) {
    return std::make_shared<AppState>(std::move(store.db), std::move(store.data_dir), std::move(store.models_dir),
                                      std::move(helpers_dir), std::move(store.whisper_log));
}

}  // namespace ov::state

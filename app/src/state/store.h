#pragma once
// The application's folders and the start-up steps that set up its store and log.
//
// Folders (XDG): the roaming and the local data folder are both $XDG_DATA_HOME/Orvanta
// (default ~/.local/share/Orvanta), created mode 0700; the database lives in it, the day logs in
// "logs" and the speech models in "models" under it. Database and log files are mode 0600.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "state/db.h"

namespace ov::state {

struct AppState;

// $XDG_DATA_HOME/Orvanta, or ~/.local/share/Orvanta; none when neither XDG_DATA_HOME (absolute)
// nor HOME is usable.
std::optional<std::filesystem::path> data_folder();

// Creates `dir` with its missing parents; the last component gets mode 0700. Failures ignored.
void create_private_dir(const std::filesystem::path& dir);

struct AppStore {
    Database db;                        // opened and migrated
    std::filesystem::path data_dir;     // where orvanta.db lives
    std::filesystem::path logs_dir;     // data_dir / "logs"
    std::filesystem::path models_dir;   // data_dir / "models" (not created)
    std::filesystem::path whisper_log;  // logs_dir / "whisper.log"
};

struct StoreOptions {
    std::optional<std::filesystem::path> data_dir;  // none: data_folder()
};

// The store's steps of the start-up sequence, in order:
//   1. the data folder (created, 0700; an unresolvable folder fails)
//   2. "orvanta.db" opened and migrated; a failure gives "database: " + the reason, before the
//      log is touched, and leaves the file as it was
//   3. the logs folder: day files older than a week deleted; the log gets its folder
// Returns the store or the error text. The caller then handles the one-shot start-hidden setting
// (take_start_hidden_once) and writes the start line (log_start_line).
std::variant<AppStore, std::string> open_app_store(const StoreOptions& options = {});

// Reads "start_hidden_once"; when it is JSON true stores false in its place (a failed store is
// ignored) and returns true.
bool take_start_hidden_once(Database& db);

// "Orvanta <version> started" (the configured version), plus " by Windows at sign-in" (its
// platform text) when started hidden.
std::string start_line(bool started_hidden);
void log_start_line(bool started_hidden);

// Builds the shared state from an opened store and the helpers folder.
std::shared_ptr<AppState> make_app_state(AppStore store, std::filesystem::path helpers_dir);

}  // namespace ov::state

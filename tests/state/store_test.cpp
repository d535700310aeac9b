/*
 * Exercises how the program's local state comes up: where the data folder lies, what opening the
 * store creates, tightens and deletes on disk, and how a database failure comes back as text in
 * place of a store. Further tests cover the start line, sign-in start, the built-in styles and
 * style rows, using in-memory databases where they need one. Some tests touch process-wide state
 * (environment variables, the log, the installed sign-in backend), so a new test must not assume
 * that these are as the process found them.
 */
#include "state/store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app_config.h"
#include "applog/log.h"
#include "common/temp_dir.h"
#include "state/app_state.h"
#include "state/migrations.h"
#include "state/settings.h"
#include "state/sign_in_start.h"
#include "state/styles_builtin.h"

namespace ov::state {
namespace {

using test::TempDir;

// HOME and XDG_DATA_HOME stay unset when this test ends; the store tests below pass data_dir
// themselves and so do not depend on them.
TEST(DataFolder, FollowsXdgDataHomeElseHome) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DATA_HOME", "/data/xdg", 1);
    EXPECT_EQ(data_folder(), std::filesystem::path("/data/xdg/Orvanta"));
    // A relative XDG_DATA_HOME counts as unset, so this gives the same folder as the unsetenv case
    // below.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(data_folder(), std::filesystem::path("/home/someone/.local/share/Orvanta"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(data_folder(), std::filesystem::path("/home/someone/.local/share/Orvanta"));
    unsetenv("HOME");
    EXPECT_EQ(data_folder(), std::nullopt);
}

// One process-wide log: the store test that sets it up runs everything that needs it.
TEST(AppStore, SetsUpFoldersDatabaseAndLogPrivately) {
    TempDir dir;
    const auto data = dir / "share" / "Orvanta";
    // Made beforehand with the process's default mode, so the 0700 checks below cover folders that
    // already exist, not just new ones.
    std::filesystem::create_directories(data / "logs");
    // The file is written just now, so its name alone marks it as old. whisper.log carries no date
    // and has to survive the same opening.
    test::write_file(data / "logs" / "orvanta-2000-01-01.log", "old");
    test::write_file(data / "logs" / "whisper.log", "kept");

    auto result = open_app_store({.data_dir = data});
    ASSERT_TRUE(std::holds_alternative<AppStore>(result)) << std::get<std::string>(result);
    AppStore& store = std::get<AppStore>(result);
    EXPECT_EQ(test::file_mode(data), 0700u);
    EXPECT_EQ(test::file_mode(data / "logs"), 0700u);
    EXPECT_EQ(test::file_mode(data / "orvanta.db"), 0600u);
    EXPECT_EQ(test::file_mode(data / "orvanta.db-wal"), 0600u);  // the journal follows the file
    // A new database ends at the newest schema, the same 5 that the message for a too-new database
    // names further down.
    EXPECT_EQ(store.db.query_int("PRAGMA user_version"), 5);
    EXPECT_FALSE(std::filesystem::exists(data / "logs" / "orvanta-2000-01-01.log"));
    EXPECT_TRUE(std::filesystem::exists(data / "logs" / "whisper.log"));
    EXPECT_EQ(store.whisper_log, data / "logs" / "whisper.log");
    EXPECT_EQ(store.models_dir, data / "models");
    EXPECT_EQ(applog::app_log_dir(), data / "logs");

    // The one-shot start-hidden request is taken once.
    put_setting(store.db, "start_hidden_once", true);
    // Taking the request returns the stored value and writes false in its place, so the second
    // take finds nothing to do.
    EXPECT_TRUE(take_start_hidden_once(store.db));
    EXPECT_EQ(get_setting(store.db, "start_hidden_once"), false);
    EXPECT_FALSE(take_start_hidden_once(store.db));

    log_start_line(false);
    const std::string log = test::read_file(data / "logs" / applog::log_file_name(std::chrono::system_clock::now()));
    EXPECT_NE(log.find("  Orvanta " + std::string(ov::config::identity().version) + " started\n"), std::string::npos)
        << log;
    EXPECT_EQ(test::file_mode(data / "logs" / applog::log_file_name(std::chrono::system_clock::now())), 0600u);

    // The shared state closes the connection first when it goes.
    auto state = make_app_state(std::move(store), dir / "helpers");
    // No style was stored, so this is the default. Reading it through the state also shows that
    // the connection still works after the store was moved from.
    EXPECT_EQ(load_settings(*state).style, "clean");
    EXPECT_EQ(state->helpers_dir, dir / "helpers");
}

TEST(AppStore, DatabaseFailuresStopWithTheirMessageAndLeaveTheFile) {
    TempDir dir;
    {
        // The inner scope closes this connection before the file is read below, so the bytes
        // compared are those of a closed database. Version 6 is one past the newest known schema.
        Database db = Database::open(dir / "orvanta.db");
        db.exec("PRAGMA user_version = 6");
    }
    const std::string before = test::read_file(dir / "orvanta.db");
    auto result = open_app_store({.data_dir = dir.path()});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result),
              "database: the database is from a newer version of Orvanta (schema 6, this version knows 5)");
    // Byte equality shows that the refusal comes before anything is written to the newer file.
    EXPECT_EQ(test::read_file(dir / "orvanta.db"), before);

    // A database that cannot be read at all.
    TempDir other;
    // A folder in the database's place makes the open fail whatever rights the test runs with,
    // which a file without read permission would not do for root.
    std::filesystem::create_directory(other / "orvanta.db");
    result = open_app_store({.data_dir = other.path()});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result).rfind("database: ", 0), 0u) << std::get<std::string>(result);
}

TEST(StartLine, NamesTheSignInStart) {
    const std::string started = "Orvanta " + std::string(config::identity().version) + " started";
    EXPECT_EQ(start_line(false), started);
    // With sign-in start the line only has to begin with the plain one and a space; the wording
    // after it is left open.
    EXPECT_EQ(start_line(true).rfind(started + " ", 0), 0u);
}

TEST(SignInStart, ReadsAsOffUntilABackendIsInstalled) {
    EXPECT_FALSE(start_with_windows_enabled());
    // The returned optional holds an error text, so a value here means that the setting failed,
    // and nullopt further down means that it worked.
    EXPECT_TRUE(set_start_with_windows(true).has_value());
    struct Fake : SignInStart {
        bool on = false;
        bool enabled() override { return on; }
        std::optional<std::string> set(bool v) override {
            on = v;
            return std::nullopt;
        }
    };
    install_sign_in_start(std::make_shared<Fake>());
    EXPECT_EQ(set_start_with_windows(true), std::nullopt);
    EXPECT_TRUE(start_with_windows_enabled());
    EXPECT_TRUE(current_settings_environment().start_with_windows);
    // The backend is process-wide; removing it keeps the fake from answering in later tests.
    install_sign_in_start(nullptr);
    EXPECT_FALSE(start_with_windows_enabled());
}

#ifdef OV_DEBUG_LOCKS
// load_settings() takes the database lock itself, so a caller that already holds it would lock
// twice on one thread. Debug locks turn that into an abort with a message.
TEST(AppStateDeathTest, LoadingSettingsWhileHoldingTheDatabaseLockAborts) {
    // The threadsafe style runs the test binary anew for the child instead of carrying on from a
    // bare fork, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AppState state(Database::open_memory(), "/d", "/m", "/h", "/w");
            auto db = state.db.lock();
            load_settings(state);
        },
        "lock taken again");
}
#endif

TEST(BuiltinStyles, ExactIdsAndTheirTexts) {
    const auto styles = builtin_styles();
    ASSERT_EQ(styles.size(), 5u);
    const char* ids[] = {"verbatim", "clean", "email", "chat", "bullets"};
    // Sizes are in bytes. They catch an accidental edit of a text that changes its length; an edit
    // of equal length passes.
    const std::size_t prompt_lengths[] = {0, 277, 272, 213, 229};
    const std::size_t example_lengths[] = {0, 97, 98, 97, 93};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(styles[i].id, ids[i]);
        EXPECT_EQ(styles[i].prompt.size(), prompt_lengths[i]) << ids[i];
        EXPECT_EQ(styles[i].example.size(), example_lengths[i]) << ids[i];
        // Comparing addresses means that both functions must hand out the same stored objects, not
        // copies.
        EXPECT_EQ(builtin_style(ids[i]), &styles[i]);
    }
    // Ids match exactly: no case folding and no trimming.
    EXPECT_EQ(builtin_style("Clean"), nullptr);
    EXPECT_EQ(builtin_style(" clean"), nullptr);
    EXPECT_EQ(builtin_style(""), nullptr);
}

TEST(StyleRow, ReadsTheRowAndTreatsEveryFailureAsNoRow) {
    Database db = Database::open_memory();
    for (const auto& b : migration_batches()) db.exec(b);
    // X'00' is a blob, which SQLite stores as it is whatever the column's declared type, so the
    // 'bad' row exists but its prompt is not text.
    db.exec(
        "INSERT INTO styles (id, name, prompt, built_in, created_at) VALUES "
        "('email', NULL, 'Mine.', 1, 't'), ('c1', 'Short', 'Be brief.', 0, 't'),"
        "('bad', 'x', X'00', 0, 't')");
    auto row = load_style_row(db, "email");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, std::nullopt);
    EXPECT_EQ(row->prompt, "Mine.");
    EXPECT_TRUE(row->built_in);
    row = load_style_row(db, "c1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "Short");
    EXPECT_FALSE(row->built_in);
    EXPECT_FALSE(load_style_row(db, "missing"));
    EXPECT_FALSE(load_style_row(db, "bad"));  // prompt of the wrong type
    // Without the table the query itself fails, and that too must read as no row.
    db.exec("DROP TABLE styles");
    EXPECT_FALSE(load_style_row(db, "email"));
}

}  // namespace
}  // namespace ov::state

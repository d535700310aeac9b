#include "state/migrations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace ov::state {

namespace {
constexpr std::array<std::string_view, 5> kMigrations = {
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",

    "CREATE TABLE transcripts (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, raw_text TEXT NOT NULL, "
    "final_text TEXT NOT NULL, style_id TEXT, app_exe TEXT, app_name TEXT, language TEXT NOT NULL, "
    "model TEXT NOT NULL, compute TEXT NOT NULL, duration_ms INTEGER NOT NULL, "
    "timings TEXT NOT NULL DEFAULT '{}', insert_result TEXT NOT NULL);\n"
    "CREATE INDEX transcripts_created_at ON transcripts (created_at)",

    "CREATE TABLE styles (id TEXT PRIMARY KEY, name TEXT, prompt TEXT NOT NULL, "
    "built_in INTEGER NOT NULL DEFAULT 0, sort INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)",

    "CREATE TABLE dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL, replacement TEXT, "
    "created_at TEXT NOT NULL)",

    "CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL, "
    "created_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE usage_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "at TEXT NOT NULL, props TEXT NOT NULL DEFAULT '{}', sent_at TEXT)",
};

// The file is created private before SQLite opens it; SQLite gives its -wal and -shm files the
// same mode.
void create_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void backup(Database& db, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::remove(target, ec);  // VACUUM INTO refuses an existing file
    Statement st = db.prepare("VACUUM INTO ?1");
    st.bind(1, target.string());
    st.run();
    ::chmod(target.c_str(), 0600);
}
}  // namespace

std::span<const std::string_view> migration_batches() { return kMigrations; }

std::string newer_database_message(std::int64_t version, std::int64_t known) {
    return "the database is from a newer version of Orvanta (schema " + std::to_string(version) +
           ", this version knows " + std::to_string(known) + ")";
}

void migrate_database(Database& db, const std::filesystem::path& backup_file,
                      std::span<const std::string_view> batches) {
    const auto latest = static_cast<std::int64_t>(batches.size());
    const std::int64_t version = db.query_int("PRAGMA user_version");
    if (version < 0 || version > latest) {
        throw SchemaVersionError(newer_database_message(version, latest));
    }
    if (version == latest) return;
    if (version > 0) backup(db, backup_file);
    for (std::int64_t i = version + 1; i <= latest; ++i) {
        Transaction tx(db, "BEGIN DEFERRED");
        db.exec(batches[static_cast<std::size_t>(i - 1)]);
        // user_version cannot be a bound parameter.
        db.exec("PRAGMA user_version = " + std::to_string(i));
        tx.commit();
    }
}

Database open_app_database(const std::filesystem::path& file, std::span<const std::string_view> batches) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) create_private_file(file);
    Database db = Database::open(file);  // read-write, create, URI, no mutex, extended codes
    // Before the first read: another connection writing for a moment is waited for, not a failure.
    db.set_busy_timeout(5000);
    // The version is read before anything that may write (journal_mode changes the header of a
    // file not yet in WAL mode), so a database this program cannot open stays as it was.
    const std::int64_t version = db.query_int("PRAGMA user_version");
    const auto latest = static_cast<std::int64_t>(batches.size());
    if (version < 0 || version > latest) throw SchemaVersionError(newer_database_message(version, latest));
    // journal_mode answers with a row, so it is stepped rather than exec'd.
    db.prepare("PRAGMA journal_mode = WAL").run();
    db.exec("PRAGMA foreign_keys = ON");
    db.exec("PRAGMA secure_delete = ON");
    std::filesystem::path backup_file = file;
    backup_file += kBackupSuffix;
    migrate_database(db, backup_file, batches);
    return db;
}

Database open_app_database(const std::filesystem::path& file) { return open_app_database(file, migration_batches()); }

}  // namespace ov::state

#pragma once
// The application database: the file, its schema versions and the upgrade path.
//
// open_app_database opens "orvanta.db", configures the connection (WAL, foreign keys, 5 s busy
// time-out, secure delete), reads the schema version and brings it to kSchemaVersion:
//   0        run every migration, no backup
//   1 .. 4   copy the file to "orvanta.db.before-upgrade" (VACUUM INTO), then migrate
//   current  nothing
//   other    refused with newer_database_message(v); nothing is written
// Each migration is its own transaction, so a failure leaves the earlier ones committed.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "state/db.h"

namespace ov::state {

inline constexpr int kSchemaVersion = 5;
inline constexpr std::string_view kDatabaseFileName = "orvanta.db";
inline constexpr std::string_view kBackupSuffix = ".before-upgrade";

// Migration i (1-based) brings the schema from i - 1 to i.
std::span<const std::string_view> migration_batches();

// "the database is from a newer version of Orvanta (schema 6, this version knows 5)"
std::string newer_database_message(std::int64_t version, std::int64_t known = kSchemaVersion);

// Thrown for a version this program cannot open (above the current one, or negative).
class SchemaVersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens `file` and migrates it. Throws DbError (SQLite's failures) or SchemaVersionError; the
// connection is closed on every failure. `batches` replaces the migration table (tests).
Database open_app_database(const std::filesystem::path& file);
Database open_app_database(const std::filesystem::path& file, std::span<const std::string_view> batches);

// Brings an open connection up to batches.size(), backing it up to `backup` first when its version
// lies between 1 and batches.size() - 1.
void migrate_database(Database& db, const std::filesystem::path& backup, std::span<const std::string_view> batches);

}  // namespace ov::state

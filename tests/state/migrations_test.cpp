/*
 * Tests opening the application's database and the thin SQLite layer beneath it. open_app_database
 * reads the schema version, refuses versions it does not know, copies an older database to a
 * backup, and then applies the remaining migrations one by one, each committed together with its
 * version number. Most tests build a file in a known state, open it, and inspect the file or its
 * backup through a separate connection. The last tests cover binding, error codes and transactions
 * on an in-memory database.
 */
#include "state/migrations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/temp_dir.h"

namespace ov::state {
namespace {

using test::read_file;
using test::TempDir;

// Opened without permission to create, so a missing file cannot be made here and then read as
// version 0.
std::int64_t user_version(const std::filesystem::path& file) {
    Database db = Database::open(file, {.create = false});
    return db.query_int("PRAGMA user_version");
}

// Leaves out SQLite's own objects, such as automatic indexes. The order is by name alone, not by
// type, and kAllObjects has to follow it.
std::vector<std::string> schema_objects(Database& db) {
    std::vector<std::string> out;
    Statement st =
        db.prepare("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

// A database file left at `version` by this program's own first migrations.
void make_database_at(const std::filesystem::path& file, int version) {
    Database db = Database::open(file);
    // Versions count from 1 and the list from 0, so version 3 means running elements 0, 1 and 2.
    for (int i = 1; i <= version; ++i) db.exec(migration_batches()[static_cast<std::size_t>(i - 1)]);
    db.exec("PRAGMA user_version = " + std::to_string(version));
    // A marker row for checking that data survives an upgrade. The settings table comes with the
    // first migration, so version 0 has nowhere to put it.
    if (version >= 1) db.exec("INSERT INTO settings (key, value) VALUES ('sounds', 'false')");
}

// Sorted by name without regard to the type in front, which is why the index stands between two
// tables.
const std::vector<std::string> kAllObjects = {"table dictionary", "table outbox",      "table settings",
                                              "table styles",     "table transcripts", "index transcripts_created_at",
                                              "table usage_queue"};

TEST(Migrations, NewFileGetsTheWholeSchemaAndNoBackup) {
    TempDir dir;
    const auto file = dir / "orvanta.db";
    {
        Database db = open_app_database(file);
        EXPECT_EQ(db.query_int("PRAGMA user_version"), 5);
        EXPECT_EQ(schema_objects(db), kAllObjects);
        Statement mode = db.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(mode.column_text(0), "wal");
        // SQLite keeps this setting per connection, not in the file, so it has to be switched on
        // at each open.
        EXPECT_EQ(db.query_int("PRAGMA foreign_keys"), 1);
        EXPECT_EQ(db.query_int("PRAGMA secure_delete"), 1);
        // Columns and defaults exactly as created.
        db.exec("INSERT INTO usage_queue (name, at) VALUES ('x', 't')");
        Statement row = db.prepare("SELECT id, props, sent_at FROM usage_queue");
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.column_int64(0), 1);
        EXPECT_EQ(row.column_text(1), "{}");
        EXPECT_TRUE(row.column_is_null(2));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "orvanta.db.before-upgrade"));
    // Only the owner may read or write the file.
    EXPECT_EQ(test::file_mode(file), 0600u);
}

TEST(Migrations, EachOlderVersionIsBackedUpThenUpgradedKeepingItsRows) {
    for (int v = 1; v <= 4; ++v) {
        SCOPED_TRACE("from version " + std::to_string(v));
        TempDir dir;
        const auto file = dir / "orvanta.db";
        const auto backup = dir / "orvanta.db.before-upgrade";
        make_database_at(file, v);
        // This text is not a database, so reading a version from the backup later proves that the
        // file was replaced.
        test::write_file(backup, "an older backup");
        {
            Database db = open_app_database(file);
            EXPECT_EQ(db.query_int("PRAGMA user_version"), 5);
            EXPECT_EQ(schema_objects(db), kAllObjects);
            // A count of 1 shows that the marker row was neither lost nor inserted twice.
            EXPECT_EQ(db.query_int("SELECT count(*) FROM settings WHERE key = 'sounds'"), 1);
        }
        // The backup replaced the old one and holds the database as it was.
        EXPECT_EQ(user_version(backup), v);
        Database copy = Database::open(backup, {.create = false});
        EXPECT_EQ(copy.query_int("SELECT count(*) FROM settings"), 1);
        EXPECT_EQ(test::file_mode(backup), 0600u);
    }
}

TEST(Migrations, CurrentVersionIsOpenedWithoutWritingOrBackingUp) {
    TempDir dir;
    const auto file = dir / "orvanta.db";
    open_app_database(file).close();
    // Closing the last connection moves the write-ahead log into the main file, so this snapshot
    // is complete and the byte comparison below is meaningful.
    const std::string before = read_file(file);
    open_app_database(file).close();
    EXPECT_EQ(read_file(file), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "orvanta.db.before-upgrade"));
}

// Fault pinned: the busy time-out was set after the schema version was read, so a database that
// another connection was writing at that moment failed to open.
TEST(Migrations, ADatabaseLockedForAMomentIsWaitedForBeforeTheVersionIsRead) {
    TempDir dir;
    const auto file = dir / "orvanta.db";
    make_database_at(file, 1);  // rollback journal: a writer's exclusive lock keeps readers out
    Database holder = Database::open(file);
    holder.exec("BEGIN EXCLUSIVE");
    // The lock is released after 300 ms from a second thread, because the main thread is by then
    // waiting inside open_app_database.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("COMMIT");
    });
    // Catching a failure here matters beyond the report: an exception leaving the test would
    // destroy a thread that has not been joined, which ends the whole program.
    EXPECT_NO_THROW(open_app_database(file).close());
    release.join();
    EXPECT_EQ(user_version(file), static_cast<std::int64_t>(migration_batches().size()));
}

// Both directions are refused, so a negative version must not pass as an old one that can be
// upgraded.
TEST(Migrations, NewerOrNegativeVersionsAreRefusedAndTheFileIsLeftAsItWas) {
    struct Case {
        int version;
        const char* message;
    };
    const Case cases[] = {
        {6, "the database is from a newer version of Orvanta (schema 6, this version knows 5)"},
        {-1, "the database is from a newer version of Orvanta (schema -1, this version knows 5)"},
        {1000, "the database is from a newer version of Orvanta (schema 1000, this version knows 5)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto file = dir / "orvanta.db";
        {
            // Written the way a future version might: rollback journal, unknown tables.
            Database db = Database::open(file);
            db.exec("CREATE TABLE future (x); PRAGMA user_version = " + std::to_string(c.version));
        }
        // Comparing all bytes also catches a switch to write-ahead logging, which SQLite records
        // in the file header.
        const std::string before = read_file(file);
        try {
            open_app_database(file);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << "version " << c.version << " was opened";
        } catch (const SchemaVersionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(read_file(file), before) << "version " << c.version;
        EXPECT_FALSE(std::filesystem::exists(dir / "orvanta.db.before-upgrade"));
    }
}

TEST(Migrations, AFailingMigrationLeavesTheEarlierOnesCommitted) {
    TempDir dir;
    const auto file = dir / "orvanta.db";
    make_database_at(file, 3);
    // Migration 5 creates its first table, then fails: the whole batch must roll back.
    std::vector<std::string_view> batches(migration_batches().begin(), migration_batches().end());
    // Element 4 is migration 5. Its first statement succeeds, and the second fails because the
    // dictionary table already exists by version 4.
    batches[4] = "CREATE TABLE outbox (id INTEGER); CREATE TABLE dictionary (x)";
    try {
        open_app_database(file, batches);
        ADD_FAILURE() << "the failing migration was not reported";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "table dictionary already exists");
    }
    Database db = Database::open(file, {.create = false});
    // Starting from 3, migration 4 was committed with its version before migration 5 failed, so
    // the file stands at 4 and not at 3.
    EXPECT_EQ(db.query_int("PRAGMA user_version"), 4);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'dictionary'"), 1);
    // outbox was created before the error, so its absence shows that the batch was undone as a
    // whole.
    EXPECT_EQ(db.query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('outbox', 'usage_queue')"), 0);
    EXPECT_FALSE(db.in_transaction());
    // The backup is made once, before the first pending migration, so it holds version 3 and not
    // the 4 reached on the way.
    EXPECT_EQ(user_version(dir / "orvanta.db.before-upgrade"), 3);

    // The next start resumes from version 4 with a fresh backup of it.
    db.close();
    // Uses the real migrations again, without the broken batch.
    open_app_database(file).close();
    EXPECT_EQ(user_version(file), 5);
    EXPECT_EQ(user_version(dir / "orvanta.db.before-upgrade"), 4);
}

TEST(Migrations, StraySettingsTableAtVersionZeroFailsTheFirstMigration) {
    TempDir dir;
    const auto file = dir / "orvanta.db";
    {
        Database db = Database::open(file);
        db.exec("CREATE TABLE settings (k)");
    }
    // The inner catch checks the details and throws again, so the outer macro still fails the test
    // if nothing was thrown at all.
    EXPECT_THROW(
        {
            try {
                open_app_database(file);
            } catch (const DbError& e) {
                EXPECT_STREQ(e.what(), "table settings already exists");
                EXPECT_EQ(e.primary_code(), 1);  // SQLITE_ERROR
                throw;
            }
        },
        DbError);
    // The version number is part of the failed transaction, so it is still 0 and the next start
    // would try the first migration again.
    EXPECT_EQ(user_version(file), 0);
}

// SQLite looks at a file's content only when it first reads from it, so the error comes from the
// first query, before anything is written.
TEST(Migrations, AFileThatIsNotADatabaseIsRefusedUntouched) {
    TempDir dir;
    const auto file = dir / "orvanta.db";
    const std::string junk(4096, 'j');
    test::write_file(file, junk);
    try {
        open_app_database(file);
        ADD_FAILURE() << "junk was opened";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "file is not a database");
        EXPECT_EQ(e.primary_code(), 26);  // SQLITE_NOTADB
    }
    EXPECT_EQ(read_file(file), junk);
}

TEST(Database, StatementsBindStepAndReportExtendedCodes) {
    Database db = Database::open_memory();
    db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, o TEXT)");
    Statement ins = db.prepare("INSERT INTO t (k, n, o) VALUES (?1, ?2, ?3)");
    // bind returns the statement, so calls can be chained. The explicit length 3 keeps the NUL
    // inside the key, and the number 2^40 would not fit in 32 bits.
    ins.bind(1, std::string_view("a\0b", 3)).bind(2, std::int64_t{1} << 40).bind(3, std::optional<std::string>{});
    EXPECT_EQ(ins.run(), 1);
    // SQLite refuses new bindings on a statement that has run until it is reset.
    ins.reset();
    ins.bind(1, "a\0b").bind(2, 1).bind(3, std::optional<std::string>("x"));  // "a" (C string)
    ins.run();
    ins.reset();
    // The same three-byte key as in the first insert, so it breaks the primary key. The second
    // insert's key ends at the NUL and is just "a", which is why that one was accepted.
    ins.bind(1, std::string_view("a\0b", 3)).bind(2, 2).bind(3, nullptr);
    try {
        ins.run();
        ADD_FAILURE();
    } catch (const DbError& e) {
        // An extended code carries the primary code in its low byte: 1555 = 6 * 256 + 19.
        EXPECT_EQ(e.code(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
        EXPECT_EQ(e.primary_code(), 19);
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: t.k"), std::string::npos);
    }
    // The descending order puts the row with 2^40 first and the row with 1 second.
    Statement sel = db.prepare("SELECT k, n, o FROM t ORDER BY n DESC");
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.column_text(0), std::string("a\0b", 3));  // embedded NUL survives
    EXPECT_EQ(sel.column_int64(1), std::int64_t{1} << 40);
    EXPECT_EQ(sel.column_optional_text(2), std::nullopt);
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.column_optional_text(2), "x");
    // Two rows in all, since the third insert failed.
    EXPECT_FALSE(sel.step());
    EXPECT_THROW(db.prepare("SELEC nonsense"), DbError);
}

// The destructor rolls back if commit was not called, so leaving the block early, even through an
// exception, undoes the insert.
TEST(Database, TransactionRollsBackUnlessCommitted) {
    Database db = Database::open_memory();
    db.exec("CREATE TABLE t (x)");
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(db.query_int("SELECT count(*) FROM t"), 0);
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (1)");
        tx.commit();
    }
    EXPECT_EQ(db.query_int("SELECT count(*) FROM t"), 1);
    EXPECT_FALSE(db.in_transaction());
}

TEST(Database, FailedCommitIsRolledBackExplicitly) {
    // A deferred foreign key violation makes COMMIT fail and leaves the transaction open.
    Database db = Database::open_memory();
    db.exec(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE p (id INTEGER PRIMARY KEY);"
        "CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        Transaction tx(db);
        // Accepted although no parent 7 exists, because the constraint is deferred until COMMIT.
        db.exec("INSERT INTO c VALUES (7)");
        EXPECT_THROW(tx.commit(), DbError);
        // Checked while tx still exists, so the rollback must come from commit itself and not from
        // the destructor.
        EXPECT_FALSE(db.in_transaction());
    }
    EXPECT_EQ(db.query_int("SELECT count(*) FROM c"), 0);
}

}  // namespace
}  // namespace ov::state

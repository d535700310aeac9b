/*
 * Exercises the queueing of usage events, the creation of the install id and the recording of the
 * consent answer against an in-memory database. The tests get their tables from migrated(), call
 * one function of the module and then read usage_queue or the settings back. They share no state,
 * since each opens its own database. The consent test puts its database into an AppState and
 * reaches it through the lock.
 */
#include "usage/usage.h"

#include <gtest/gtest.h>

#include <regex>

#include "state/app_state.h"
#include "state/migrations.h"
#include "state/settings.h"

namespace ov::usage {
namespace {

// Runs the program's own migration batches in order, so the tests see the real tables and not a
// copy of the schema that could fall behind.
state::Database migrated() {
    state::Database db = state::Database::open_memory();
    for (const auto& b : state::migration_batches()) db.exec(b);
    return db;
}

std::int64_t queued(state::Database& db) { return db.query_int("SELECT count(*) FROM usage_queue"); }

TEST(TrackUsage, QueuesOnlyWhenUsageDataIsJsonTrue) {
    // The empty string stands for no row at all. The others are bound as raw text, past
    // put_setting, because "tru" isn't valid JSON and has to be stored as it is.
    for (const char* stored : {"", "false", "\"true\"", "1", "tru"}) {
        state::Database db = migrated();
        if (*stored) db.prepare("INSERT INTO settings VALUES ('usage_data', ?1)").bind(1, stored).run();
        track_usage(db, "dictation_done", json::object());
        EXPECT_EQ(queued(db), 0) << stored;
    }
    state::Database db = migrated();
    state::put_setting(db, "usage_data", true);
    track_usage(db, "dictation_done", json{{"style", "clean"}, {"provider", "ollama_local"}, {"ms", 12}});
    state::Statement st = db.prepare("SELECT name, at, props, sent_at FROM usage_queue");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "dictation_done");
    EXPECT_TRUE(std::regex_match(st.column_text(1), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(st.column_text(2), R"({"ms":12,"provider":"ollama_local","style":"clean"})");  // sorted keys
    EXPECT_TRUE(st.column_is_null(3));
}

TEST(TrackUsage, DatabaseErrorsAreDroppedSilently) {
    state::Database db = migrated();
    state::put_setting(db, "usage_data", true);
    db.exec("DROP TABLE usage_queue");
    EXPECT_NO_THROW(track_usage(db, "x", json::object()));
    state::Database empty = state::Database::open_memory();  // not even a settings table
    EXPECT_NO_THROW(track_usage(empty, "x", json::object()));
}

TEST(InstallId, CreatedOnceAsARandomUuid) {
    state::Database db = migrated();
    const std::string id = ensure_install_id(db);
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(ensure_install_id(db), id);
    EXPECT_EQ(state::get_setting(db, "install_id"), id);
    state::put_setting(db, "install_id", 7);  // not a string: replaced
    const std::string replaced = ensure_install_id(db);
    EXPECT_NE(replaced, id);
    EXPECT_EQ(state::get_setting(db, "install_id"), replaced);
}

TEST(UsageConsent, RecordsTheAnswerAndDropsUnsentEventsOnNo) {
    state::AppState state(migrated(), "/d", "/m", "/h", "/w");
    {
        auto db = state.db.lock();
        // Two unsent events around a sent one; a NULL sent_at is what marks an event as unsent.
        db->exec(
            "INSERT INTO usage_queue (name, at, sent_at) VALUES "
            "('a', 't', NULL), ('b', 't', '2025-01-01T00:00:00.000Z'), ('c', 't', NULL)");
    }
    set_usage_consent(state, true);
    {
        auto db = state.db.lock();
        EXPECT_EQ(queued(*db), 3);
        EXPECT_EQ(state::get_setting(*db, "usage_asked"), true);
        EXPECT_EQ(state::get_setting(*db, "consent_synced"), false);
        // Set to true by hand, so that the false expected at the end can only come from the second
        // answer.
        state::put_setting(*db, "consent_synced", true);
    }
    set_usage_consent(state, false);
    auto db = state.db.lock();
    // Of three rows, a and c were unsent and are gone; b had already been sent and stays.
    EXPECT_EQ(queued(*db), 1);
    EXPECT_EQ(db->query_int("SELECT count(*) FROM usage_queue WHERE name = 'b'"), 1);
    EXPECT_EQ(state::get_setting(*db, "consent_synced"), false);
}

}  // namespace
}  // namespace ov::usage

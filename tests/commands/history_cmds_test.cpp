// The history commands against a real store: listing and searching (LIKE escapes, case, order,
// the 500 limit, queries too long for LIKE), the counts, deleting, insert again, and damaged rows.
#include <gtest/gtest.h>

#include "applog/log.h"
#include "commands/history_cmds.h"
#include "page_cmds_fixture.h"

using namespace ov;
using namespace ov::state;
using namespace ov::commands;
using nlohmann::json;

namespace {

// Adds the history commands to the page fixture, with a paste function that records the text
// instead of sending it anywhere. Tests put rows straight into the store and then read them back
// through the commands.
class HistoryCommands : public test::PageCommands {
protected:
    void SetUp() override {
        // The base has to run first: it opens the store and fills state_, which add() and the
        // commands work on.
        PageCommands::SetUp();
        register_history_commands(table_, [this](const Invocation&, std::string text) { pasted_.push_back(text); });
    }

    // Inserts a healthy row. With raw_text left empty the final text is stored in both columns, so
    // a search test that needs to tell them apart must pass both.
    void add(const std::string& id, const std::string& created, const std::string& final_text,
             const std::string& raw_text = "") {
        // Declared before the statement, so the statement is destroyed first and the lock is
        // released last.
        auto db = state_->db.lock();
        state::Statement st = db->prepare(
            "INSERT INTO transcripts (id, created_at, raw_text, final_text, style_id, app_exe, app_name, language, "
            "model, compute, duration_ms, insert_result) VALUES (?1, ?2, ?3, ?4, NULL, 'x', NULL, 'en', 'turbo', "
            "'gpu', 1200, 'inserted')");
        st.bind(1, id).bind(2, created).bind(3, raw_text.empty() ? final_text : raw_text).bind(4, final_text);
        st.run();
    }

    // Runs the history command and returns the ids in reply order, so comparing the result with a
    // list checks the sorting as well as the matches.
    std::vector<std::string> ids(const std::string& query) {
        Reply r = call("history", {{"query", query}});
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::string> out;
        for (const auto& e : r.value) out.push_back(e["id"].get<std::string>());
        return out;
    }

    // Texts that history_insert handed over for pasting, in call order.
    std::vector<std::string> pasted_;
};

}  // namespace

TEST_F(HistoryCommands, EntriesCarryEveryKeyInOrderWithNullsForAbsentValues) {
    // The duration 9000000000 does not fit in 32 bits, so it shows that the value is carried in
    // full. Row b leaves the nullable columns NULL.
    exec(
        "INSERT INTO transcripts (id, created_at, raw_text, final_text, style_id, app_exe, app_name, language, "
        "model, compute, duration_ms, insert_result) VALUES ('a', '2026-01-01T10:00:00.000Z', 'raw', 'final', "
        "'email', 'gedit', 'Text Editor', 'de', 'turbo', 'gpu', 9000000000, 'focus_moved'), "
        "('b', '2026-01-01T09:00:00.000Z', 'r', 'f', NULL, NULL, NULL, 'en', 'base', 'cpu', 5, 'inserted')");
    Reply r = call("history", {{"query", ""}});
    ASSERT_TRUE(r.ok) << r.error;
    // Comparing the dumped text pins the key order too. app_exe, model and compute are stored in
    // the row but do not appear in the reply.
    EXPECT_EQ(r.value.dump(),
              R"([{"id":"a","createdAt":"2026-01-01T10:00:00.000Z","rawText":"raw","finalText":"final",)"
              R"("styleId":"email","appName":"Text Editor","language":"de","durationMs":9000000000,)"
              R"("insertResult":"focus_moved"},{"id":"b","createdAt":"2026-01-01T09:00:00.000Z","rawText":"r",)"
              R"("finalText":"f","styleId":null,"appName":null,"language":"en","durationMs":5,)"
              R"("insertResult":"inserted"}])");
}

TEST_F(HistoryCommands, NewestFirstWithTheLargerIdFirstOnEqualTimesAndAtMost500) {
    // One transaction around the 510 inserts saves a commit for each row.
    exec("BEGIN");
    for (int i = 0; i < 510; ++i) {
        char id[16];
        // The zero padding makes text order equal to number order: id0099 sorts before id0100,
        // which "id99" and "id100" would not.
        std::snprintf(id, sizeof id, "id%04d", i);
        // Rows 0 to 504 share one time, and rows 505 to 509 are a millisecond newer. The list
        // therefore starts with id0509 to id0505, and index 5 is id0504.
        add(id, "2026-01-01T00:00:00." + std::string(i < 505 ? "000" : "001") + "Z", "text " + std::to_string(i));
    }
    exec("COMMIT");
    // A query of blanks counts as no query. Taken literally it would find nothing, since no row
    // contains such a run of blanks.
    auto list = ids("   \t ");
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front(), "id0509");  // newest time, largest id
    EXPECT_EQ(list[5], "id0504");       // then equal times by descending id
    // All 510 rows contain "text", so this shows that the limit holds for a search as well as for
    // the plain list.
    EXPECT_EQ(ids("text").size(), 500u);
}

TEST_F(HistoryCommands, SearchTakesPercentUnderscoreAndBackslashLiterally) {
    add("pct", "2026-01-02T00:00:00.000Z", "up 50% today");
    // The decoy for "50%": with the percent sign left as a wildcard, this row would match too.
    add("num", "2026-01-02T00:00:01.000Z", "up 500 today");
    add("ab", "2026-01-02T00:00:02.000Z", "file a_b.txt");
    // The decoy for "a_b": an unescaped underscore matches any one character, here the x.
    add("axb", "2026-01-02T00:00:03.000Z", "file axb.txt");
    add("bs", "2026-01-02T00:00:04.000Z", "path C:\\temp");
    add("caps", "2026-01-02T00:00:05.000Z", "Hello WORLD", "hello world");
    // The words stand only in the raw text, so finding them shows that the search looks beyond the
    // final text.
    add("rawonly", "2026-01-02T00:00:06.000Z", "cleaned", "Gimme the RAW words");
    add("accent", "2026-01-02T00:00:07.000Z", "café crème");

    EXPECT_EQ(ids("50%"), std::vector<std::string>{"pct"});
    EXPECT_EQ(ids("a_b"), std::vector<std::string>{"ab"});
    EXPECT_EQ(ids("C:\\t"), std::vector<std::string>{"bs"});
    // The blanks around the query are trimmed. Kept, they would match nothing, because the row has
    // a single blank before the word and none after it.
    EXPECT_EQ(ids("  world "), std::vector<std::string>{"caps"});
    EXPECT_EQ(ids("raw WORDS"), std::vector<std::string>{"rawonly"});
    // Only A to Z fold: an accented capital does not find its small letter.
    EXPECT_TRUE(ids("CAFÉ").empty());
    // The capitals C, A and F fold to small letters, and the é matches because it is the same
    // character in both.
    EXPECT_EQ(ids("CAFé"), std::vector<std::string>{"accent"});
    // Each special character gets a backslash in front, and the whole is put between percent
    // signs. The three characters \%_ become %\\\%\_%, which is eight characters.
    EXPECT_EQ(history_like_pattern("\\%_"), "%\\\\\\%\\_%");
}

TEST_F(HistoryCommands, AQueryLongerThanLikeAllowsStillSearchesInsteadOfFailing) {
    // SQLite's default limit for a LIKE pattern is 50000 bytes. A longer pattern is an error
    // there, so a query of this size needs another way to search.
    std::string long_text(60000, 'q');
    add("long", "2026-01-03T00:00:00.000Z", "x" + long_text + "x");
    add("short", "2026-01-03T00:00:01.000Z", "hello");
    // The capital Q against a stored small q shows that long queries ignore letter case as well.
    EXPECT_EQ(ids(std::string(60000, 'Q')), std::vector<std::string>{"long"});
    // Longer than any stored text, so the right answer is an empty list and not an error.
    EXPECT_TRUE(ids(std::string(100000, 'q') + "%<script>").empty());
}

TEST_F(HistoryCommands, ADamagedRowIsSkippedAndLoggedOnceWhileTheOthersStillList) {
    add("good", "2026-01-04T00:00:00.000Z", "fine");
    // A duration stored as text and a raw text stored as a blob: both pass NOT NULL.
    exec(
        "INSERT INTO transcripts (id, created_at, raw_text, final_text, language, model, compute, duration_ms, "
        "insert_result) VALUES ('bad1', '2026-01-04T00:00:01.000Z', 'r', 'fine too', 'en', 'm', 'c', 'long', "
        "'inserted'), ('bad2', '2026-01-04T00:00:02.000Z', X'00ff', 'fine', 'en', 'm', 'c', 1, 'inserted')");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ids(""), std::vector<std::string>{"good"});
    // Both damaged rows contain "fine" in their final text, so they match the search and still
    // have to be dropped when they are read.
    EXPECT_EQ(ids("fine"), std::vector<std::string>{"good"});
    std::string first = testing::internal::GetCapturedStderr();
    // The log line gives the row's id and the column whose stored type is wrong.
    EXPECT_NE(first.find("history: skipped a damaged transcript (id bad1: duration_ms is not of its type)"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("history: skipped a damaged transcript (id bad2: raw_text is not of its type)"),
              std::string::npos)
        << first;
    // The final text of bad1 is readable, but the bad duration alone is enough to refuse the row,
    // and nothing is pasted.
    Reply insert = call("history_insert", {{"id", "bad1"}});
    EXPECT_EQ(test::error_of(insert), "failed: the transcript is damaged");
    EXPECT_TRUE(pasted_.empty());

    // The log (echoed to standard error) names each damaged row once, however often it is read.
    testing::internal::CaptureStderr();
    // The results do not matter here. These reads come after both rows were already reported, so
    // they must add nothing to the log.
    ids("");
    ids("");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
}

TEST_F(HistoryCommands, StatsCountAllRowsAndTheWordsOfRowsSinceTheGivenTime) {
    add("old", "2026-01-01T00:00:00.000Z", "one two");
    // Three words: a double blank and a tab each count as one separator.
    add("t1", "2026-01-05T08:00:00.000Z", "three  words\there");
    add("t2", "2026-01-05T09:00:00.000Z", "");
    add("t3", "2026-01-05T10:00:00.000Z", "\n\n");
    // The no-break space and the ideographic space separate words too, so this counts as three.
    // With t1 that makes wordsToday 6, since t2 and t3 hold no words.
    add("t4", "2026-01-05T11:00:00.000Z", "a\u00a0b\u3000c");
    Reply r = call("history_stats", {{"since", "2026-01-05T00:00:00.000Z"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.dump(), R"({"total":5,"today":4,"wordsToday":6})");
    // The time affects today and wordsToday but not total, which stays at 5.
    EXPECT_EQ(call("history_stats", {{"since", "2027-01-01T00:00:00.000Z"}}).value.dump(),
              R"({"total":5,"today":0,"wordsToday":0})");
    // An empty time lies before every stored one, so all five rows count as today.
    EXPECT_EQ(call("history_stats", {{"since", ""}}).value["today"], 5);
}

// Fault pinned: the counts included rows the list hides, so the page's totals disagreed with it.
TEST_F(HistoryCommands, StatsCountOnlyTheRowsTheListCanShow) {
    add("good", "2026-01-05T08:00:00.000Z", "two words");
    add("old", "2026-01-01T08:00:00.000Z", "one");
    // Each readable column in turn holds a value of the wrong type; all are dated today.
    const std::pair<const char*, const char*> damages[] = {
        {"id", "X'01'"},         {"created_at", "X'02'"},   {"raw_text", "X'03'"},
        {"final_text", "X'04'"}, {"style_id", "X'05'"},     {"app_name", "X'06'"},
        {"language", "X'07'"},   {"duration_ms", "'long'"}, {"insert_result", "X'08'"},
    };
    int n = 0;
    for (const auto& [column, value] : damages) {
        const std::string id = "bad" + std::to_string(++n);
        add(id, "2026-01-05T09:00:00.000Z", "three more words");
        // SQLite keeps a blob, or text that is no number, as it is even in a column declared with
        // another type, so the update succeeds. The WHERE clause finds the row by its old id,
        // which also works when the id itself is being replaced.
        exec("UPDATE transcripts SET " + std::string(column) + " = " + value + " WHERE id = '" + id + "'");
    }
    // Keeps the log lines about the damaged rows out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ids(""), (std::vector<std::string>{"good", "old"}));
    (void)testing::internal::GetCapturedStderr();
    Reply r = call("history_stats", {{"since", "2026-01-05T00:00:00.000Z"}});
    ASSERT_TRUE(r.ok) << r.error;
    // The rows good and old make the total, and only good is dated today, with two words. Counting
    // the nine damaged rows would raise the total to 11.
    EXPECT_EQ(r.value.dump(), R"({"total":2,"today":1,"wordsToday":2})");
}

TEST_F(HistoryCommands, DeletingEmitsHistoryChangedAfterTheLockEvenWhenNothingMatched) {
    add("a", "2026-01-01T00:00:00.000Z", "x");
    add("b", "2026-01-01T00:00:01.000Z", "y");
    // Deleting an unknown id is a success and still sends the event.
    EXPECT_TRUE(call("history_delete", {{"id", "nope"}}).ok);
    // event_names() empties the recorder, so each check covers the calls since the previous one.
    // It also fails if an event was sent with the database lock held.
    EXPECT_EQ(event_names(), std::vector<std::string>{"history-changed"});
    EXPECT_TRUE(call("history_delete", {{"id", "a"}}).ok);
    EXPECT_EQ(ids(""), std::vector<std::string>{"b"});
    EXPECT_EQ(event_names(), std::vector<std::string>{"history-changed"});
    EXPECT_TRUE(call("history_delete_all").ok);
    // The table is already empty at this second call, yet it sends its event too, which is why two
    // are expected below.
    EXPECT_TRUE(call("history_delete_all").ok);
    EXPECT_TRUE(ids("").empty());
    EXPECT_EQ(event_names(), (std::vector<std::string>{"history-changed", "history-changed"}));
}

TEST_F(HistoryCommands, InsertAgainSendsTheFinalTextOrAnswersNotFound) {
    add("a", "2026-01-01T00:00:00.000Z", "cleaned text", "raw text");
    // A missing row answers with the bare code not_found, without the "failed: " prefix that a
    // damaged row gets.
    EXPECT_EQ(test::error_of(call("history_insert", {{"id", "missing"}})), "not_found");
    EXPECT_TRUE(pasted_.empty());
    EXPECT_TRUE(call("history_insert", {{"id", "a"}}).ok);
    EXPECT_EQ(pasted_, std::vector<std::string>{"cleaned text"});
    // Pasting an old text again changes no history, so the page gets no event.
    EXPECT_TRUE(event_names().empty());
}

TEST_F(HistoryCommands, DatabaseFailuresAnswerFailedWithoutAnEvent) {
    // Without the table each command's SQL fails, which brings out the error path of all five
    // commands.
    exec("DROP TABLE transcripts");
    for (auto [name, args] : std::vector<std::pair<std::string, json>>{{"history", {{"query", ""}}},
                                                                       {"history", {{"query", "x"}}},
                                                                       {"history_stats", {{"since", ""}}},
                                                                       {"history_delete", {{"id", "a"}}},
                                                                       {"history_delete_all", json::object()},
                                                                       {"history_insert", {{"id", "a"}}}}) {
        // A result of 0 means the error starts with this text: the prefix "failed: " followed by
        // SQLite's own message.
        EXPECT_EQ(test::error_of(call(name, args)).rfind("failed: no such table: transcripts", 0), 0u) << name;
    }
    // The delete commands send their event even when no row matched, but not when the SQL failed.
    EXPECT_TRUE(event_names().empty());
}

TEST_F(HistoryCommands, ANullQueryIsTheBridgesRefusal) {
    Reply r = call("history", {{"query", nullptr}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("query"), std::string::npos);
    // With position 0, rfind gives either 0 or npos, so npos means the text does not start with
    // "failed". The refusal comes from reading the argument and not from the database.
    EXPECT_EQ(r.error.rfind("failed", 0), std::string::npos);
}

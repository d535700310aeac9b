// The dictionary commands against a real store: the reply's shape and whisperWords, adding and
// changing words and rules through the entry rules, the 1000-entry limit, and the events.
#include <gtest/gtest.h>

#include "commands/dictionary_cmds.h"
#include "page_cmds_fixture.h"

using namespace ov;
using namespace ov::state;
using namespace ov::commands;
using nlohmann::json;

namespace {

class DictionaryCommands : public test::PageCommands {
protected:
    void SetUp() override {
        PageCommands::SetUp();
        register_dictionary_commands(table_);
    }
    // Returns ordered JSON so that dumped entries keep the order of the reply's keys. Uses EXPECT
    // because ASSERT contains a plain return, which a function with a result cannot use.
    nlohmann::ordered_json read() {
        Reply r = call("dictionary");
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }
    // A null replacement makes a plain word, a string makes a rule. After a failure it returns an
    // empty id, since reading a string from a reply without one would throw.
    std::string add(const std::string& term, json replacement = nullptr) {
        Reply r = call("dictionary_add", {{"term", term}, {"replacement", replacement}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? r.value.get<std::string>() : std::string();
    }
    // Fills the table directly, in one transaction.
    void fill(int n) {
        auto db = state_->db.lock();
        state::Transaction tx(*db);
        state::Statement st =
            db->prepare("INSERT INTO dictionary (id, term, replacement, created_at) VALUES (?1, ?2, NULL, ?3)");
        for (int i = 0; i < n; ++i) {
            // Gives ids such as "f00001" for i = 1, which the limit test names directly. Sixteen
            // bytes are enough for any int.
            char id[16];
            std::snprintf(id, sizeof id, "f%05d", i);
            // SQLite refuses new bindings on a statement that has run and not been reset; on the
            // first pass the reset does nothing.
            st.reset();
            st.bind(1, std::string(id)).bind(2, "word" + std::to_string(i)).bind(3, "2026-01-01T00:00:00.000Z");
            st.run();
        }
        tx.commit();
    }
};

}  // namespace

TEST_F(DictionaryCommands, AddAnswersTheIdAndTheEntryComesLastInItsStoredForm) {
    std::string first = add("Velmor");
    // Trimmed, this is the rule "orvanta" to "Orvanta". It is accepted because the two sides
    // differ in case; a replacement identical to its term is refused.
    std::string rule = add("  orvanta ", "  Orvanta  ");
    // Besides trimming the ends, the run of blanks inside the term becomes one space.
    std::string word = add("  New \t  York ");
    auto d = read();
    ASSERT_EQ(d["entries"].size(), 3u);
    EXPECT_EQ(d["entries"][0].dump(), R"({"id":")" + first + R"(","term":"Velmor","replacement":null})");
    EXPECT_EQ(d["entries"][1]["replacement"], "Orvanta");
    EXPECT_EQ(d["entries"][1]["term"], "orvanta");
    EXPECT_EQ(d["entries"][2]["id"], word);
    EXPECT_EQ(d["entries"][2]["term"], "New York");
    // Counts Velmor and New York; the rule between them is left out.
    EXPECT_EQ(d["whisperWords"], 2);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"dictionary-changed", "dictionary-changed", "dictionary-changed"}));
    (void)rule;
}

// Cases are judged on the trimmed text, so " same " equals its term and is bad. Duplicates ignore
// case and look at the term alone: "TEH" clashes with the rule "teh" although its replacement is
// different.
TEST_F(DictionaryCommands, RefusalsChangeNothingAndSendNothing) {
    add("Velmor");
    add("teh", "the");
    take_events();
    struct Case {
        std::string term;
        json replacement;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"   ", nullptr, "dictionary_bad"},
        {std::string(101, 'x'), nullptr, "dictionary_bad"},
        {std::string(10000, 'x'), nullptr, "dictionary_bad"},
        {"ok", std::string(10000, 'y'), "dictionary_bad"},
        {"same", " same ", "dictionary_bad"},
        {"VELMOR", nullptr, "dictionary_duplicate"},
        {"TEH", "them", "dictionary_duplicate"},
        {"rule", "two\nlines", "dictionary_bad"},
    };
    for (const auto& c : cases) {
        Reply r = call("dictionary_add", {{"term", c.term}, {"replacement", c.replacement}});
        // Shows at most 20 characters of the term, as one of them has 10000.
        EXPECT_EQ(test::error_of(r), c.error) << c.term.substr(0, 20);
    }
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(read()["entries"].size(), 2u);
}

// 999 filled rows and one added word reach the limit of 1000.
TEST_F(DictionaryCommands, TheThousandthEntryFitsAndTheNextIsFullEvenWhenMalformed) {
    fill(999);
    add("last one");
    take_events();
    EXPECT_EQ(test::error_of(call("dictionary_add", {{"term", "more"}})), "dictionary_full");
    // A blank term would otherwise be dictionary_bad; this pins that the limit is checked before
    // the entry itself.
    EXPECT_EQ(test::error_of(call("dictionary_add", {{"term", "   "}})), "dictionary_full");
    EXPECT_TRUE(event_names().empty());
    // Changing and deleting still work at the limit.
    EXPECT_TRUE(call("dictionary_update", {{"id", "f00001"}, {"term", "changed"}, {"replacement", nullptr}}).ok);
    EXPECT_TRUE(call("dictionary_delete", {{"id", "f00002"}}).ok);
    // The update left the count alone and the delete took one away: 1000 - 1 = 999, which makes
    // room for the add below.
    EXPECT_EQ(read()["entries"].size(), 999u);
    EXPECT_TRUE(call("dictionary_add", {{"term", "fits again"}}).ok);
}

// Whether an entry is a word or a rule is fixed when it is added. A word given a replacement, even
// an empty one, is refused, and so is a rule sent without one.
TEST_F(DictionaryCommands, UpdateKeepsThePlaceAndNeverSwitchesBetweenWordAndRule) {
    std::string w = add("Velmor");
    std::string r = add("teh", "the");
    add("Zed");
    take_events();
    EXPECT_EQ(test::error_of(call("dictionary_update", {{"id", w}, {"term", "V"}, {"replacement", ""}})),
              "dictionary_bad");
    EXPECT_EQ(test::error_of(call("dictionary_update", {{"id", r}, {"term", "teh"}})), "dictionary_bad");
    EXPECT_EQ(test::error_of(call("dictionary_update", {{"id", "gone"}, {"term", "x"}})), "dictionary_missing");
    // Differs from the stored "Zed" only in case, which still counts as a duplicate of another
    // entry.
    EXPECT_EQ(test::error_of(call("dictionary_update", {{"id", w}, {"term", "zed"}})), "dictionary_duplicate");
    EXPECT_TRUE(event_names().empty());
    // The entry itself is excluded from the duplicate check.
    EXPECT_TRUE(call("dictionary_update", {{"id", w}, {"term", " VELMOR "}}).ok);
    EXPECT_TRUE(call("dictionary_update", {{"id", r}, {"term", "teh"}, {"replacement", "then"}}).ok);
    auto d = read();
    // Still at index 0 after the change, so an update does not move the entry to the end.
    EXPECT_EQ(d["entries"][0]["term"], "VELMOR");
    EXPECT_EQ(d["entries"][1]["replacement"], "then");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"dictionary-changed", "dictionary-changed"}));
}

// An id that matches nothing is not an error here, unlike in dictionary_update, which answers
// dictionary_missing.
TEST_F(DictionaryCommands, DeleteOfAnUnknownIdStillAnswersNullAndEmits) {
    EXPECT_TRUE(call("dictionary_delete", {{"id", "nothing"}}).ok);
    EXPECT_EQ(event_names(), std::vector<std::string>{"dictionary-changed"});
}

// The first word costs 100 and each later one its length plus 2. With c, d, e and f the total is
// 100 + 4 * 101 = 504; g would make it 605, over 600, so five words count. The final "x" would fit
// in the space left but is not counted, because counting ends at g.
TEST_F(DictionaryCommands, WhisperWordsStopAtTheFirstWordThatDoesNotFit) {
    add(std::string(100, 'a'));
    add(std::string(100, 'b'), "rule");                           // rules neither count nor stop
    for (char c : std::string("cdefg")) add(std::string(99, c));  // 100 + 5 * 101 = 605 > 600
    add("x");
    EXPECT_EQ(read()["whisperWords"], 5);
}

TEST_F(DictionaryCommands, RulesOnlyGiveNoWhisperWords) {
    add("a", "b");
    add("c", "d");
    EXPECT_EQ(read()["whisperWords"], 0);
}

// With the table gone, each command must turn the database error into a "failed: " reply. The
// first check also pins that SQLite's own message follows the prefix. Even delete, which accepts
// unknown ids, sends no event here.
TEST_F(DictionaryCommands, DatabaseFailuresAnswerFailedWithoutAnEvent) {
    exec("DROP TABLE dictionary");
    EXPECT_EQ(test::error_of(call("dictionary")).rfind("failed: no such table", 0), 0u);
    EXPECT_EQ(test::error_of(call("dictionary_add", {{"term", "x"}})).rfind("failed: ", 0), 0u);
    EXPECT_EQ(test::error_of(call("dictionary_update", {{"id", "a"}, {"term", "x"}})).rfind("failed: ", 0), 0u);
    EXPECT_EQ(test::error_of(call("dictionary_delete", {{"id", "a"}})).rfind("failed: ", 0), 0u);
    EXPECT_TRUE(event_names().empty());
}

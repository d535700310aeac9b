/*
 * Checks how stored dictionary entries are loaded and turned into a prompt text. An entry without
 * a replacement is a word and goes into the text; one with a replacement is a rule and is left
 * out. load_dictionary returns entries oldest first and dictionary_prompt takes them in the order
 * given, stopping at 600 characters, so when the limit is reached it is the newer words that drop
 * out.
 */
#include "state/dictionary.h"

#include <gtest/gtest.h>

#include "state/migrations.h"

namespace ov::state {
namespace {

DictionaryEntry word(std::string term) { return {"", std::move(term), std::nullopt}; }
DictionaryEntry rule(std::string term, std::string replacement) {
    return {"", std::move(term), std::move(replacement)};
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The word count covers each entry taken, even an empty term that adds nothing to the text.
TEST(DictionaryPrompt, JoinsWordsWithinSixHundredCharacters) {
    const std::string a299 = repeat("a", 299), b299 = repeat("b", 299);
    struct Case {
        const char* what;
        std::vector<DictionaryEntry> entries;
        std::string text;
        std::size_t words;
    };
    // In the 601 case the first two words give 299 + 2 + 297 = 598 characters. Another separator
    // and "c" would make 598 + 2 + 1 = 601, so the text stays at 598.
    const Case cases[] = {
        {"nothing", {}, "", 0},
        {"rules only", {rule("teh", "the")}, "", 0},
        {"rules are skipped", {word("alpha"), rule("gonna", "going to"), word("beta")}, "alpha, beta", 2},
        // 299 + 2 + 299 = 600 fits; a third word makes 601 and ends the scan, even a short fourth.
        {"exactly 600", {word(a299), word(b299)}, a299 + ", " + b299, 2},
        {"third would be 601",
         {word(a299), word(repeat("b", 297)), word("c"), word("d")},
         a299 + ", " + repeat("b", 297),
         2},
        {"first word too long", {word(repeat("x", 601)), word("short")}, "", 0},
        {"first word alone 600", {word(repeat("x", 600))}, repeat("x", 600), 1},
        // A word is joined with ", " only to a text that is not empty.
        {"empty first term", {word(""), word("beta")}, "beta", 2},
        // Characters, not bytes: 300 two-byte letters are 300 characters.
        {"accented",
         {word(repeat("\xC3\xA9", 300)), word(repeat("\xC3\xA9", 298))},
         repeat("\xC3\xA9", 300) + ", " + repeat("\xC3\xA9", 298),
         2},
    };
    for (const Case& c : cases) {
        const Vocabulary v = dictionary_prompt(c.entries);
        EXPECT_EQ(v.text, c.text) << c.what;
        EXPECT_EQ(v.words, c.words) << c.what;
    }
}

TEST(LoadDictionary, OldestFirstTiesByIdNullReplacementIsAWord) {
    Database db = Database::open_memory();
    for (const auto& b : migration_batches()) db.exec(b);
    // Inserted out of order on purpose. Two rows share the same time, so only their ids can put
    // alpha before beta.
    db.exec(
        "INSERT INTO dictionary (id, term, replacement, created_at) VALUES "
        "('0190-b', 'beta', NULL, '2025-03-07T09:00:00.001Z'),"
        "('0190-c', 'gonna', 'going to', '2025-03-07T09:00:00.000Z'),"
        "('0190-a', 'alpha', NULL, '2025-03-07T09:00:00.001Z'),"
        "('0190-d', 'zulu', '', '2024-01-01T00:00:00.000Z')");
    const auto entries = load_dictionary(db);
    // An empty replacement is not the same as NULL: zulu is a rule that replaces with nothing, so
    // it is missing from the prompt below.
    const std::vector<DictionaryEntry> expected = {
        {"0190-d", "zulu", std::string()},
        {"0190-c", "gonna", std::string("going to")},
        {"0190-a", "alpha", std::nullopt},
        {"0190-b", "beta", std::nullopt},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(dictionary_prompt(entries).text, "alpha, beta");
    db.exec("DROP TABLE dictionary");
    // A failed query must be reported, not mistaken for an empty dictionary.
    EXPECT_THROW(load_dictionary(db), DbError);
}

}  // namespace
}  // namespace ov::state

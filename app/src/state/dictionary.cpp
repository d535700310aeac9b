/*
 * Reads the dictionary rows in a stable order and joins the terms that have no replacement into a
 * length-limited prompt.
 */
#include "state/dictionary.h"

#include "common/unicode.h"

namespace ov::state {

std::vector<DictionaryEntry> load_dictionary(Database& db) {
    Statement st = db.prepare("SELECT id, term, replacement FROM dictionary ORDER BY created_at, id");
    std::vector<DictionaryEntry> out;
    while (st.step()) out.push_back({st.column_text(0), st.column_text(1), st.column_optional_text(2)});
    return out;
}

Vocabulary dictionary_prompt(const std::vector<DictionaryEntry>& entries) {
    Vocabulary v;
    std::size_t chars = 0;
    for (const DictionaryEntry& e : entries) {
        if (e.replacement) continue;
        // ", " goes in front of a word only when the text already holds something.
        const bool first = v.text.empty();
        // With 595 characters held, a 3-character term adds 5 and fits at exactly 600; a
        // 4-character term would make 601 and ends the loop.
        const std::size_t add = scalar_count(e.term) + (first ? 0 : 2);
        if (chars + add > kVocabularyMaxChars) break;
        if (!first) v.text += ", ";
        v.text += e.term;
        chars += add;
        ++v.words;
    }
    return v;
}

}  // namespace ov::state

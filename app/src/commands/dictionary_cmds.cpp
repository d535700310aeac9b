// The dictionary page commands over the dictionary table.
#include "commands/dictionary_cmds.h"

#include <algorithm>

#include "cleanup/dictionary_rules.h"
#include "common/events.h"
#include "common/uuid.h"
#include "state/app_state.h"
#include "state/dictionary.h"
#include "state/settings.h"

namespace ov::commands {

// These commands are thin layers over the store and the cleanup area.
using namespace ov::state;
using namespace ov::cleanup;

namespace {

void emit_dictionary_changed() { emit_event("dictionary-changed", "null"); }

}  // namespace

// The rows are copied under the database lock and the JSON is built after its release. The word
// count comes from the same copy, so it matches the entries listed beside it.
Reply dictionary(state::AppState& state) {
    std::vector<state::DictionaryEntry> entries;
    try {
        auto db = state.db.lock();
        entries = state::load_dictionary(*db);
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
        nlohmann::ordered_json j;
        j["id"] = e.id;
        j["term"] = e.term;
        // An explicit null marks a plain word, so the page finds the field in each entry.
        j["replacement"] = e.replacement ? nlohmann::ordered_json(*e.replacement) : nlohmann::ordered_json(nullptr);
        list.push_back(std::move(j));
    }
    nlohmann::ordered_json out;
    out["entries"] = std::move(list);
    out["whisperWords"] = state::dictionary_prompt(entries).words;
    return Reply::success(std::move(out));
}

// The lock is held from loading the entries to the insert, so neither the count nor the entry
// check can be outdated by another writer that takes the same lock.
Reply dictionary_add(state::AppState& state, std::string_view term, const std::optional<std::string>& replacement) {
    std::string id;
    try {
        auto db = state.db.lock();
        const auto entries = state::load_dictionary(*db);
        // Tested before the insert: with 999 entries one more is allowed, with 1000 the call is
        // refused, even if the term itself is also invalid.
        if (entries.size() >= kDictionaryMaxEntries) return Reply::failure("dictionary_full");
        // No id is passed because the entry has no row yet; dictionary_update passes the id of the
        // row it rewrites.
        auto checked = cleanup::check_dictionary_entry(entries, std::nullopt, term, replacement);
        if (!checked) return Reply::failure(checked.error().text());
        id = uuid_v7();
        state::Statement st =
            db->prepare("INSERT INTO dictionary (id, term, replacement, created_at) VALUES (?1, ?2, ?3, ?4)");
        st.bind(1, id);
        // What is stored is the term and replacement the check returned, not the raw arguments.
        st.bind(2, checked->term);
        st.bind(3, checked->replacement);
        st.bind(4, state::iso_timestamp_now());
        st.run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    // The guard lived inside the try block, so the lock is free by now and a listener can read the
    // dictionary at once.
    emit_dictionary_changed();
    return Reply::success(id);
}

// Rewrites the term and replacement of one row; its id and created_at stay as they were. Whether
// an entry is a word or a rule depends only on the replacement being present, so an empty string
// still counts as a rule.
Reply dictionary_update(state::AppState& state, std::string_view id, std::string_view term,
                        const std::optional<std::string>& replacement) {
    try {
        auto db = state.db.lock();
        const auto entries = state::load_dictionary(*db);
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const state::DictionaryEntry& e) { return e.id == id; });
        // Decided from the loaded list, because an UPDATE with an unknown id would match no row
        // and still look like a success.
        if (it == entries.end()) return Reply::failure("dictionary_missing");
        // An update never turns a word into a rule or a rule into a word.
        if (it->replacement.has_value() != replacement.has_value()) return Reply::failure("dictionary_bad");
        auto checked = cleanup::check_dictionary_entry(entries, std::string(id), term, replacement);
        if (!checked) return Reply::failure(checked.error().text());
        state::Statement st = db->prepare("UPDATE dictionary SET term = ?2, replacement = ?3 WHERE id = ?1");
        // The numbered parameters follow the order of the arguments, not of the SQL text: ?1 is
        // the id although it stands last in the statement.
        st.bind(1, id);
        st.bind(2, checked->term);
        st.bind(3, checked->replacement);
        st.run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    emit_dictionary_changed();
    return Reply::success();
}

// Deleting an id that does not exist matches no row; the reply is still a success and the change
// event is still sent, so repeating a delete does no harm.
Reply dictionary_delete(state::AppState& state, std::string_view id) {
    try {
        auto db = state.db.lock();
        state::Statement st = db->prepare("DELETE FROM dictionary WHERE id = ?1");
        st.bind(1, id);
        st.run();
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    }
    emit_dictionary_changed();
    return Reply::success();
}

void register_dictionary_commands(CommandTable& table) {
    table.add("dictionary", Mode::sync,
              [](const Invocation& inv) { return dictionary(*inv.state<state::AppState>("AppState")); });
    table.add("dictionary_add", Mode::sync, [](const Invocation& inv) {
        // Both arguments are read before the state is touched, so a bad call ends in a BridgeError
        // with the table unchanged. Without a replacement the entry becomes a plain word.
        std::string term = inv.args.text("term");
        auto replacement = inv.args.optional_text("replacement");
        return dictionary_add(*inv.state<state::AppState>("AppState"), term, replacement);
    });
    table.add("dictionary_update", Mode::sync, [](const Invocation& inv) {
        std::string id = inv.args.text("id");
        std::string term = inv.args.text("term");
        auto replacement = inv.args.optional_text("replacement");
        return dictionary_update(*inv.state<state::AppState>("AppState"), id, term, replacement);
    });
    table.add("dictionary_delete", Mode::sync, [](const Invocation& inv) {
        std::string id = inv.args.text("id");
        return dictionary_delete(*inv.state<state::AppState>("AppState"), id);
    });
}

}  // namespace ov::commands

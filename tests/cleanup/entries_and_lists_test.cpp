// Pure rules over lists: dictionary entries, the dictionary words for the prompt, provider
// addresses and keys, and the filters of the providers' model lists.

#include <gtest/gtest.h>

#include "cleanup/cleanup_job.h"
#include "cleanup/dictionary_rules.h"
#include "cleanup/model_lists.h"
#include "cleanup/memory_key_store.h"
#include "state/dictionary.h"

namespace ov::cleanup {
namespace {

// Checks list and text rules on data built in the tests themselves: which dictionary entries are
// accepted, which words reach the prompt, how a provider's address and key are resolved, and which
// model names survive from a provider's reply. word() and rule() build the dictionary entries, and
// it is the presence of a replacement that tells the two kinds apart. Provider tests read keys
// from an in-memory store that starts empty, so the order of writes and lookups within a test
// matters. Refusals are compared by their exact error text.
state::DictionaryEntry word(std::string id, std::string term) { return {std::move(id), std::move(term), std::nullopt}; }
state::DictionaryEntry rule(std::string id, std::string term, std::string rep) {
    return {std::move(id), std::move(term), std::move(rep)};
}

// Repeats whole strings, since std::string's fill constructor repeats a single char and could not
// repeat a character of several UTF-8 bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DictionaryEntryRules, NormalisesAndRefusesMalformedEntries) {
    struct Case {
        std::string term;
        std::optional<std::string> replacement;
        std::optional<std::string> term_out;  // none: "dictionary_bad"
        std::optional<std::string> replacement_out = std::nullopt;
    };
    const Case cases[] = {
        {"  Visual   \tStudio  ", std::nullopt, "Visual Studio"},
        {"a\n\r\u2003b\u00a0c", std::nullopt, "a b c"},
        {"x" + std::string(250, ' ') + "y", std::nullopt, "x y"},  // measured after normalising
        {std::string(100, 'a'), std::nullopt, std::string(100, 'a')},
        {std::string(101, 'a'), std::nullopt, std::nullopt},
        {repeat("\u00e9", 100), std::nullopt, repeat("\u00e9", 100)},  // characters, not bytes
        {repeat("\u00e9", 101), std::nullopt, std::nullopt},
        {std::string("nul\0here", 8), std::nullopt, std::nullopt},
        {" \t ", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"github", std::string(" GitHub "), "github", std::string("GitHub")},
        {"ny", std::string("New  York"), "ny", std::string("New  York")},  // inner blanks kept
        {"GitHub", std::string("GitHub"), std::nullopt},
        {"k8s", std::string("Kuber\nnetes"), std::nullopt},
        {"k8s", std::string("Kuber\rnetes"), std::nullopt},
        {"k8s", std::string(""), std::nullopt},
        {"k8s", std::string("   "), std::nullopt},
        {"k8s", std::string(101, 'k'), std::nullopt},
    };
    for (const auto& c : cases) {
        // The list of existing entries is empty, so a refusal here can only come from the entry
        // itself, not from a duplicate.
        auto r = check_dictionary_entry({}, std::nullopt, c.term, c.replacement);
        if (!c.term_out) {
            EXPECT_EQ(r.error().text(), "dictionary_bad") << c.term;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.term << ": " << r.error().text();
        EXPECT_EQ(r.value().term, *c.term_out);
        EXPECT_EQ(r.value().replacement, c.replacement_out);
    }
}

TEST(DictionaryEntryRules, DuplicatesAreSameKindSameLowerCasedTerm) {
    const std::vector<state::DictionaryEntry> entries = {word("1", "kubernetes"), rule("2", "gh", "GitHub"),
                                                         word("3", "\u0130stanbul")};
    // exclude is the id of the entry being edited, which must not count as a duplicate of itself;
    // nullopt stands for a new entry. The result is folded into one string so that success and
    // each refusal compare alike.
    auto check = [&](std::optional<std::string> exclude, std::string term, std::optional<std::string> rep) {
        auto r = check_dictionary_entry(entries, exclude, term, rep);
        return r.ok() ? std::string("ok") : r.error().text();
    };
    EXPECT_EQ(check(std::nullopt, "Kubernetes", std::nullopt), "dictionary_duplicate");
    EXPECT_EQ(check(std::nullopt, "kubernetes", std::string("K8s")), "ok");                // a rule, not a word
    EXPECT_EQ(check(std::nullopt, "GH", std::string("Git Hub")), "dictionary_duplicate");  // replacement ignored
    EXPECT_EQ(check(std::nullopt, "gh", std::nullopt), "ok");
    EXPECT_EQ(check(std::string("1"), "KUBERNETES", std::nullopt), "ok");  // its own entry
    // Excluding entry 2 does not help here: without a replacement the edited entry becomes a word,
    // and it then collides with entry 1.
    EXPECT_EQ(check(std::string("2"), "kubernetes", std::nullopt), "dictionary_duplicate");
    // Full lower-casing: capital dotted I becomes "i" and a combining dot.
    EXPECT_EQ(check(std::nullopt, "i\u0307stanbul", std::nullopt), "dictionary_duplicate");
    // Malformed wins over duplicate.
    EXPECT_EQ(check(std::nullopt, "kubernetes" + std::string(100, 's'), std::nullopt), "dictionary_bad");
}

TEST(CleanupDictionaryWords, ReplacementsFirstOccurrenceAndBudget) {
    // Words give their term and rules their replacement, in list order. Duplicates are dropped by
    // exact spelling, so "Nadia" and "nadia" both stay while the second "Nadia" goes, and two
    // rules that lead to "GitHub" give it once.
    EXPECT_EQ(select_dictionary_words({word("1", "Nadia"), word("2", "nadia"), word("3", "Nadia"),
                                       rule("4", "gh", "GitHub"), rule("5", "git hub", "GitHub")}),
              (std::vector<std::string>{"Nadia", "nadia", "GitHub"}));

    std::vector<state::DictionaryEntry> long_words;
    for (int i = 0; i < 45; ++i) {
        std::string w(98, 'a' + i % 26);
        // The fill letter repeats after 26 words, so the two digits, 10 to 54, keep the words
        // distinct; otherwise dropping duplicates would shorten the list before the budget does.
        w += std::to_string(10 + i);
        long_words.push_back(word(std::to_string(i), w));  // 100 characters each, all distinct
    }
    long_words.push_back(word("short", "x"));  // would fit, but the walk has ended
    auto words = select_dictionary_words(long_words);
    ASSERT_EQ(words.size(), 39u);  // 39 * 100 + 38 * 2 = 3976; a 40th makes 4078
    EXPECT_EQ(words.back(), long_words[38].term);

    // The budget is 4000 characters, inclusive. The first word that does not fit ends the walk, so
    // the short "b" after it is not taken either.
    EXPECT_TRUE(select_dictionary_words({word("1", std::string(4001, 'a')), word("2", "b")}).empty());
    EXPECT_EQ(select_dictionary_words({word("1", std::string(4000, 'a'))}).size(), 1u);
}

TEST(CleanupProvider, AddressesAreTrimmedAndSlashesRemoved) {
    test::MemoryKeyStore keys;
    struct Case {
        std::string provider, url, compat;
        std::optional<std::string> base;
    };
    const Case cases[] = {
        {"ollama_local", "http://127.0.0.1:11434", "", "http://127.0.0.1:11434"},
        {"ollama_local", " http://host:1/v1/// ", "", "http://host:1/v1"},
        {"ollama_local", "\u00a0http://h\u2003", "", "http://h"},
        {"ollama_local", " / ", "", std::nullopt},
        {"ollama_local", "///", "", std::nullopt},
        {"ollama_local", "", "", std::nullopt},
        {"openai_compatible", "http://ignored", "  http://c/v1/ ", "http://c/v1"},
        {"openai_compatible", "http://ignored", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = resolve_provider(c.provider, c.url, c.compat, keys);
        if (c.base) {
            ASSERT_TRUE(r.ok()) << c.url << c.compat;
            EXPECT_EQ(r.value().base_url, *c.base);
        } else {
            EXPECT_EQ(r.error().text(), "cleanup_no_address") << c.url << c.compat;
        }
    }
}

TEST(CleanupProvider, KeyRulesPerProvider) {
    test::MemoryKeyStore keys;
    (void)keys.write("Orvanta/ollama_local", "never-used");
    // Nothing is stored for these four yet, and each requires a key; openai_compatible below
    // resolves without one and leaves api_key empty.
    for (const char* p : {"openai", "anthropic", "google", "ollama_cloud"})
        EXPECT_EQ(resolve_provider(p, "", "", keys).error().text(), "cleanup_no_key") << p;
    auto compat = resolve_provider("openai_compatible", "", "http://c", keys);
    ASSERT_TRUE(compat.ok());
    EXPECT_FALSE(compat.value().api_key);

    auto local = resolve_provider("ollama_local", "http://l", "", keys);
    ASSERT_TRUE(local.ok());
    EXPECT_FALSE(local.value().api_key);
    // The count shows that the stored key was not even looked up, which an empty api_key alone
    // would not prove.
    EXPECT_EQ(keys.reads("Orvanta/ollama_local"), 0);

    (void)keys.write("Orvanta/openai", " sk-1 ");  // returned unchanged, not trimmed
    (void)keys.write("Orvanta/anthropic", "");
    (void)keys.write("Orvanta/google", "\xff\xfe");
    (void)keys.write("Orvanta/openai_compatible", "ck");
    auto openai = resolve_provider("openai", "", "", keys);
    ASSERT_TRUE(openai.ok());
    EXPECT_EQ(openai.value().base_url, "https://api.openai.com/v1");
    EXPECT_EQ(openai.value().api_key, " sk-1 ");
    EXPECT_EQ(resolve_provider("anthropic", "", "", keys).error().text(), "cleanup_no_key");  // empty value
    EXPECT_EQ(resolve_provider("google", "", "", keys).error().text(), "cleanup_no_key");     // not UTF-8
    EXPECT_EQ(resolve_provider("openai_compatible", "", "http://c", keys).value().api_key, "ck");
    // The key stored for ollama_local does not serve ollama_cloud: each provider has its own entry
    // in the store. This check has to come before the write that follows it.
    EXPECT_EQ(resolve_provider("ollama_cloud", "", "", keys).error().text(), "cleanup_no_key");
    (void)keys.write("Orvanta/ollama_cloud", "oc");
    EXPECT_EQ(resolve_provider("ollama_cloud", "", "", keys).value().base_url, "https://ollama.com");
    (void)keys.write("Orvanta/anthropic", "a");
    // The new value replaces the empty one stored earlier, which had been refused as if no key
    // were there.
    EXPECT_EQ(resolve_provider("anthropic", "", "", keys).value().base_url, "https://api.anthropic.com/v1");
    (void)keys.write("Orvanta/google", "g");
    EXPECT_EQ(resolve_provider("google", "", "", keys).value().base_url,
              "https://generativelanguage.googleapis.com/v1beta");
}

TEST(CleanupModelLists, OpenAIChatModelFilter) {
    struct Case {
        const char* name;
        bool chat;
    };
    // A name passes in two steps. It must start with "gpt-", "chatgpt-" or an "o" followed by a
    // numeric character, in exactly this case; "omni-y" fails because "m" is not numeric. Then a
    // marker for another use, such as "audio" or "instruct", rules it out even with a good prefix.
    const Case cases[] = {
        {"gpt-x", true},
        {"gpt-", true},
        {"chatgpt-z", true},
        {"o9-mini", true},
        {"o\u0663x", true},
        {"o\u2155", true},  // a fraction has a numeric type too
        {"GPT-x", false},
        {"omni-y", false},
        {"o", false},
        {"", false},
        {"text-embed-q", false},
        {"gpt-x-audio", false},
        {"gpt-realtime", false},
        {"gpt-tts", false},
        {"gpt-4o-transcribe", false},
        {"gpt-image-1", false},
        {"gpt-search", false},
        {"gpt-3.5-turbo-instruct", false},
        {"davinci", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openai_chat_model(c.name), c.chat) << c.name;
}

TEST(CleanupModelLists, NamesOfEachReplyShape) {
    // Dereferences the parse result without a check, so the literals passed to it must be valid
    // JSON.
    auto j = [](const char* s) { return *parse_json(s); };
    // Elements with a number for an id, with no id, or that are no object at all are skipped
    // without spoiling the rest of the list. The names that pass the chat filter come back sorted.
    EXPECT_EQ(model_names_from_reply("openai", j(R"({"data":[{"id":"gpt-x"},{"id":"gpt-x-audio"},{"id":"o9-mini"},
        {"id":"omni-y"},{"id":"chatgpt-z"},{"id":"text-embed-q"},{"id":5},"gpt-y",{"name":"gpt-z"}]})")),
              (std::vector<std::string>{"chatgpt-z", "gpt-x", "o9-mini"}));
    // No chat prefix is demanded here, but embedding models still go, and the repeated "b" is
    // listed once.
    EXPECT_EQ(model_names_from_reply("openai_compatible",
                                     j(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":"nomic-embed"}]})")),
              (std::vector<std::string>{"a", "b"}));
    // Sorting goes by character code, so the capital in "Zeta" puts it before "alpha".
    EXPECT_EQ(model_names_from_reply("anthropic", j(R"({"data":[{"id":"claude-z"},{"id":"Zeta"},{"id":"alpha"}]})")),
              (std::vector<std::string>{"Zeta", "alpha", "claude-z"}));
    // A model must support generateContent and be a gemini one, and live and embedding models are
    // left out. The "models/" prefix is removed even when it occurs twice, so
    // "models/models/gemini-d" becomes "gemini-d".
    EXPECT_EQ(model_names_from_reply("google", j(R"({"models":[
        {"name":"models/gemini-a","supportedGenerationMethods":["generateContent","countTokens"]},
        {"name":"models/gemini-b","supportedGenerationMethods":["embedContent"]},
        {"name":"models/gemma-b","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-live-c","supportedGenerationMethods":["generateContent"]},
        {"name":"models/models/gemini-d","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-embedding","supportedGenerationMethods":["generateContent"]},
        {"name":7,"supportedGenerationMethods":["generateContent"]}]})")),
              (std::vector<std::string>{"gemini-a", "gemini-d"}));
    EXPECT_EQ(model_names_from_reply("ollama_local",
                                     j(R"({"models":[{"name":"qwen3:4b"},{"name":"llama3.2:1b"},{"model":"x"}]})")),
              (std::vector<std::string>{"llama3.2:1b", "qwen3:4b"}));
    // A reply of the wrong shape gives an empty list rather than an error: the list under another
    // provider's key, an object where an array belongs, or an array at the top.
    EXPECT_TRUE(model_names_from_reply("openai_compatible", j(R"({"models":[{"id":"a"}]})")).empty());
    EXPECT_TRUE(model_names_from_reply("google", j(R"({"models":{"name":"x"}})")).empty());
    EXPECT_TRUE(model_names_from_reply("ollama_cloud", j("[]")).empty());
}

TEST(CleanupModelLists, PathsOfEachProvider) {
    EXPECT_EQ(model_list_path("openai"), "/models");
    EXPECT_EQ(model_list_path("openai_compatible"), "/models");
    // Anthropic and Google return their lists in pages, so these paths ask for up to 1000 models
    // at once.
    EXPECT_EQ(model_list_path("anthropic"), "/models?limit=1000");
    EXPECT_EQ(model_list_path("google"), "/models?pageSize=1000");
    EXPECT_EQ(model_list_path("ollama_local"), "/api/tags");
    EXPECT_EQ(model_list_path("ollama_cloud"), "/api/tags");
}

}  // namespace
}  // namespace ov::cleanup

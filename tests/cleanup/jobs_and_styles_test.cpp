// Cleanup jobs built from the stored settings, styles and dictionary: the dictation path and the
// trial commands, the style list with overrides and user styles, and the trials run end to end
// against a loopback provider.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cleanup/cleanup_job.h"
#include "cleanup/fake_provider.h"
#include "cleanup/model_lists.h"
#include "cleanup/run_cleanup.h"
#include "cleanup/memory_key_store.h"
#include "cleanup/prompt.h"
#include "cleanup/styles.h"
#include "cleanup/trials.h"
#include "cleanup/warmup.h"
#include "common/events.h"
#include "state/app_state.h"
#include "state/migrations.h"
#include "state/settings.h"

namespace ov::cleanup {
namespace {

using test::FakeProvider;
using test::MemoryKeyStore;

// Each test gets a new fixture, with its own migrated in-memory database and an empty key store.
// The helpers set and sql lock the database for the length of the call, so a test must let go of
// its own lock before it uses them.
class CleanupJobs : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths given to the state do not exist, so the tests cannot come to lean on files of
        // the machine they run on.
        state::Database db = state::Database::open_memory();
        state::migrate_database(db, "unused.before-upgrade", state::migration_batches());
        state = std::make_shared<state::AppState>(std::move(db), "/nonexistent", "/nonexistent", "/nonexistent",
                                                  "/nonexistent/whisper.log");
    }

    void set(const char* key, const json& value) {
        auto db = state->db.lock();
        state::put_setting(*db, key, value);
    }
    void sql(const std::string& statement) {
        auto db = state->db.lock();
        db->exec(statement);
    }
    // Writes the four settings with which dictation gets a job. Tests of the refusals start from
    // here and spoil one at a time. No provider is set, which leaves the default, the local one.
    void cleanup_ready(const std::string& url = "http://127.0.0.1:11434") {
        set("cleanup_on", true);
        set("cleanup_model", "m1");
        set("cleanup_url", url);
        set("style", "clean");
    }

    std::shared_ptr<state::AppState> state;
    MemoryKeyStore keys;
};

TEST_F(CleanupJobs, DictationJobCarriesTheSettingsStyleAndWords) {
    // The spaces around the address and all its trailing slashes must be gone from the job's
    // base_url.
    cleanup_ready(" http://127.0.0.1:11434/// ");
    set("cleanup_timeout", 10);
    // Each row covers a rule of the word list: a plain word, a replacement that stands in for its
    // entry ("gh" gives "GitHub"), a word that differs only in case and is kept, and an exact
    // repeat that is dropped. Four rows thus give three words.
    sql("INSERT INTO dictionary VALUES ('a','Nadia',NULL,'2025-01-01T00:00:00.000Z'),"
        "('b','gh','GitHub','2025-01-01T00:00:01.000Z'),('c','nadia',NULL,'2025-01-01T00:00:02.000Z'),"
        "('d','Nadia',NULL,'2025-01-01T00:00:03.000Z')");
    auto job = cleanup_job_for_dictation(*state);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->provider, "ollama_local");
    EXPECT_EQ(job->base_url, "http://127.0.0.1:11434");
    EXPECT_FALSE(job->api_key);
    EXPECT_EQ(job->model, "m1");
    EXPECT_EQ(job->style_id, "clean");
    EXPECT_EQ(job->prompt, state::builtin_style("clean")->prompt);
    EXPECT_EQ(job->example, std::string(state::builtin_style("clean")->example));
    EXPECT_EQ(job->words, (std::vector<std::string>{"Nadia", "GitHub", "nadia"}));
    // Dictation takes the setting as it is; the trial commands raise the same value to 20.
    EXPECT_EQ(job->timeout, 10u);
    read_job_key(*job, keys);
    EXPECT_FALSE(job->api_key);
    EXPECT_EQ(keys.total_reads(), 0);  // the local provider never asks the key store

    set("cleanup_dictionary", false);
    EXPECT_TRUE(cleanup_job_for_dictation(*state)->words.empty());
}

// Switch, style and model are each spoiled alone and put back before the next, so every refusal
// has a single cause. The last check shows that the restored settings do give a job again.
TEST_F(CleanupJobs, DictationGetsNoJobWhenCleanupWouldNotRun) {
    cleanup_ready();
    set("cleanup_on", false);
    EXPECT_FALSE(cleanup_job_for_dictation(*state));
    set("cleanup_on", true);
    set("style", "verbatim");
    EXPECT_FALSE(cleanup_job_for_dictation(*state));
    set("style", "clean");
    set("cleanup_model", nullptr);
    EXPECT_FALSE(cleanup_job_for_dictation(*state));
    set("cleanup_model", "m1");
    EXPECT_TRUE(cleanup_job_for_dictation(*state));
}

TEST_F(CleanupJobs, WarmupOnlyForTheLocalServerWithAnAddress) {
    cleanup_ready("http://127.0.0.1:11434/");
    auto job = cleanup_job_for_dictation(*state);
    ASSERT_TRUE(job);
    // The stored address ends in a slash, yet the result has just one before "api".
    EXPECT_EQ(warmup_address(*job), "http://127.0.0.1:11434/api/generate");
    set("cleanup_url", " ");
    // A blank address does not stop the job from being built, so it is the warm-up that has to
    // notice there is nowhere to go.
    EXPECT_EQ(warmup_address(*cleanup_job_for_dictation(*state)), std::nullopt);
    set("cleanup_provider", "ollama_cloud");
    (void)keys.write("Orvanta/ollama_cloud", "k");
    EXPECT_EQ(warmup_address(*cleanup_job_for_dictation(*state)), std::nullopt);
}

// The dictation's job is built on the dictation thread without asking the key store (a slow or
// locked keyring would stall it); the key is read into it later, where the cleanup runs.
TEST_F(CleanupJobs, UnresolvedProviderStillGivesAJobThatFailsWhenRun) {
    // Without its spaces and the slash nothing is left of this address. The job is still built,
    // with an empty base_url, and the error appears only when it runs.
    cleanup_ready("  /  ");
    auto local = cleanup_job_for_dictation(*state);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->base_url, "");
    EXPECT_EQ(run_cleanup_blocking(*local, "raw text").error().text(), "cleanup_no_address");
    set("cleanup_provider", "anthropic");
    set("cleanup_model", "claude");
    auto anthropic = cleanup_job_for_dictation(*state);
    ASSERT_TRUE(anthropic);
    EXPECT_EQ(anthropic->provider, "anthropic");
    // This provider has a fixed address; the unusable one stored above plays no part.
    EXPECT_EQ(anthropic->base_url, "https://api.anthropic.com/v1");
    EXPECT_FALSE(anthropic->api_key);
    // Finding no key is not reported here: the job just stays without one, and the run below turns
    // that into cleanup_no_key.
    read_job_key(*anthropic, keys);
    EXPECT_FALSE(anthropic->api_key);
    EXPECT_EQ(run_cleanup_blocking(*anthropic, "raw text").error().text(), "cleanup_no_key");
    // The command path is handed the key store, so it fails while building the job, where
    // dictation fails only on running it.
    EXPECT_EQ(command_cleanup_job(*state, keys, std::nullopt).error().text(), "cleanup_no_key");

    (void)keys.write("Orvanta/anthropic", "ak");
    // Earlier lookups have already been counted, so the check below compares with this number.
    // Building the job must add nothing and reading the key exactly one.
    const int reads = keys.total_reads();
    auto with_key = cleanup_job_for_dictation(*state);
    EXPECT_FALSE(with_key->api_key);
    read_job_key(*with_key, keys);
    EXPECT_EQ(with_key->api_key, "ak");
    EXPECT_EQ(keys.total_reads(), reads + 1);

    // The compatible server may go without a key; a missing one is no error.
    set("cleanup_provider", "openai_compatible");
    set("cleanup_compat_url", "http://127.0.0.1:1/v1/");
    auto compat = cleanup_job_for_dictation(*state);
    // Only the trailing slash goes; the path "/v1" belongs to the address and stays. The job is
    // never run, so nothing has to listen there.
    EXPECT_EQ(compat->base_url, "http://127.0.0.1:1/v1");
    read_job_key(*compat, keys);
    EXPECT_FALSE(compat->api_key);
}

TEST_F(CleanupJobs, OverridesAndUserStylesResolve) {
    cleanup_ready();
    // The columns are id, name, prompt, built_in, sort and created_at. Only the email row is a
    // valid override, with a built-in id and the mark set. The row u2 has the mark but an unknown
    // id, and the chat row has the id but not the mark.
    sql("INSERT INTO styles VALUES ('email',NULL,'My email rules',1,0,'2025-01-01T00:00:00.000Z'),"
        "('u1','Mine','Custom rules',0,1,'2025-01-01T00:00:00.000Z'),"
        "('u2','Odd','Marked built-in',1,2,'2025-01-01T00:00:00.000Z'),"
        "('chat',NULL,'Not an override',0,3,'2025-01-01T00:00:00.000Z')");
    // Held to the end of the test. The functions called below take the database itself, so they do
    // not need the lock again.
    auto db = state->db.lock();
    struct Case {
        const char* id;
        // Empty means that the id must not resolve at all, unlike "", which is the real prompt of
        // verbatim.
        std::optional<std::string> prompt;
        // A changed prompt loses the worked example, which goes with the default text only.
        bool example;
    };
    const Case cases[] = {
        {"email", "My email rules", false},
        {"clean", std::string(state::builtin_style("clean")->prompt), true},
        {"chat", std::string(state::builtin_style("chat")->prompt), true},  // row not marked built-in
        {"verbatim", "", true},
        {"u1", "Custom rules", false},
        {"u2", std::nullopt, false},
        {"missing", std::nullopt, false},
        {"Clean", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = resolve_style(*db, c.id);
        if (!c.prompt) {
            EXPECT_FALSE(r) << c.id;
            continue;
        }
        ASSERT_TRUE(r) << c.id;
        EXPECT_EQ(r->prompt, *c.prompt) << c.id;
        EXPECT_EQ(r->example.has_value(), c.example) << c.id;
    }
    // The example is present but empty, which the table above cannot tell from one with text.
    EXPECT_EQ(resolve_style(*db, "verbatim")->example, "");
    // After a reset the default text and the example return.
    EXPECT_EQ(delete_style_override(*db, "email"), 1);
    EXPECT_EQ(delete_style_override(*db, "u1"), 0);  // never a user style
    EXPECT_EQ(resolve_style(*db, "email")->example, std::string(state::builtin_style("email")->example));
}

TEST_F(CleanupJobs, CommandJobUsesCleanForVerbatimAndWaitsAtLeast20s) {
    set("cleanup_model", "m1");
    set("style", "verbatim");
    set("cleanup_on", false);  // trials do not ask
    auto job = command_cleanup_job(*state, keys, std::nullopt);
    ASSERT_TRUE(job.ok()) << job.error().text();
    EXPECT_EQ(job.value().style_id, "clean");
    EXPECT_TRUE(job.value().example);
    // No timeout has been set at this point. Together with the 30 below this pins 20 as a lower
    // bound, not as a fixed value: a higher setting passes through.
    EXPECT_EQ(job.value().timeout, 20u);
    set("cleanup_timeout", 30);
    EXPECT_EQ(command_cleanup_job(*state, keys, std::nullopt).value().timeout, 30u);

    // Instructions passed in replace the stored style altogether: they keep their spaces, get the
    // id "try" and come without an example.
    auto own = command_cleanup_job(*state, keys, std::string("  Shout.  "));
    EXPECT_EQ(own.value().style_id, "try");
    EXPECT_EQ(own.value().prompt, "  Shout.  ");
    EXPECT_FALSE(own.value().example);

    set("cleanup_model", nullptr);
    EXPECT_EQ(command_cleanup_job(*state, keys, std::nullopt).error().text(), "cleanup_no_model");
    set("cleanup_model", "m1");
    set("cleanup_provider", "openai_compatible");
    // The compatible server has an address setting of its own, which this test never fills.
    EXPECT_EQ(command_cleanup_job(*state, keys, std::nullopt).error().text(), "cleanup_no_address");
}

TEST_F(CleanupJobs, StyleListIsBuiltinsThenUserStylesInCreationOrder) {
    {
        auto db = state->db.lock();
        auto list = list_styles(*db);
        // With an empty styles table the list still has the five built-in styles, in fixed order
        // and without names.
        ASSERT_EQ(list.size(), 5u);
        const char* ids[] = {"verbatim", "clean", "email", "chat", "bullets"};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(list[i].id, ids[i]);
            EXPECT_TRUE(list[i].built_in);
            EXPECT_FALSE(list[i].name);
            EXPECT_EQ(list[i].default_prompt, list[i].prompt);
        }
        // Comparing the dumped text also pins the order of the keys and that a missing name is
        // written as null, not left out.
        EXPECT_EQ(style_to_json(list[0]).dump(),
                  R"({"id":"verbatim","name":null,"builtIn":true,"prompt":"","defaultPrompt":""})");
    }
    // The user styles go in as late, b, a, so insertion order would give the reverse of what is
    // expected. Both u-a and u-b have sort 1 and differ in date, while u-late has the highest sort
    // and the latest date.
    sql("INSERT INTO styles VALUES ('email',NULL,'Mine',1,0,'2025-01-01T00:00:00.000Z'),"
        "('verbatim',NULL,'ignored',1,0,'2025-01-01T00:00:00.000Z'),"
        "('u-late','Late',' L ',0,2,'2025-01-03T00:00:00.000Z'),"
        "('u-b','B','b',0,1,'2025-01-02T00:00:00.000Z'),"
        "('u-a',NULL,'a',0,1,'2025-01-01T00:00:00.000Z')");
    auto db = state->db.lock();
    auto list = list_styles(*db);
    // Five built-in styles plus three user styles: the email and verbatim rows add no entries of
    // their own.
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].prompt, "");  // verbatim ignores any row
    EXPECT_EQ(list[2].prompt, "Mine");
    // An override changes the prompt but leaves the default visible beside it.
    EXPECT_EQ(list[2].default_prompt, std::string(state::builtin_style("email")->prompt));
    EXPECT_EQ(list[5].id, "u-a");
    EXPECT_EQ(list[6].id, "u-b");
    EXPECT_EQ(list[7].id, "u-late");
    EXPECT_EQ(style_to_json(list[5]).dump(),
              R"({"id":"u-a","name":null,"builtIn":false,"prompt":"a","defaultPrompt":null})");
    EXPECT_EQ(style_to_json(list[6]).dump(),
              R"({"id":"u-b","name":"B","builtIn":false,"prompt":"b","defaultPrompt":null})");
}

TEST_F(CleanupJobs, StyleListFailsWholeWhenTheUserStyleQueryFails) {
    // With the table gone the query cannot run. The list must then throw, not return the built-in
    // styles alone as if the user had none.
    sql("ALTER TABLE styles RENAME TO styles_gone");
    auto db = state->db.lock();
    EXPECT_THROW(list_styles(*db), state::DbError);
}

// Fault pinned: a number or a blob in a custom style's text columns was read as text; the list
// fails as a whole, as for any failure of its query.
TEST_F(CleanupJobs, StyleListFailsWholeOnACustomStyleColumnOfTheWrongType) {
    // Without declared types (a damaged or foreign file) numbers stay numbers; blobs stay blobs anyway.
    sql("DROP TABLE styles");
    sql("CREATE TABLE styles (id, name, prompt, built_in, sort, created_at)");
    // Each row has one wrong value and is otherwise valid: a whole number, a fraction or a blob as
    // the prompt, a blob as the name, a number as the id.
    const char* rows[] = {
        "('u-n', 'N', 42, 0, 1, '2025-01-01T00:00:00.000Z')",
        "('u-b', X'4142', 'p', 0, 1, '2025-01-01T00:00:00.000Z')",
        "(7, 'N', 'p', 0, 1, '2025-01-01T00:00:00.000Z')",
        "('u-r', 'N', 1.5, 0, 1, '2025-01-01T00:00:00.000Z')",
        "('u-p', 'N', X'00', 0, 1, '2025-01-01T00:00:00.000Z')",
    };
    for (const char* row : rows) {
        // Leaves one row per round, so a failure can only come from the row under test.
        sql("DELETE FROM styles");
        sql(std::string("INSERT INTO styles VALUES ") + row);
        // Released at the end of the round, before the next one calls sql, which locks again.
        auto db = state->db.lock();
        try {
            list_styles(*db);
            ADD_FAILURE() << row << " was listed";
        } catch (const state::DbError& e) {
            // Searching backwards from position 0 can only match at the start, so this tests the
            // prefix and leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("datatype mismatch", 0), 0u) << e.what();
        }
    }
    sql("DELETE FROM styles");
    // Counterpart to the rows above: in the same untyped table a row of proper text passes, and a
    // NULL name is allowed. Five built-in styles and this one make 6.
    sql("INSERT INTO styles VALUES ('u-ok', NULL, 'p', 0, 1, '2025-01-01T00:00:00.000Z')");
    auto db = state->db.lock();
    EXPECT_EQ(list_styles(*db).size(), 6u);
}

TEST_F(CleanupJobs, StylesChangedReachesPagesThenTheListener) {
    // Both callbacks write to the same list, so comparing it checks their order as well as their
    // content.
    std::vector<std::string> seen;
    set_event_sink([&](std::optional<std::string> label, std::string event, std::string payload) {
        EXPECT_FALSE(label);
        seen.push_back(event + " " + payload);
    });
    set_styles_changed_listener([&] {
        auto db = state->db.lock();  // the lock must be free here
        seen.push_back("tray " + std::to_string(list_styles(*db).size()));
    });
    emit_styles_changed();
    // Both callbacks refer to locals of this test and are registered outside it, so they must be
    // removed before it returns.
    set_event_sink({});
    set_styles_changed_listener({});
    EXPECT_EQ(seen, (std::vector<std::string>{"styles-changed null", "tray 5"}));
}

TEST_F(CleanupJobs, TrialsRunAgainstTheProvider) {
    FakeProvider server;
    // A handler, not a queue, because the test sends several requests that can all have the same
    // answer.
    server.set_handler([](const test::RecordedRequest&) {
        return test::ScriptedReply{200, R"({"message":{"content":"Tidy."}})"};
    });
    cleanup_ready(server.base_url());
    set("style", "verbatim");

    auto test_result = cleanup_test(*state, keys);
    ASSERT_TRUE(test_result.ok()) << test_result.error().text();
    // Verbatim has no prompt to try out, so the trial falls back to clean.
    EXPECT_EQ(test_result.value().style, "clean");
    EXPECT_EQ(test_result.value().input, kSampleTranscript);
    EXPECT_EQ(test_result.value().output, "Tidy.");
    // The server records a request before it answers, so once the trial has returned, the last
    // record is surely its own.
    auto body = parse_json(server.requests().back().body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["messages"].size(), 4u);  // system, the worked example, the transcript

    auto tried = style_try(*state, keys, "Shout it.", "  hello there  ");
    ASSERT_TRUE(tried.ok()) << tried.error().text();
    EXPECT_EQ(tried.value().style, "try");
    // The result returns the text as typed, while the request further down carries it trimmed.
    EXPECT_EQ(tried.value().input, "  hello there  ");
    auto j = trial_result_to_json(tried.value());
    EXPECT_EQ(j.begin().key(), "ms");
    EXPECT_TRUE(j["ms"].is_number_unsigned());
    // The time taken differs from run to run, so the exact comparison starts after it, at the
    // style key.
    EXPECT_EQ(dump_compact(j).substr(dump_compact(j).find(",\"style")),
              R"(,"style":"try","input":"  hello there  ","output":"Tidy."})");
    body = parse_json(server.requests().back().body);
    // Own instructions have no worked example, which leaves the system message and the transcript.
    EXPECT_EQ((*body)["messages"].size(), 2u);
    EXPECT_EQ((*body)["messages"][1]["content"], "<transcript>\nhello there\n</transcript>");

    sql("INSERT INTO styles VALUES ('u1','Mine','Custom',0,1,'2025-01-01T00:00:00.000Z')");
    set("style", "u1");
    // A user style is tried as itself, without the fallback to clean, and like own instructions it
    // sends two messages.
    EXPECT_EQ(cleanup_test(*state, keys).value().style, "u1");
    EXPECT_EQ(parse_json(server.requests().back().body).value()["messages"].size(), 2u);
}

TEST_F(CleanupJobs, StyleTryLimits) {
    FakeProvider server;
    server.set_handler([](const test::RecordedRequest&) {
        return test::ScriptedReply{200, R"({"message":{"content":"ok"}})"};
    });
    cleanup_ready(server.base_url());
    std::string accented;
    // This letter takes two bytes in UTF-8, so 2501 of them make 5002 bytes. That is over the
    // limit of 5000, though a count of characters would let it pass.
    for (int i = 0; i < 2501; ++i) accented += "\u00e9";
    struct Case {
        std::string instructions, text;
        bool accepted;
    };
    // Both limits are tried at their exact value, 4000 for the instructions and 5000 for the text,
    // and just above it. Input of nothing but white space is refused on either side.
    const Case cases[] = {
        {std::string(4000, 'i'), "t", true},
        {std::string(4000, 'i') + " ", "t", false},  // counted before trimming
        {" \n ", "t", false},
        {"i", std::string(5000, 'a'), true},
        {"i", accented, false},  // 5002 bytes
        {"i", " \t ", false},
    };
    for (const auto& c : cases) {
        auto r = style_try(*state, keys, c.instructions, c.text);
        if (c.accepted) {
            EXPECT_TRUE(r.ok()) << r.error().text();
        } else {
            EXPECT_EQ(r.error().text(), "bad_style");
        }
    }
    std::size_t sent = server.requests().size();
    // Just the two accepted cases reached the server, so the refused ones were stopped before
    // anything was sent.
    EXPECT_EQ(sent, 2u);
    set("cleanup_model", nullptr);
    EXPECT_EQ(style_try(*state, keys, "i", "t").error().text(), "cleanup_no_model");
    EXPECT_EQ(cleanup_test(*state, keys).error().text(), "cleanup_no_model");
    // An unchanged count shows that a missing model is found before a request goes out.
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(CleanupJobs, DictationCleanupThatFailsEndsAsAnErrorText) {
    FakeProvider server;
    // The order matters: the first run meets the silent reply and the second the 503.
    server.push({.never_answer = true});
    server.push({503, "{}"});
    cleanup_ready(server.base_url());
    auto job = cleanup_job_for_dictation(*state);
    ASSERT_TRUE(job);
    job->timeout = 1;  // the setting's smallest value is 3 s; the path is the same
    // The client gives up by itself after the second set above; the server would keep the
    // connection open without answering.
    EXPECT_EQ(run_cleanup_blocking(*job, "raw text").error().text(), "cleanup_timeout");
    EXPECT_EQ(run_cleanup_blocking(*job, "raw text").error().text(), "cleanup_failed: HTTP 503");
    set("cleanup_provider", "google");
    set("cleanup_model", "gemini");
    auto no_key = cleanup_job_for_dictation(*state);
    ASSERT_TRUE(no_key);
    EXPECT_EQ(run_cleanup_blocking(*no_key, "raw text").error().text(), "cleanup_no_key");
    // One request for each of the first two runs, so neither the timeout nor the 503 led to
    // another attempt.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CleanupJobs, ModelListOfTheConfiguredProvider) {
    FakeProvider server;
    // Holds a repeated id, an order that is not sorted and an embedding model, so the expected
    // result shows all three being dealt with: "Alpha" and "zeta" remain.
    server.push({200, R"({"data":[{"id":"zeta"},{"id":"Alpha"},{"id":"zeta"},{"id":"text-embed"}]})"});
    set("cleanup_provider", "openai_compatible");
    EXPECT_EQ(cleanup_models(*state, keys).error().text(), "cleanup_no_address");
    // No request was made, so the scripted reply is still in the queue for the call below.
    EXPECT_TRUE(server.requests().empty());
    set("cleanup_compat_url", server.base_url() + "/v1/");
    (void)keys.write("Orvanta/openai_compatible", "ck");
    auto names = cleanup_models(*state, keys);
    ASSERT_TRUE(names.ok()) << names.error().text();
    EXPECT_EQ(names.value(), (std::vector<std::string>{"Alpha", "zeta"}));
    auto req = server.requests().at(0);
    // The stored address ends in "/v1/", and the path is joined to it without doubling the slash.
    EXPECT_EQ(req.target, "/v1/models");
    EXPECT_EQ(req.header("authorization"), "Bearer ck");
    set("cleanup_provider", "openai");
    // The key stored above belongs to the compatible server. Each provider has its own entry, so
    // this one finds none.
    EXPECT_EQ(cleanup_models(*state, keys).error().text(), "cleanup_no_key");
}

}  // namespace
}  // namespace ov::cleanup

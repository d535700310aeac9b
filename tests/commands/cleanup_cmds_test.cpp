// The cleanup commands through the command table: the masked key, the key rules, a key store that
// is missing or refuses, and the model list and connection test against a loopback provider, with
// no key or provider address in any error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleanup/cleanup_job.h"
#include "cleanup/memory_key_store.h"
#include "cleanup/fake_provider.h"
#include "commands/cleanup_cmds.h"
#include "commands/page_cmds_fixture.h"
#include "state/settings.h"

namespace ov::commands {
namespace {

using nlohmann::json;
using ov::test::error_of;
using ov::test::FakeProvider;
using ov::test::ScriptedReply;

// Four bullet characters (U+2022), the same number for every key, so the mask does not show how
// long the key is.
const std::string kBullets = "\u2022\u2022\u2022\u2022";

// A key store that can be switched into the states of a desktop keyring: missing (every write and
// removal fails), or refusing only removals; it remembers every secret it was handed.
class ScriptedKeyStore final : public platform::credentials::KeyStore {
public:
    bool available() override { return !missing; }
    // A missing keyring looks the same to a reader as a key that was never stored; only write and
    // remove report an error.
    std::optional<std::string> read(std::string_view target) override {
        if (missing) return std::nullopt;
        return inner.read(target);
    }
    Result<void> write(std::string_view target, std::string_view secret) override {
        handed.emplace_back(secret);
        if (missing) return Error{"keyring_failed", "The name org.freedesktop.secrets was not provided"};
        // Puts the secret into the error text, so a command that copied the store's message
        // unchanged would leak it.
        if (echo_secret_in_error) return Error{"keyring_failed", "rejected " + std::string(secret)};
        return inner.write(target, secret);
    }
    Result<void> remove(std::string_view target) override {
        if (missing || refuse_remove) return Error{"keyring_timeout", "no answer within 3000 ms"};
        return inner.remove(target);
    }

    // Public so that tests can read or plant keys directly, past the failure switches.
    ov::test::MemoryKeyStore inner;
    bool missing = false;
    bool refuse_remove = false;
    bool echo_secret_in_error = false;
    std::vector<std::string> handed;
};

class CleanupCommands : public ov::test::PageCommands {
protected:
    void SetUp() override {
        PageCommands::SetUp();
        // The commands work on keys_ itself, so a switch flipped later in a test takes effect on
        // the next call.
        register_cleanup_commands(table_, keys_);
    }
    // Writes the setting straight to the database, without a command, so it adds no
    // settings-changed event to those a test checks. The lock is released on return, before the
    // next command runs.
    void set(const char* key, const json& value) {
        auto db = state_->db.lock();
        state::put_setting(*db, key, value);
    }
    // Reads the unmasked key under the provider's own target, which the commands never return.
    std::optional<std::string> stored(std::string_view provider) {
        return keys_.inner.read(cleanup::api_key_target(provider));
    }

    ScriptedKeyStore keys_;
};

// The tail is counted in code points, not bytes. In the last case the four characters kept take 2
// + 2 + 3 + 4 = 11 bytes; a cut after four bytes would leave only the emoji. Keys of four
// characters or fewer appear whole, and an empty key gives the bullets alone.
TEST(CleanupKeyMask, LastFourScalarValuesAfterFourBullets) {
    struct Case {
        std::string key, masked;
    } cases[] = {
        {"sk-abcdef1234", kBullets + "1234"},
        {"abc", kBullets + "abc"},
        {"", kBullets},
        {"abcd", kBullets + "abcd"},
        {"key-\u00e9\u00e8\u4e2d\U0001F600", kBullets + "\u00e9\u00e8\u4e2d\U0001F600"},  // several bytes each
    };
    for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
}

// The limit is 500 bytes, inclusive: 500 letters pass and 501 are refused. A refused key comes
// back as nullopt.
TEST(CleanupKeyRules, TrimmedAndMeasuredInBytes) {
    EXPECT_EQ(accepted_api_key("  sk-live-1 \t\n"), "sk-live-1");
    EXPECT_EQ(accepted_api_key("\u3000sk\u00a0"), "sk");  // Unicode blanks trim too
    EXPECT_EQ(accepted_api_key(std::string(500, 'k')), std::string(500, 'k'));
    // The reasons for refusal are: nothing left after trimming, a blank inside the key (the
    // no-break space counts), too many bytes, and bytes that are not valid UTF-8.
    const std::string refused[] = {
        "",
        "   \t ",
        "sk live",
        "sk\u00a0live",
        std::string(501, 'k'),
        std::string(10000, 'k'),
        [] {
            // Built in a loop because the repeating string constructor takes a single char, and
            // this character is three bytes long.
            std::string s;
            for (int i = 0; i < 200; ++i) s += "\u4e2d";  // 200 characters, 600 bytes
            return s;
        }(),
        "sk-\xff\xfe",
    };
    // Prints the length and not the key, since some of these are very long or not valid text.
    for (const auto& k : refused) EXPECT_EQ(accepted_api_key(k), std::nullopt) << k.size();
}

// The key commands name no provider; they act on the one chosen in the cleanup_provider setting,
// under a target of its own in the key store.
TEST_F(CleanupCommands, SetShowAndClearTheSelectedProvidersKey) {
    set("cleanup_provider", "openai");
    EXPECT_EQ(call("cleanup_key").value, nullptr);

    auto r = call("cleanup_key_set", {{"key", "  sk-openai-9876  "}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(event_names(), std::vector<std::string>{"settings-changed"});
    // The store receives the trimmed key, without the blanks that surrounded it in the argument.
    EXPECT_EQ(stored("openai"), "sk-openai-9876");
    EXPECT_EQ(call("cleanup_key").value, kBullets + "9876");

    // Switching the provider switches the key seen; the other stays under its own target.
    set("cleanup_provider", "anthropic");
    EXPECT_EQ(call("cleanup_key").value, nullptr);
    ASSERT_TRUE(call("cleanup_key_set", {{"key", "ant"}}).ok);
    EXPECT_EQ(call("cleanup_key").value, kBullets + "ant");
    ASSERT_TRUE(call("cleanup_key_clear").ok);
    EXPECT_EQ(call("cleanup_key").value, nullptr);
    // Clearing removed only the selected provider's key; openai's is untouched.
    EXPECT_EQ(stored("openai"), "sk-openai-9876");

    // Nothing stored: still a success with the event.
    take_events();
    auto cleared = call("cleanup_key_clear");
    EXPECT_TRUE(cleared.ok);
    EXPECT_EQ(cleared.value, nullptr);
    EXPECT_EQ(event_names(), std::vector<std::string>{"settings-changed"});
}

// A refused key must leave everything as it was: the earlier key stays stored and no event is
// sent, so the page has no reason to reload.
TEST_F(CleanupCommands, BadKeysAreRefusedAndTheStoredKeyStays) {
    set("cleanup_provider", "google");
    ASSERT_TRUE(call("cleanup_key_set", {{"key", "good-key"}}).ok);
    // Drops the event of the successful call above, so that the empty check below covers the
    // refusals alone.
    take_events();
    for (const std::string& bad : {std::string("pasted key with spaces"), std::string(10000, 'x'), std::string("  ")}) {
        auto r = call("cleanup_key_set", {{"key", bad}});
        EXPECT_EQ(error_of(r), "cleanup_bad_key");
    }
    EXPECT_TRUE(event_names().empty());
    EXPECT_EQ(stored("google"), "good-key");
    // A missing argument is a bridge error, not a stored key.
    EXPECT_FALSE(call("cleanup_key_set").ok);
    EXPECT_EQ(stored("google"), "good-key");
}

// Showing the key stays a success with null, because the store's read gives nullopt; only storing
// one has to report the failure.
TEST_F(CleanupCommands, MissingKeyringReadsAsNoKeyAndWritesFailWithoutTheKey) {
    set("cleanup_provider", "openai");
    keys_.missing = true;
    EXPECT_EQ(call("cleanup_key").value, nullptr);
    auto r = call("cleanup_key_set", {{"key", "sk-secret-value"}});
    // rfind(text, 0) looks only at position 0, so a result of 0 means the error starts with that
    // text.
    EXPECT_EQ(error_of(r).rfind("failed: keyring error ", 0), 0u) << error_of(r);
    EXPECT_EQ(error_of(r).find("sk-secret-value"), std::string::npos);
    EXPECT_TRUE(event_names().empty());
}

// The store's message here is "rejected sk-echoed-1". The reply keeps the keyring prefix but must
// not contain the key. Harmless store text does get through, as the refused removal in the next
// test shows.
TEST_F(CleanupCommands, StoreMessageThatEchoesTheKeyIsNotPassedOn) {
    set("cleanup_provider", "openai");
    keys_.echo_secret_in_error = true;
    auto r = call("cleanup_key_set", {{"key", "sk-echoed-1"}});
    EXPECT_EQ(error_of(r).rfind("failed: keyring error ", 0), 0u);
    EXPECT_EQ(error_of(r).find("sk-echoed-1"), std::string::npos) << error_of(r);
}

// Pins the fault where a refused removal was answered as a success and the page showed no key
// while the key was still stored.
TEST_F(CleanupCommands, ClearThatTheStoreRefusesIsAFailureWithNoEvent) {
    set("cleanup_provider", "openai");
    ASSERT_TRUE(call("cleanup_key_set", {{"key", "sk-kept"}}).ok);
    take_events();
    // Switched on only after the key was stored, so that there is something to fail to remove.
    keys_.refuse_remove = true;
    auto r = call("cleanup_key_clear");
    EXPECT_EQ(error_of(r), "failed: keyring error no answer within 3000 ms");
    EXPECT_TRUE(event_names().empty());
    // Reading is not affected by refuse_remove, so the page goes on showing the key that is really
    // still there.
    EXPECT_EQ(call("cleanup_key").value, kBullets + "kept");
}

TEST_F(CleanupCommands, ModelsAndTestOfTheLocalServer) {
    FakeProvider server;
    server.set_handler([](const ov::test::RecordedRequest& req) {
        // The match is exact, and cleanup_url is set below with a trailing slash. The slash has to
        // be dropped when the two are joined: "//api/tags" would get the chat reply, which holds
        // no models.
        if (req.target == "/api/tags") return ScriptedReply{200, R"({"models":[{"name":"qwen"},{"name":"llama"}]})"};
        return ScriptedReply{200, R"({"message":{"content":"Hello there."}})"};
    });
    set("cleanup_provider", "ollama_local");
    set("cleanup_url", server.base_url() + "/");
    auto names = call("cleanup_models");
    ASSERT_TRUE(names.ok) << names.error;
    // The server lists qwen first, so this also pins that the names come back sorted. The extra
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(names.value, (json{"llama", "qwen"}));

    set("cleanup_model", "qwen");
    auto tried = call("cleanup_test");
    ASSERT_TRUE(tried.ok) << tried.error;
    EXPECT_EQ(tried.value["output"], "Hello there.");
    EXPECT_EQ(tried.value["style"], "clean");
    // The time taken differs between runs, so only its type is checked.
    EXPECT_TRUE(tried.value["ms"].is_number_unsigned());
}

// Follows a key all the way: stored through the command with blanks around it, trimmed, read back
// for the request and sent as a bearer token.
TEST_F(CleanupCommands, CompatibleServerGetsTheStoredKey) {
    FakeProvider server;
    server.push({200, R"({"data":[{"id":"gpt-x"},{"id":"b-model"}]})"});
    set("cleanup_provider", "openai_compatible");
    set("cleanup_compat_url", server.base_url() + "/v1");
    ASSERT_TRUE(call("cleanup_key_set", {{"key", " ck-123 "}}).ok);
    auto names = call("cleanup_models");
    ASSERT_TRUE(names.ok) << names.error;
    EXPECT_EQ(names.value, (json{"b-model", "gpt-x"}));
    // at(0) throws if no request was recorded, so a missing request fails the test instead of
    // reading past the end.
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer ck-123");
}

// Every failure of the round trips names the cause, never the key or the address asked.
TEST_F(CleanupCommands, ProviderFailuresNameNoKeyOrAddress) {
    const std::string key = "ck-never-shown";
    // Planted only under the compatible provider's target. The hosted providers below therefore
    // have no key and fail with cleanup_no_key.
    ASSERT_TRUE(keys_.inner.write(cleanup::api_key_target("openai_compatible"), key).ok());
    for (const char* hosted : {"openai", "anthropic", "google", "ollama_cloud"}) {
        set("cleanup_provider", hosted);
        EXPECT_EQ(error_of(call("cleanup_models")), "cleanup_no_key") << hosted;
    }

    set("cleanup_provider", "openai_compatible");
    set("cleanup_compat_url", "");
    // A key is stored for this provider, so the empty address is what remains to be refused.
    EXPECT_EQ(error_of(call("cleanup_models")), "cleanup_no_address");

    struct Case {
        const char* name;
        ScriptedReply reply;
    } cases[] = {
        {"refused", {401, R"({"error":{"message":"bad key"}})"}},
        {"server error", {503, "{}"}},
        {"not json", {200, "<html>", "text/html"}},
        // Half of the body, then silence until the client gives up.
        {"stalls", {.body = R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4o-mini"}]})", .stall_mid_body = true}},
    };
    for (auto& c : cases) {
        // A fresh server for each case, so no reply or stalled connection carries over to the next
        // one.
        FakeProvider server;
        server.push(c.reply);
        const std::string address = server.base_url() + "/v1";
        set("cleanup_compat_url", address);
        set("cleanup_model", "m");
        auto r = call("cleanup_models");
        ASSERT_FALSE(r.ok) << c.name;
        // The cases share only the cleanup_ prefix; the exact code is pinned for the stall alone.
        EXPECT_EQ(r.error.rfind("cleanup_", 0), 0u) << c.name << ": " << r.error;
        // Compared as a string_view because == on two char pointers would compare addresses and
        // not text.
        if (std::string_view(c.name) == "stalls") {
            EXPECT_EQ(r.error, "cleanup_timeout");
        }
        EXPECT_EQ(r.error.find(key), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.error.find("127.0.0.1"), std::string::npos) << c.name << ": " << r.error;
    }

    // An address without a scheme gives an error code, not a request somewhere else.
    set("cleanup_compat_url", "localhost:1/v1");
    auto r = call("cleanup_models");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.find(key), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("localhost:1"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace ov::commands

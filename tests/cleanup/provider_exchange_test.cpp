// Cleanups, model lists and warm-ups against a loopback server that speaks each provider's
// shapes: the exact requests sent, the single retry after HTTP 400, and every status and
// transport failure mapped to its code, with no address, port or key in any error text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "common/time_scale.h"
#include "cleanup/fake_provider.h"
#include "cleanup/model_lists.h"
#include "cleanup/provider_request.h"
#include "cleanup/run_cleanup.h"
#include "cleanup/warmup.h"

namespace ov::cleanup {
namespace {

using test::FakeProvider;
using test::ScriptedReply;
using namespace std::chrono_literals;

// Serves both as the key of the jobs and as the text that expect_no_secrets searches for. The two
// have to stay the same constant, or the search would pass without looking for the key really
// sent.
constexpr const char* kKey = "sk-secret-4f2a";

// Points a job at the loopback server, with a key unless the caller passes nullopt. The timeout is
// in seconds. The job holds just the address, so the server has to stay alive until the run has
// ended.
CleanupJob job_for(const FakeProvider& server, std::string provider, std::optional<std::string> key = kKey) {
    CleanupJob job;
    job.provider = std::move(provider);
    job.base_url = server.base_url();
    job.api_key = std::move(key);
    job.model = "m1";
    job.style_id = "clean";
    job.prompt = "Fix it.";
    job.timeout = 5;
    return job;
}

ScriptedReply ok(std::string body) { return {200, std::move(body)}; }

// Wraps a text in the answer shape of the given provider. Serializing the text as JSON first adds
// the quotes and escapes, so it may hold quotes or newlines itself. The last return is the
// fallback and serves both Ollama providers.
std::string reply_for(const std::string& provider, const std::string& text) {
    json t = text;
    if (provider == "anthropic") return R"({"content":[{"type":"text","text":)" + t.dump() + "}]}";
    if (provider == "google") return R"({"candidates":[{"content":{"parts":[{"text":)" + t.dump() + "}]}}]}";
    if (provider == "openai" || provider == "openai_compatible")
        return R"({"choices":[{"message":{"role":"assistant","content":)" + t.dump() + "}}]}";
    return R"({"model":"m1","message":{"role":"assistant","content":)" + t.dump() + R"(},"done":true})";
}

// The port is searched for as bare digits, so it is found even when an error text leaves out the
// host.
void expect_no_secrets(const std::string& text, const FakeProvider& server) {
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find(std::to_string(server.port())), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
}

TEST(CleanupExchange, EachProviderGetsItsPathBodyAndHeaders) {
    struct Case {
        const char* provider;
        const char* path;
        const char* auth_header;
        std::string auth_value;
    };
    const Case cases[] = {
        {"openai", "/chat/completions", "authorization", std::string("Bearer ") + kKey},
        {"openai_compatible", "/chat/completions", "authorization", std::string("Bearer ") + kKey},
        {"ollama_cloud", "/api/chat", "authorization", std::string("Bearer ") + kKey},
        {"anthropic", "/messages", "x-api-key", kKey},
        {"google", "/models/m1:generateContent", "x-goog-api-key", kKey},
    };
    for (const auto& c : cases) {
        // A fresh server for each case keeps its scripted replies and recorded requests apart from
        // those of the others.
        FakeProvider server;
        server.push(ok(reply_for(c.provider, "Clean text.")));
        CleanupJob job = job_for(server, c.provider);
        CleanupResult r = run_cleanup_blocking(job, "raw words");
        ASSERT_TRUE(r.ok()) << c.provider << ": " << r.error().text();
        EXPECT_EQ(r.value(), "Clean text.");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].target, c.path);
        // The expected body comes from the same builder that the run uses, so this shows that the
        // first body goes out unchanged. What the builder itself produces is pinned in
        // prompt_and_reply_test.cpp.
        EXPECT_EQ(reqs[0].body, dump_compact(build_cleanup_request(job, "raw words").bodies[0])) << c.provider;
        EXPECT_EQ(reqs[0].header("content-type"), "application/json");
        EXPECT_EQ(reqs[0].header(c.auth_header), c.auth_value) << c.provider;
        EXPECT_FALSE(reqs[0].has_header("user-agent"));
        // An Expect header would have the client wait for the server's go-ahead before sending the
        // body, which costs time on each cleanup.
        EXPECT_FALSE(reqs[0].has_header("expect"));
        // Compares two truth values, so it fails both when Anthropic's request lacks the version
        // and when another provider's request has it.
        EXPECT_EQ(reqs[0].has_header("anthropic-version"), std::string(c.provider) == "anthropic");
        if (std::string(c.provider) == "anthropic") {
            EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
        }
    }
}

TEST(CleanupExchange, LocalProviderAndKeylessCompatibleSendNoKey) {
    for (const char* p : {"ollama_local", "openai_compatible"}) {
        FakeProvider server;
        server.push(ok(reply_for(p, "Done.")));
        ASSERT_TRUE(run_cleanup_blocking(job_for(server, p, std::nullopt), "x").ok()) << p;
        auto req = server.requests().at(0);
        EXPECT_FALSE(req.has_header("authorization")) << p;
        EXPECT_FALSE(req.has_header("x-api-key")) << p;
        std::vector<std::string> names;
        for (const auto& [k, v] : req.headers) names.push_back(k);
        // The complete list in the order recorded, so a header added anywhere in the client makes
        // this fail, not just one that carries a key.
        EXPECT_EQ(names, (std::vector<std::string>{"host", "accept", "content-type", "content-length"})) << p;
    }
}

// The replies are scripted in order, a 400 and then a success, so the run can end well only if it
// sends a second request.
TEST(CleanupExchange, A400IsRetriedOnceWithThePlainerBody) {
    for (const char* p : {"openai", "anthropic", "google", "ollama_local"}) {
        FakeProvider server;
        server.push({400, R"({"error":"unknown field"})"});
        server.push(ok(reply_for(p, "Second.")));
        CleanupJob job = job_for(server, p);
        CleanupResult r = run_cleanup_blocking(job, "x");
        ASSERT_TRUE(r.ok()) << p << ": " << r.error().text();
        EXPECT_EQ(r.value(), "Second.");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u) << p;
        // The builder gives the full body first and the plainer one second, and the two requests
        // must follow that order. Sending the first body again would most likely meet the same
        // refusal.
        auto bodies = build_cleanup_request(job, "x").bodies;
        EXPECT_EQ(reqs[0].body, dump_compact(bodies[0]));
        EXPECT_EQ(reqs[1].body, dump_compact(bodies[1]));
        EXPECT_EQ(reqs[1].header("authorization"), reqs[0].header("authorization"));
    }
}

TEST(CleanupExchange, StatusesEndTheCleanupWithTheirCode) {
    struct Case {
        const char* provider;
        std::vector<int> statuses;
        std::string code;
        std::size_t requests;
    };
    // Two requests are expected just where the first status is 400; the others end the cleanup at
    // once. After a retry the second status decides, so 400 followed by 500 is reported as HTTP
    // 500, and a second 400 is final.
    const Case cases[] = {
        {"openai", {400, 400}, "cleanup_failed: HTTP 400", 2},
        {"google", {400, 400}, "cleanup_key_rejected", 2},
        {"openai", {401}, "cleanup_key_rejected", 1},
        {"anthropic", {403}, "cleanup_key_rejected", 1},
        {"openai", {402}, "cleanup_no_credit", 1},
        {"ollama_local", {404}, "cleanup_model_missing", 1},
        {"openai", {429}, "cleanup_rate_limited", 1},
        {"openai", {500}, "cleanup_failed: HTTP 500", 1},
        {"google", {418}, "cleanup_failed: HTTP 418", 1},
        {"openai", {400, 500}, "cleanup_failed: HTTP 500", 2},
        {"openai", {302}, "cleanup_failed: HTTP 302", 1},  // redirects are not followed
    };
    for (const auto& c : cases) {
        FakeProvider server;
        // One reply is pushed for each expected request. The count checked below would show a
        // retry that should not have happened.
        for (int s : c.statuses) server.push({s, "{}"});
        CleanupResult r = run_cleanup_blocking(job_for(server, c.provider), "x");
        EXPECT_EQ(r.error().text(), c.code) << c.provider << " " << c.statuses[0];
        EXPECT_EQ(server.requests().size(), c.requests) << c.code;
    }
}

TEST(CleanupExchange, RepliesThatAreNotAnswers) {
    struct Case {
        ScriptedReply reply;
        std::string code;
    };
    // A body that is not JSON is an unexpected reply, even with status 200. JSON without usable
    // text is a bad answer instead, whether the list is empty, the field is missing or the content
    // is blank. The last case is too long: "short input" has 11 characters, which allows 200 + 3 *
    // 11 = 233, and the answer has 500.
    const Case cases[] = {
        {{200, "<html><body>Welcome</body></html>", "text/html"}, "cleanup_failed: unexpected reply"},
        {{200, R"({"choices":[]})"}, "cleanup_bad_answer"},
        {{200, R"({"unexpected":true})"}, "cleanup_bad_answer"},
        {{200, R"({"choices":[{"message":{"content":"   "}}]})"}, "cleanup_bad_answer"},
        {{200, R"({"choices":[{"message":{"content":")" + std::string(500, 'a') + R"("}}]})"}, "cleanup_bad_answer"},
    };
    for (const auto& c : cases) {
        FakeProvider server;
        server.push(c.reply);
        EXPECT_EQ(run_cleanup_blocking(job_for(server, "openai"), "short input").error().text(), c.code)
            << c.reply.body;
    }
    // Invalid UTF-8 in the reply is replaced, not fatal.
    FakeProvider server;
    // The byte C3 opens a two-byte sequence but a space follows, so it is replaced by U+FFFD and
    // the rest of the text survives. The space also ends the hex escape in the literal, where a
    // hex digit would be taken as part of it.
    server.push(ok("{\"choices\":[{\"message\":{\"content\":\"caf\xc3 ok\"}}]}"));
    CleanupResult r = run_cleanup_blocking(job_for(server, "openai"), "cafe ok");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), "caf\uFFFD ok");
}

TEST(CleanupExchange, AReplyPastTheBoundIsRefused) {
    FakeProvider server;
    // One byte over the bound is enough. Blanks are not JSON, so a reply that got past the size
    // check would end with a different code.
    server.push(ok(std::string(kMaxReplyBytes + 1, ' ')));
    EXPECT_EQ(run_cleanup_blocking(job_for(server, "openai"), "x").error().text(), "cleanup_failed: reply too large");
}

TEST(CleanupExchange, EmptyAddressFailsWithoutSending) {
    FakeProvider server;
    // The code names what the user has to fill in: the address for the two providers where it is
    // theirs to set, the key for the hosted ones.
    for (auto [p, code] : {std::pair{"ollama_local", "cleanup_no_address"},
                           {"openai_compatible", "cleanup_no_address"},
                           {"openai", "cleanup_no_key"},
                           {"anthropic", "cleanup_no_key"},
                           {"google", "cleanup_no_key"},
                           {"ollama_cloud", "cleanup_no_key"}}) {
        // The job does carry a key, so with an empty address the code follows from the provider
        // alone.
        CleanupJob job = job_for(server, p);
        job.base_url.clear();
        EXPECT_EQ(run_cleanup_blocking(job, "x").error().text(), code) << p;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CleanupExchange, TransportFailuresMapToCodesWithoutAddressOrKey) {
    {  // nothing listens
        FakeProvider server;
        CleanupJob job = job_for(server, "openai");
        job.base_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
        CleanupResult r = run_cleanup_blocking(job, "x");
        EXPECT_EQ(r.error().text(), "cleanup_unreachable");
    }
    {  // accepts and never answers: the job's timeout
        FakeProvider server;
        server.push({.never_answer = true});
        CleanupJob job = job_for(server, "openai");
        job.timeout = 1;
        auto start = std::chrono::steady_clock::now();
        // The server has accepted the connection and read the request, so this must not be
        // reported as unreachable.
        EXPECT_EQ(run_cleanup_blocking(job, "x").error().text(), "cleanup_timeout");
        auto took = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the job's one second really ran out, and that the call did
        // not fail early with the same code.
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, ov::test::scaled(4s));
    }
    {  // stalls in the middle of the body
        FakeProvider server;
        // The body would be a valid answer if it arrived in full, so the failure can come just
        // from the stall. The timeout therefore covers the whole transfer, not merely the wait for
        // the first byte.
        server.push({.body = reply_for("openai", "never complete"), .stall_mid_body = true});
        CleanupJob job = job_for(server, "openai");
        job.timeout = 1;
        EXPECT_EQ(run_cleanup_blocking(job, "x").error().text(), "cleanup_timeout");
    }
    {  // HTTPS against a plain HTTP server: the secure connection never comes about
        FakeProvider server;
        CleanupJob job = job_for(server, "openai");
        job.base_url = "https://127.0.0.1:" + std::to_string(server.port());
        EXPECT_EQ(run_cleanup_blocking(job, "x").error().text(), "cleanup_unreachable");
    }
    {  // the connection closes without a reply: the client's own description, no address
        FakeProvider server;
        server.push({.close_without_reply = true});
        CleanupJob job = job_for(server, "openai");
        job.base_url = server.base_url() + "/v1";
        CleanupResult r = run_cleanup_blocking(job, "x");
        // A search with rfind from position 0 can match at the start alone, which makes it a test
        // for the prefix.
        EXPECT_EQ(r.error().text().rfind("cleanup_failed: ", 0), 0u) << r.error().text();
        // The prefix "cleanup_failed: " is 16 bytes long, so anything longer has a description
        // after it.
        EXPECT_GT(r.error().text().size(), 16u);
        expect_no_secrets(r.error().text(), server);
    }
}

// Sets environment variables for one scope and restores them after.
class ScopedEnv {
public:
    // A null value removes the variable for the scope, which is not the same as setting it to
    // empty text. The environment belongs to the whole process, so no other thread should be
    // reading or changing it meanwhile.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (auto [name, value] : vars) {
            const char* old = std::getenv(name);
            // The old value is copied before the change, because setenv may overwrite or free the
            // text that getenv pointed to.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Restores in the order of saving, so a name may be listed once per scope. A second entry
        // would have saved the value set by the first and would put that back last.
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // An absent value marks a variable that was not set before and has to be removed again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(CleanupExchange, ProxiesOfTheEnvironment) {
    // 127.0.0.2 is a local address that is not on the built-in no-proxy list and where nothing
    // listens: a direct attempt is refused, a proxied one reaches the proxy.
    struct Case {
        const char* what;
        const char* http_proxy;  // "P": the proxy server below
        const char* all_proxy;   // "S": the proxy server below, spoken to as SOCKS
        const char* no_proxy;
        bool loopback_target;
        std::string code;  // empty: cleaned
        std::size_t proxied;
    };
    const Case cases[] = {
        {"proxy taken", "P", nullptr, nullptr, false, "", 1},
        {"loopback bypasses it", "P", nullptr, nullptr, true, "", 0},
        {"a lone * turns it off", "P", nullptr, "*", false, "cleanup_unreachable", 0},
        {"a lone * with blanks", "P", nullptr, " * ", false, "cleanup_unreachable", 0},
        {"the user's list is kept", "P", nullptr, "example.org,127.0.0.2", false, "cleanup_unreachable", 0},
        {"a proxy that does not hand shake", nullptr, "S", nullptr, false, "cleanup_unreachable", 0},
    };
    for (const auto& c : cases) {
        FakeProvider proxy;
        FakeProvider direct;
        // Both servers hold a good answer, so a cleanup that takes the wrong route still succeeds
        // and is caught by the proxy's request count.
        proxy.push(ok(reply_for("openai", "Via proxy.")));
        direct.push(ok(reply_for("openai", "Direct.")));
        const std::string http = "http://127.0.0.1:" + std::to_string(proxy.port());
        const std::string socks = "socks5h://127.0.0.1:" + std::to_string(proxy.port());
        // The variables stay set until the end of the iteration and so cover the run below. The
        // upper-case spellings are cleared as well, so that values inherited under those names
        // cannot change a case.
        ScopedEnv env{{"http_proxy", c.http_proxy ? http.c_str() : nullptr},
                      {"all_proxy", c.all_proxy ? socks.c_str() : nullptr},
                      {"ALL_PROXY", nullptr},
                      {"no_proxy", c.no_proxy},
                      {"NO_PROXY", nullptr}};
        CleanupJob job = job_for(direct, "openai");
        if (!c.loopback_target) job.base_url = "http://127.0.0.2:" + std::to_string(test::closed_port());
        CleanupResult r = run_cleanup_blocking(job, "x");
        if (c.code.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().text();
        } else {
            EXPECT_EQ(r.error().text(), c.code) << c.what;
        }
        // A SOCKS greeting is not HTTP: the fake server refuses it without recording a request.
        EXPECT_EQ(proxy.requests().size(), c.proxied) << c.what;
    }
}

TEST(CleanupExchange, ErrorTextsNeverHoldAddressPortOrKey) {
    // Every way a cleanup can fail, one after another against one server.
    std::vector<ScriptedReply> replies = {{400, "{}"},           {400, "{}"},       {401, "{}"},
                                          {500, "{}"},           {200, "not json"}, {.close_without_reply = true},
                                          {.never_answer = true}};
    FakeProvider server;
    for (auto& r : replies) server.push(r);
    CleanupJob job = job_for(server, "openai");
    // Keeps the last scripted reply, the one that never comes, from holding up the test for longer
    // than a second.
    job.timeout = 1;
    // Six runs use up the seven replies: the first takes both 400s, one for the request and one
    // for its retry, and the other five take one each.
    for (int i = 0; i < 6; ++i) {
        CleanupResult r = run_cleanup_blocking(job, "x");
        ASSERT_FALSE(r.ok());
        expect_no_secrets(r.error().text(), server);
    }
    job.base_url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/v1";
    expect_no_secrets(run_cleanup_blocking(job, "x").error().text(), server);
}

TEST(CleanupExchange, ADroppedRunIsCancelledPromptly) {
    FakeProvider server;
    server.push({.never_answer = true});
    CleanupJob job = job_for(server, "ollama_local", std::nullopt);
    // Far above the limits checked below, so a run that ended by its own timeout instead of the
    // cancel would fail them.
    job.timeout = 30;
    CleanupRun run = start_cleanup(job, "x");
    // The run must be in the middle of its transfer when it is dropped. Without this wait it might
    // be cancelled before it had sent anything, and the server would have no connection to see
    // abandoned.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    auto dropped_at = std::chrono::steady_clock::now();
    drop_run_cleanup(std::move(run));
    // Dropping takes the run over and leaves the caller's handle empty, so the handle cannot be
    // waited on afterwards.
    EXPECT_FALSE(run.valid());
    // The transfer ends long before the job's 30 s: the client hangs up.
    EXPECT_TRUE(server.wait_for_abandoned(1, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, ov::test::scaled(5s));
    // A finished run hands back its result.
    FakeProvider second;
    second.push(ok(reply_for("ollama_local", "Fine.")));
    CleanupRun done = start_cleanup(job_for(second, "ollama_local", std::nullopt), "x");
    CleanupResult r = done.wait();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), "Fine.");
}

TEST(CleanupModelFetch, ListsAreFetchedWithTheProvidersHeaders) {
    FakeProvider server;
    server.push(ok(R"({"data":[{"id":"claude-b"},{"id":"claude-a"}]})"));
    ProviderEndpoint ep{"anthropic", server.base_url(), kKey};
    auto reply = fetch_model_names(ep, model_list_path("anthropic"));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    // The names come back sorted: the reply lists claude-b before claude-a.
    EXPECT_EQ(model_names_from_reply("anthropic", reply.value()), (std::vector<std::string>{"claude-a", "claude-b"}));
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    // The target carries a query, so the list path is appended to the base address as it stands
    // and its question mark is not encoded.
    EXPECT_EQ(req.target, "/models?limit=1000");
    EXPECT_EQ(req.header("x-api-key"), kKey);
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_TRUE(req.body.empty());
}

TEST(CleanupModelFetch, EachProvidersListEndpointAndKeyHeader) {
    struct Case {
        const char* provider;
        const char* target;
        const char* header;
        std::string value;
        std::string reply;
        std::vector<std::string> names;
    };
    // The names are filtered and shortened as well as read: whisper-1 is dropped from OpenAI's
    // list, and Google's "models/" prefix is cut off. For ollama_local the expected header value
    // is empty, which is what a header that was not sent reads as.
    const Case cases[] = {
        {"ollama_local",
         "/api/tags",
         "authorization",
         "",
         R"({"models":[{"name":"qwen3:4b","size":1}]})",
         {"qwen3:4b"}},
        {"ollama_cloud",
         "/api/tags",
         "authorization",
         std::string("Bearer ") + kKey,
         R"({"models":[{"name":"gpt-oss:120b"}]})",
         {"gpt-oss:120b"}},
        {"openai",
         "/models",
         "authorization",
         std::string("Bearer ") + kKey,
         R"({"object":"list","data":[{"id":"gpt-5"},{"id":"whisper-1"}]})",
         {"gpt-5"}},
        {"google",
         "/models?pageSize=1000",
         "x-goog-api-key",
         kKey,
         R"({"models":[{"name":"models/gemini-x","supportedGenerationMethods":["generateContent"]}]})",
         {"gemini-x"}},
    };
    for (const auto& c : cases) {
        FakeProvider server;
        server.push(ok(c.reply));
        std::optional<std::string> key;
        if (std::string(c.provider) != "ollama_local") key = kKey;
        auto reply = fetch_model_names({c.provider, server.base_url(), key}, model_list_path(c.provider));
        ASSERT_TRUE(reply.ok()) << c.provider << ": " << reply.error().text();
        EXPECT_EQ(model_names_from_reply(c.provider, reply.value()), c.names) << c.provider;
        auto req = server.requests().at(0);
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, c.target);
        EXPECT_EQ(req.header(c.header), c.value) << c.provider;
    }
}

TEST(CleanupModelFetch, FailuresMapToTheCleanupCodes) {
    struct Case {
        const char* provider;
        ScriptedReply reply;
        std::string code;
    };
    // A model list shares its codes with the cleanups, down to Google's 400 meaning a rejected
    // key, so a failure reads the same wherever it occurs.
    const Case cases[] = {
        {"openai", {401, "{}"}, "cleanup_key_rejected"},
        {"google", {400, "{}"}, "cleanup_key_rejected"},
        {"ollama_local", {404, "{}"}, "cleanup_model_missing"},
        {"openai_compatible", {200, "<html></html>", "text/html"}, "cleanup_failed: unexpected reply"},
    };
    for (const auto& c : cases) {
        FakeProvider server;
        server.push(c.reply);
        auto r = fetch_model_names({c.provider, server.base_url(), kKey}, model_list_path(c.provider));
        EXPECT_EQ(r.error().text(), c.code) << c.provider;
    }
    // A JSON object without the expected list is still a successful fetch. It yields no names, not
    // an error.
    FakeProvider server;
    server.push(ok(R"({"object":"list"})"));
    auto empty = fetch_model_names({"openai_compatible", server.base_url(), std::nullopt}, "/models");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(model_names_from_reply("openai_compatible", empty.value()).empty());

    FakeProvider silent;
    silent.push({.never_answer = true});
    // Passes its own short timeouts, so the test does not sit through the default ones.
    auto timed_out =
        fetch_model_names({"ollama_local", silent.base_url(), std::nullopt}, "/api/tags", HttpTimeouts{1s, 1s});
    EXPECT_EQ(timed_out.error().text(), "cleanup_timeout");
}

TEST(CleanupWarmup, SendsOneGenerateRequestAndIgnoresTheAnswer) {
    FakeProvider server;
    server.push({500, "{}"});
    warm_up_ollama("qwen3:4b", server.base_url() + "/api/generate");
    // Runs to its end before returning, so the recorded requests can be read straight away without
    // waiting.
    auto reqs = server.requests();
    // A single request also shows that the 500 led to no second attempt.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/generate");
    EXPECT_EQ(reqs[0].body, R"({"model":"qwen3:4b","keep_alive":"30m"})");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_FALSE(reqs[0].has_header("authorization"));

    // Started in the background: returns well before the reply comes, the request still arrives.
    FakeProvider slow;
    // The delay is twice the bound on the start below, and both are scaled by the same factor. A
    // start that waited for the reply would therefore miss the bound on a slow machine too.
    slow.push({.delay = ov::test::scaled(std::chrono::milliseconds(2000))});
    auto start = std::chrono::steady_clock::now();
    start_cleanup_warmup("m", slow.base_url() + "/api/generate");
    EXPECT_LT(std::chrono::steady_clock::now() - start, ov::test::scaled(std::chrono::milliseconds(1000)));
    // The start returns before the request is necessarily out, so its arrival has to be waited
    // for.
    EXPECT_TRUE(slow.wait_for_requests(1, 5s));

    // Nothing listening, or a server that never answers: the warm-up just ends.
    warm_up_ollama("m", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/generate");
    FakeProvider silent;
    silent.push({.never_answer = true});
    warm_up_ollama("m", silent.base_url() + "/api/generate", HttpTimeouts{1s, 1s});
    // The call gives no result to check. What counts is that it returned after its timeout and
    // that the request had reached the server.
    EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace
}  // namespace ov::cleanup

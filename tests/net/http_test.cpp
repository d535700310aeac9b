// The HTTP client against the loopback test servers: time limits, the body bound, cancelling,
// streaming with resume, redirects only when asked, and failures whose text names no address, no
// query string and no header value.
#include "net/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "cleanup/fake_provider.h"
#include "common/time_scale.h"
#include "models/hub_server.h"

namespace ov::net {
namespace {

using namespace std::chrono_literals;
using ov::test::FakeProvider;
using ov::test::ScriptedReply;

using ov::test::scaled;

// Runs real requests against servers on the local machine and checks both ends of the exchange. A
// test scripts replies on a FakeProvider or registers files on a HubServer, sets the limits, flags
// or callbacks it needs on a Request from get, and hands it to perform. The result holds either a
// response or an error with a code and a detail, while the servers' recorded requests show what
// was really sent. Callbacks and cancel flags are borrowed from the test's locals, which must
// therefore outlive the request.
Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

TEST(Http, AResponseOfAnyStatusIsAResponse) {
    FakeProvider server;
    // Replies are consumed in the order they are pushed, so this order must match the statuses in
    // the loop below.
    server.push({200, R"({"ok":true})"});
    server.push({404, "gone"});
    // One client makes both requests, so the second also shows that the first left nothing behind
    // that spoils it.
    Client client;
    for (long status : {200L, 404L}) {
        SCOPED_TRACE(status);
        auto got = client.perform(get(server.base_url() + "/x"));
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(got->status, status);
        EXPECT_EQ(got->body, status == 200 ? R"({"ok":true})" : "gone");
        EXPECT_EQ(got->body_bytes, got->body.size());
    }
}

TEST(Http, PostSendsBodyAndHeadersWithoutWaitingForContinue) {
    FakeProvider server;
    server.push({200, "{}"});
    Request r = get(server.base_url() + "/v1/chat");
    r.method = "POST";
    r.body = std::string(100000, 'b');  // large enough for libcurl to ask for "100 Continue" by default
    r.headers = {{"content-type", "application/json"}, {"authorization", "Bearer k", true}};
    r.user_agent = "Orvanta-test/1";
    auto got = perform(r);
    ASSERT_TRUE(got.ok()) << got.error().text();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, r.body);
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
    EXPECT_EQ(reqs[0].header("user-agent"), "Orvanta-test/1");
    EXPECT_FALSE(reqs[0].has_header("expect"));
}

TEST(Http, NoUserAgentUnlessGiven) {
    FakeProvider server;
    server.push({200, "{}"});
    ASSERT_TRUE(perform(get(server.base_url() + "/")).ok());
    EXPECT_FALSE(server.requests().at(0).has_header("user-agent"));
}

// Covers silence before any answer and silence in the middle of a body. The stalled reply runs
// once under each limit, since bytes that have already arrived must not keep either limit from
// ending the request.
TEST(Http, TimeLimitsEndARequestThatGetsNoAnswer) {
    FakeProvider server;
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool idle;  // the idle limit, else the total one
    };
    const Case cases[] = {
        {"never_answers_total", {.never_answer = true}, false},
        {"stalls_mid_body_total", {.body = std::string(4000, 'x'), .stall_mid_body = true}, false},
        {"stalls_mid_body_idle", {.body = std::string(4000, 'x'), .stall_mid_body = true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        Request r = get(server.base_url() + "/slow");
        if (c.idle) {
            // Zero switches the total limit off, so the idle limit has to be the one that ends
            // this request.
            r.total_timeout = 0ms;
            r.idle_timeout = 300ms;
        } else {
            r.total_timeout = 300ms;
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto got = perform(r);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, kTimeout);
        // Both limits report kTimeout, so only the detail shows that the idle one fired; its 300
        // ms appear there as 0.3 s.
        if (c.idle) {
            EXPECT_EQ(got.error().detail, "operation timed out (no data for 0.3 s)");
        }
        // The limit is 0.3 s; the idle check runs about once a second.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, scaled(10s));
    }
}

// The bound is inclusive: with a bound of 1000, a body of 1000 bytes passes and one of 1001 fails,
// collected or streamed. A bound of 0 still accepts an empty body. The last case sends 5 MiB,
// 5242880 bytes, which is over the default bound.
TEST(Http, TheBodyBoundRefusesTheFirstByteTooMany) {
    FakeProvider server;
    struct Case {
        std::size_t body;
        std::uint64_t bound;
        bool streamed;
        bool ok;
    };
    const Case cases[] = {
        {1000, 1000, false, true}, {1001, 1000, false, false}, {1000, 1000, true, true},
        {1001, 1000, true, false}, {0, 0, false, true},        {5u << 20, kDefaultMaxBodyBytes, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.body) + (c.streamed ? " streamed" : ""));
        server.push({200, std::string(c.body, 'z')});
        Request r = get(server.base_url() + "/big");
        r.max_body_bytes = c.bound;
        std::string streamed;
        // The comma expression appends the piece and then yields true, which asks for more; false
        // would end the request with kStopped.
        if (c.streamed) r.on_body = [&](std::string_view piece) { return streamed.append(piece), true; };
        auto got = perform(r);
        EXPECT_EQ(got.ok(), c.ok);
        if (!got.ok()) {
            EXPECT_EQ(got.error(), Error(std::string(kTooLarge), "reply too large"));
        } else {
            // With on_body set, the bytes go to the callback alone and got->body stays empty, yet
            // body_bytes still counts them.
            EXPECT_EQ((c.streamed ? streamed : got->body).size(), c.body);
            EXPECT_EQ(got->body_bytes, c.body);
            if (c.streamed) {
                EXPECT_TRUE(got->body.empty());
            }
        }
    }
}

TEST(Http, TheCancelFlagEndsAWaitingRequest) {
    FakeProvider server;
    server.push({.never_answer = true});
    std::atomic<bool> cancel{false};
    Request r = get(server.base_url() + "/wait");
    // Without a total limit, a request that ignored the flag could not pass by running into that
    // timeout.
    r.total_timeout = 0ms;
    r.cancel = &cancel;
    // The task uses r and cancel by reference. The future is declared after both, so on an early
    // return its destructor waits for the task before they go away.
    auto running = std::async(std::launch::async, [&] { return perform(r); });
    // Cancelling only after the server has the request makes sure that a waiting request is
    // interrupted, not one that has yet to start.
    ASSERT_TRUE(server.wait_for_requests(1, scaled(10s)));
    cancel.store(true);
    ASSERT_EQ(running.wait_for(scaled(20s)), std::future_status::ready);
    auto got = running.get();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, kCancelled);
}

TEST(Http, TheCancelFlagEndsAStreamBetweenPieces) {
    ov::test::HubServer hub;
    hub.add("/f", std::string(64 * 1024, 'q'));
    // Slow mode spreads the body over time, so there is still something left to cancel after the
    // second piece.
    hub.mode = ov::test::HubMode::slow;
    hub.slow_ms = 5;
    std::atomic<bool> cancel{false};
    Request r = get(hub.base() + "f");
    r.cancel = &cancel;
    std::size_t pieces = 0;
    r.on_body = [&](std::string_view) {
        // The callback sets the flag but still returns true, so the end must come from the flag:
        // kCancelled, not the kStopped of a receiver that refuses a piece. A count of exactly 2
        // then shows that no further piece was delivered.
        if (++pieces == 2) cancel.store(true);
        return true;
    };
    auto got = perform(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, kCancelled);
    EXPECT_EQ(pieces, 2u);
}

TEST(Http, StreamingResumesWithARangeAndTellsTheStatusFirst) {
    ov::test::HubServer hub;
    std::string content;
    // The letters repeat every 26 bytes, so a resume at a slightly wrong offset shows in the
    // content. Offset 1000 is 38 full rounds plus 12, so the resumed body must begin with 'm'.
    for (int i = 0; i < 70000; ++i) content += static_cast<char>('a' + i % 26);
    hub.add("/m.bin", content);
    for (std::uint64_t from : {0ull, 1000ull}) {
        SCOPED_TRACE(from);
        Request r = get(hub.base() + "m.bin");
        r.resume_from = from;
        r.max_body_bytes = kNoBodyLimit;
        r.receive_buffer_bytes = 512 * 1024;
        std::vector<long> statuses;
        std::string body;
        r.on_start = [&](long status) {
            // An empty body here proves that the status comes before the first piece, in time for
            // a receiver to decide what to do with the bytes.
            EXPECT_TRUE(body.empty());
            statuses.push_back(status);
            return true;
        };
        r.on_body = [&](std::string_view piece) { return body.append(piece), true; };
        auto got = perform(r);
        ASSERT_TRUE(got.ok()) << got.error().text();
        // Comparing the whole list also checks that on_start ran exactly once. Offset 0 is a plain
        // request answered with 200; offset 1000 sends a range and gets 206.
        EXPECT_EQ(statuses, std::vector<long>{from ? 206L : 200L});
        EXPECT_EQ(got->status, from ? 206 : 200);
        // A plain comparison keeps a failure from printing up to 70000 characters twice.
        EXPECT_TRUE(body == content.substr(from));
        EXPECT_EQ(hub.requests().back().range, from ? "bytes=1000-" : "");
    }
}

TEST(Http, TheReceiverCanStopAtTheStatusOrAtAPiece) {
    ov::test::HubServer hub;
    hub.add("/m.bin", std::string(70000, 'm'));
    // An empty file yields no piece, so this case shows that on_start is called even when no body
    // follows.
    hub.add("/e.bin", "");
    struct Case {
        const char* path;
        bool stop_at_start;
        int starts;
    };
    for (const Case& c : {Case{"m.bin", true, 1}, Case{"m.bin", false, 1}, Case{"e.bin", true, 1}}) {
        SCOPED_TRACE(std::string(c.path) + (c.stop_at_start ? " at start" : " at a piece"));
        Request r = get(hub.base() + c.path);
        int starts = 0, pieces = 0;
        // Counts the call first, then returns false to stop or true to go on.
        r.on_start = [&](long) { return ++starts, !c.stop_at_start; };
        r.on_body = [&](std::string_view) { return ++pieces, false; };
        auto got = perform(r);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, kStopped);
        EXPECT_EQ(starts, c.starts);
        // Stopping at the status must keep every piece back; stopping at a piece must prevent a
        // second one.
        EXPECT_EQ(pieces, c.stop_at_start ? 0 : 1);
    }
}

TEST(Http, RedirectsAreFollowedOnlyWhenAsked) {
    ov::test::HubServer hub;
    hub.add("/m.bin", "the file");
    hub.mode = ov::test::HubMode::redirect;
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        Request r = get(hub.base() + "m.bin");
        r.follow_redirects = follow;
        auto got = perform(r);
        ASSERT_TRUE(got.ok()) << got.error().text();
        // A redirect that is not followed is still a successful result, with the 302 handed to the
        // caller.
        EXPECT_EQ(got->status, follow ? 200 : 302);
        if (follow) {
            EXPECT_EQ(got->body, "the file");
        }
    }
}

// Failures reach logs and pages: their text must never carry the address, the query string (it
// may hold a token) or a header value (it may hold a key).
TEST(Http, FailureTextsNameNoAddressQueryOrKey) {
    const std::string port = std::to_string(ov::test::closed_port());
    struct Case {
        const char* name;
        std::string url;
        // The codes accepted for this case. Some have two because the outcome depends on the
        // machine: a name under .invalid never resolves, but a slow resolver may reach the connect
        // limit before it says so.
        std::vector<std::string_view> codes;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + port + "/v1/models?key=SECRETQUERY", {kUnreachable}},
        {"unresolvable", "http://secret-host-name.invalid/v1?key=SECRETQUERY", {kUnreachable, kTimeout}},
        {"not_web", "file:///etc/secret-host-name?key=SECRETQUERY", {kFailed}},
        {"malformed", "http://secret-host-name:99999999/?key=SECRETQUERY", {kBadRequest, kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = get(c.url);
        r.connect_timeout = 2000ms;
        r.headers = {{"authorization", "Bearer SECRETKEY", true}};
        auto got = perform(r);
        ASSERT_FALSE(got.ok());
        const std::string text = got.error().text();
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), got.error().code), c.codes.end()) << text;
        // Without this, an error with no detail would pass the search below by saying nothing.
        EXPECT_FALSE(got.error().detail.empty());
        // Fragments catch partial leaks too: "SECRET" matches both the query value and the header
        // key, and "secret-host" matches the host names as well as the file path.
        for (std::string_view secret : std::vector<std::string_view>{"SECRET", "secret-host", "127.0.0.1", port})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST(Http, HeadersWithLineBreaksAreNotSent) {
    FakeProvider server;
    // A break in the value could smuggle in a second header, and one in the name could split the
    // header, so both places are tried.
    for (Header h : {Header{"x-a", "v\r\nx-injected: 1"}, Header{"x-a\n", "v"}}) {
        Request r = get(server.base_url() + "/");
        r.headers = {h};
        auto got = perform(r);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), Error(std::string(kBadRequest), "a request header holds a line break"));
    }
    // The refusal comes before anything is sent: the server has seen no request from either round.
    EXPECT_TRUE(server.requests().empty());
}

// Clients on many threads at once share libcurl's one global set-up.
TEST(Http, ClientsOnManyThreadsAtOnce) {
    FakeProvider server;
    // Requests arrive in no fixed order, so scripted replies could not be matched to them. Echoing
    // the target lets each caller recognise its own answer.
    server.set_handler([](const ov::test::RecordedRequest& req) { return ScriptedReply{200, req.target}; });
    std::vector<std::future<Result<Response>>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async,
                                  [&, i] { return perform(get(server.base_url() + "/" + std::to_string(i))); }));
    // Results are read in starting order, whatever order they finish in, so run 3 must hold "/3";
    // another number would mean that replies were mixed up between threads.
    for (int i = 0; i < 8; ++i) {
        auto got = runs[i].get();
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(got->body, "/" + std::to_string(i));
    }
}

}  // namespace
}  // namespace ov::net

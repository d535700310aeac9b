// The command dispatcher: name matching, the bridge's argument rules, sync and async replies,
// and the shape of the reply text the page bridge receives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/time_scale.h"
#include "commands/dispatcher.h"

using namespace ov::commands;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Collects the one reply of a call and how many times the responder was used.
struct Capture {
    // Guards the fields below, because an async command replies from another thread. Tests read
    // them without the lock where no reply can be under way: after a sync dispatch, or once wait()
    // has seen the reply.
    std::mutex m;
    std::condition_variable cv;
    int replies = 0;
    Reply last;
    std::thread::id thread;

    // The responder keeps a bare pointer to this Capture, so the Capture must outlive the call,
    // including an async command that is still running.
    Responder responder() {
        return [this](Reply o) {
            std::lock_guard lock(m);
            ++replies;
            last = std::move(o);
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    // The predicate checks the count first, so a reply that arrived before the wait is not missed
    // and a spurious wakeup is ignored. False means the scaled limit ran out without a reply.
    bool wait(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, ov::test::scaled(limit), [this] { return replies > 0; });
    }
};

// Leaves the call's state registry unset; a test that needs one assigns it before dispatching. The
// responder points at cap, so cap has to stay alive until the reply.
Call make_call(std::string name, Body body, Capture& cap) {
    Call c;
    c.name = std::move(name);
    c.body = std::move(body);
    c.window_label = "main";
    c.respond = cap.responder();
    return c;
}

// Each argument command sends back just what its reader returned, so the tests see the reader's
// result through the normal reply path.
CommandTable echo_table() {
    CommandTable t;
    t.add("app_info", Mode::sync, [](const Invocation&) { return Reply::success(json{{"name", "Orvanta"}}); });
    t.add("text_cmd", Mode::sync, [](const Invocation& inv) { return Reply::success(inv.args.text("id")); });
    t.add("opt_text", Mode::sync, [](const Invocation& inv) {
        // An empty optional becomes the marker "<absent>", which keeps a missing value apart from
        // text that was really sent.
        auto v = inv.args.optional_text("replyTo");
        return Reply::success(v ? json(*v) : json("<absent>"));
    });
    t.add("flag_cmd", Mode::sync, [](const Invocation& inv) { return Reply::success(inv.args.flag("on")); });
    t.add("opt_flag", Mode::sync, [](const Invocation& inv) {
        // The marker is needed here to tell "not given" from a given false: {"usageData": false}
        // answers false, {"usageData": null} answers "<absent>".
        auto v = inv.args.optional_flag("usageData");
        return Reply::success(v ? json(*v) : json("<absent>"));
    });
    t.add("value_cmd", Mode::sync, [](const Invocation& inv) { return Reply::success(inv.args.value("value")); });
    t.add("int_cmd", Mode::sync, [](const Invocation& inv) { return Reply::success(inv.args.int32("x")); });
    t.add("no_args", Mode::sync, [](const Invocation&) { return Reply::success(); });
    return t;
}

}  // namespace

TEST(Dispatcher, MatchesWholeNameExactly) {
    CommandTable t = echo_table();
    // Near misses of app_info: other letter case, a blank at either end, one letter short, a
    // longer name, and the empty name.
    for (const char* name : {"App_info", "APP_INFO", "app_info ", " app_info", "app_inf", "app_info_x", ""}) {
        Capture cap;
        EXPECT_FALSE(t.dispatch(make_call(name, json::object(), cap))) << "'" << name << "'";
        EXPECT_EQ(cap.replies, 0) << "an unknown name is released without a reply";
    }
    Capture cap;
    EXPECT_TRUE(t.dispatch(make_call("app_info", json::object(), cap)));
    ASSERT_EQ(cap.replies, 1);
    EXPECT_TRUE(cap.last.ok);
    EXPECT_EQ(cap.last.value.dump(), R"({"name":"Orvanta"})");
    EXPECT_NE(not_found_text("app_inf").find("app_inf"), std::string::npos);
}

TEST(Dispatcher, ArgumentRulesOfEachKind) {
    struct Case {
        const char* cmd;
        // A Body is either a JSON value or raw bytes, so a row can also test a call that carries
        // no JSON.
        Body body;
        bool ok;
        json value;             // expected result when ok
        const char* must_name;  // a piece of text the error must contain when not ok
    };
    // Null counts as missing for an optional reader but is refused by the required text reader,
    // while value() passes it through. JSON that is no object behaves like an object without keys:
    // 42 gives "<absent>" for opt_text, and null gives a missing key for text_cmd. The int rows
    // sit on the edge of 32 bits: 2147483647 passes and 2147483648 is refused.
    const Case cases[] = {
        {"text_cmd", json{{"id", "abc"}}, true, "abc", nullptr},
        {"text_cmd", json::object(), false, nullptr, "missing required key id"},
        {"text_cmd", json{{"id", nullptr}}, false, nullptr, "id"},
        {"text_cmd", json{{"id", 5}}, false, nullptr, "expected a string"},
        {"text_cmd", json::array({"abc"}), false, nullptr, "missing required key id"},  // not an object
        {"text_cmd", json(nullptr), false, nullptr, "missing required key id"},
        {"text_cmd", RawBody{1, 2, 3}, false, nullptr, "raw bytes"},
        {"opt_text", json::object(), true, "<absent>", nullptr},
        {"opt_text", json{{"replyTo", nullptr}}, true, "<absent>", nullptr},
        {"opt_text", json{{"replyTo", "a@b.c"}}, true, "a@b.c", nullptr},
        {"opt_text", json{{"replyTo", false}}, false, nullptr, "expected a string"},
        {"opt_text", json(42), true, "<absent>", nullptr},
        {"flag_cmd", json{{"on", true}}, true, true, nullptr},
        {"flag_cmd", json{{"on", "true"}}, false, nullptr, "expected a boolean"},
        {"flag_cmd", json{{"on", 1}}, false, nullptr, "expected a boolean"},
        {"flag_cmd", json::object(), false, nullptr, "missing required key on"},
        {"opt_flag", json{{"usageData", nullptr}}, true, "<absent>", nullptr},
        {"opt_flag", json{{"usageData", false}}, true, false, nullptr},
        {"opt_flag", json{{"usageData", "no"}}, false, nullptr, "usageData"},
        {"value_cmd", json{{"value", nullptr}}, true, nullptr, nullptr},
        {"value_cmd", json{{"value", json{{"a", 1}}}}, true, json{{"a", 1}}, nullptr},
        {"value_cmd", json::object(), false, nullptr, "missing required key value"},
        {"int_cmd", json{{"x", -3}}, true, -3, nullptr},
        {"int_cmd", json{{"x", 2147483647}}, true, 2147483647, nullptr},
        {"int_cmd", json{{"x", 2147483648LL}}, false, nullptr, "32-bit"},
        {"int_cmd", json{{"x", 1.5}}, false, nullptr, "32-bit"},
        {"int_cmd", json{{"x", "1"}}, false, nullptr, "32-bit"},
        {"no_args", RawBody{1}, true, nullptr, nullptr},                    // bytes matter only to commands that read
        {"text_cmd", json{{"id", "x"}, {"other", 1}}, true, "x", nullptr},  // unread keys ignored
    };
    CommandTable t = echo_table();
    for (const auto& c : cases) {
        Capture cap;
        // Raw bytes have no JSON form to dump, so failure messages show a marker for them.
        std::string shown = std::holds_alternative<json>(c.body) ? std::get<json>(c.body).dump() : "<bytes>";
        // Dispatch returns true even for the rows with bad arguments: the result says that the
        // name was found, and the refusal travels in the reply.
        ASSERT_TRUE(t.dispatch(make_call(c.cmd, c.body, cap)));
        ASSERT_EQ(cap.replies, 1) << c.cmd << " " << shown;
        EXPECT_EQ(cap.last.ok, c.ok) << c.cmd << " " << shown << " -> " << cap.last.error;
        if (c.ok) {
            // The conversion to json makes the comparison independent of key order. A command that
            // succeeds without a value compares equal to null, as in the no_args row.
            EXPECT_EQ(json(cap.last.value), c.value) << c.cmd << " " << shown;
        } else {
            // must_name is null in the rows that succeed, so it may be used only in this branch.
            EXPECT_NE(cap.last.error.find(c.must_name), std::string::npos) << cap.last.error;
            // Bridge texts name the command and carry no error code of the vocabulary.
            EXPECT_NE(cap.last.error.find(c.cmd), std::string::npos) << cap.last.error;
            // rfind with position 0 can match only at the start of the text, so this says the
            // error does not begin with "failed: ", the prefix given to exceptions a command
            // throws.
            EXPECT_NE(cap.last.error.rfind("failed: ", 0), 0u) << cap.last.error;
        }
    }
}

TEST(Dispatcher, SyncCommandRepliesOnTheDeliveringThreadBeforeReturning) {
    CommandTable t = echo_table();
    Capture cap;
    ASSERT_TRUE(t.dispatch(make_call("no_args", json::object(), cap)));
    // No wait() here: the reply has to be there already when dispatch returns.
    EXPECT_EQ(cap.replies, 1);
    EXPECT_EQ(cap.thread, std::this_thread::get_id());
    // A success without a value is still written with its "ok" key, holding null.
    EXPECT_EQ(reply_text(cap.last), R"({"ok":null})");
}

TEST(Dispatcher, SlowCommandsRunDetachedAndDoNotHoldUpOthers) {
    CommandTable t;
    std::promise<void> release;
    // Shared, because the command copies the gate and two running calls wait on it at the same
    // time; a plain future can be neither copied nor waited on that way.
    std::shared_future<void> gate = release.get_future().share();
    t.add("slow", Mode::async, [gate](const Invocation& inv) {
        gate.wait();  // stays pending until the test lets it go
        return Reply::success(inv.args.text("id"));
    });
    t.add("quick_async", Mode::async, [](const Invocation&) { return Reply::success(1); });
    t.add("quick", Mode::sync, [](const Invocation&) { return Reply::success(2); });

    Capture slow1, slow2, quick_async, quick;
    ASSERT_TRUE(t.dispatch(make_call("slow", json{{"id", "a"}}, slow1)));
    ASSERT_TRUE(t.dispatch(make_call("slow", json{{"id", "b"}}, slow2)));
    // The gate is still shut, so the command cannot have finished and the count is certain to be 0
    // at this point.
    EXPECT_EQ(slow1.replies, 0) << "dispatch returns before an async command is done";

    ASSERT_TRUE(t.dispatch(make_call("quick_async", json::object(), quick_async)));
    ASSERT_TRUE(t.dispatch(make_call("quick", json::object(), quick)));
    // Both slow calls are still blocked here, so this wait can succeed only if the third async
    // command runs independently of them.
    EXPECT_TRUE(quick_async.wait()) << "an async command must not wait behind pending ones";
    EXPECT_NE(quick_async.thread, std::this_thread::get_id());
    EXPECT_EQ(quick.replies, 1);

    // Opens the gate for both slow calls at once. They may finish in either order, so each is
    // checked through its own Capture.
    release.set_value();
    ASSERT_TRUE(slow1.wait());
    ASSERT_TRUE(slow2.wait());
    EXPECT_EQ(json(slow1.last.value), "a");
    EXPECT_EQ(json(slow2.last.value), "b") << "each reply goes to its own call";
    EXPECT_EQ(slow1.replies, 1);
}

TEST(Dispatcher, AsyncCommandArgumentErrorsAreReportedByTheTask) {
    CommandTable t;
    t.add("model_download", Mode::async, [](const Invocation& inv) { return Reply::success(inv.args.text("id")); });
    Capture cap;
    // The wrong type of id does not make dispatch fail. The error arises when the command reads
    // the argument, so it arrives later through the responder.
    ASSERT_TRUE(t.dispatch(make_call("model_download", json{{"id", 7}}, cap)));
    ASSERT_TRUE(cap.wait());
    EXPECT_FALSE(cap.last.ok);
    EXPECT_NE(cap.last.error.find("expected a string"), std::string::npos);
}

TEST(Dispatcher, FailuresBecomeErrorStrings) {
    // A type that is never registered, so looking it up has to fail.
    struct Thing {};
    CommandTable t;
    t.add("coded", Mode::sync, [](const Invocation&) { return Reply::failure("download_network: HTTP 416"); });
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    t.add("throws", Mode::sync, [](const Invocation&) -> Reply { throw std::runtime_error("disk I/O error"); });
    t.add("needs_state", Mode::sync, [](const Invocation& inv) {
        // The error quotes the name passed here, not the C++ type: the lookup is for Thing, yet
        // the text says `AppState`.
        inv.state<Thing>("AppState");
        return Reply::success();
    });
    t.add("needs_app", Mode::sync, [](const Invocation& inv) { return Reply::success(inv.application().app_name()); });

    // Three treatments of an error: a returned failure keeps its text unchanged, a thrown
    // exception gets "failed: " in front, and missing state is reported without that prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"coded", "download_network: HTTP 416"},
        {"throws", "failed: disk I/O error"},
        {"needs_state", "state not managed for field `AppState`"},
        {"needs_app", "state not managed for field `app`"},
    };
    for (auto [cmd, expected] : cases) {
        Capture cap;
        // The call holds a pointer to this registry. The commands here are sync, so it lives long
        // enough as a local of the loop body.
        StateRegistry empty;
        Call c = make_call(cmd, json::object(), cap);
        c.states = &empty;
        ASSERT_TRUE(t.dispatch(std::move(c)));
        ASSERT_EQ(cap.replies, 1);
        EXPECT_FALSE(cap.last.ok);
        EXPECT_EQ(cap.last.error, expected);
    }
    EXPECT_EQ(reply_text(Reply::failure("busy")), R"({"err":"busy"})");
}

TEST(Dispatcher, ReplyTextKeepsDeclaredKeyOrderAndSurvivesBadUtf8) {
    // ordered_json keeps the order of insertion. Plain json sorts its keys and would put dataDir
    // first.
    nlohmann::ordered_json v;
    v["name"] = "Orvanta";
    v["version"] = "0.1.0";
    // The byte 0xFF never occurs in valid UTF-8, and dumping it with the library's default
    // settings throws instead of producing a reply.
    v["dataDir"] = std::string("/home/\xff/x");
    std::string text = reply_text(Reply::success(v));
    // The bad byte comes out as EF BF BD, the UTF-8 form of the replacement character U+FFFD, and
    // the text around it is kept.
    EXPECT_EQ(text, "{\"ok\":{\"name\":\"Orvanta\",\"version\":\"0.1.0\",\"dataDir\":\"/home/\xEF\xBF\xBD/x\"}}");
}

TEST(StateRegistry, FirstRegistrationWins) {
    StateRegistry r;
    EXPECT_EQ(r.try_get<int>(), nullptr);
    EXPECT_TRUE(r.manage(std::make_shared<int>(1)));
    // The refused second registration leaves the first value in place, so the get below still
    // reads 1.
    EXPECT_FALSE(r.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*r.get<int>("int"), 1);
    // get throws for a type that was never registered, where try_get returns null.
    EXPECT_THROW(r.get<double>("double"), BridgeError);
}

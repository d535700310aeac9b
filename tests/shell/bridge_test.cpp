// The native end of the page bridge: message shape, routing to commands or shell facilities, and
// the per-window grants enforced on every facility call.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app_config.h"
#include "shell/bridge.h"
#include "shell/page_assets.h"
#include "shell/snap_layout.h"

using namespace ov::shell;
using nlohmann::json;
using ov::commands::Args;
using ov::commands::Reply;

namespace {

// Joins a real Bridge to the application's own grant rules and a small command table. Tests pass
// in a message as text and compare the JSON reply; the facilities registered here only log
// "<label> <operation>" in facility_calls, so a test can tell a refused call from one that ran.
// table stands before bridge because members are built in that order and bridge is built from it.
// The facilities capture this, so a Fixture must stay where it was built.
struct Fixture {
    ov::commands::CommandTable table;
    Bridge bridge{table, [](std::string_view l, std::string_view op) { return ov::config::window_may(l, op); }};
    std::vector<std::string> facility_calls;

    Fixture() {
        // Answers with the label of the calling window, so {"ok":"pill"} shows both that the
        // command ran and that the label reached it.
        table.add("pill_click", ov::commands::Mode::sync,
                  [](const ov::commands::Invocation& inv) { return Reply::success(std::string(inv.window_label)); });
        // updater:check is registered, so its refusals below come from the grants and not from a
        // missing name. window:is_focused is left out, which the not-found test relies on.
        for (const char* op : {"window:minimize", "window:show", "window:available_monitors", "event:listen",
                               "snap:detach_snap_bounds", "snap:update_snap_bounds", "updater:check"}) {
            bridge.add_facility(op, [this, op](std::string_view label, const Args&) {
                facility_calls.push_back(std::string(label) + " " + op);
                return Reply::success();
            });
        }
    }

    // The callback writes to locals of this function, so the bridge has to answer before handle
    // returns. With no answer the count check fails and parsing the empty string throws; a second
    // answer fails the count check too.
    json send(std::string_view label, std::string_view message) {
        std::string reply;
        int replies = 0;
        bridge.handle(
            label, message,
            [&](std::string r) {
                reply = std::move(r);
                ++replies;
            },
            nullptr, nullptr);
        EXPECT_EQ(replies, 1) << message;
        return json::parse(reply);
    }
    json call(std::string_view label, std::string_view cmd) {
        return send(label, json{{"cmd", cmd}, {"args", json::object()}}.dump());
    }
};

}  // namespace

TEST(Bridge, GrantsDecideEveryFacilityCall) {
    struct Case {
        const char* label;
        const char* op;
        bool allowed;
    };
    // The last row asks for event:listen, which pill may use, under a label without that grant.
    const Case cases[] = {
        {"main", "window:minimize", true},
        {"setup", "window:minimize", true},
        {"setup", "window:show", true},
        {"pill", "window:minimize", false},
        {"pill", "window:show", false},
        {"pill", "window:available_monitors", false},
        {"main", "window:available_monitors", true},
        {"pill", "event:listen", true},
        {"pill", "snap:detach_snap_bounds", true},
        {"pill", "snap:update_snap_bounds", false},
        {"main", "snap:update_snap_bounds", true},
        {"main", "updater:check", false},
        {"setup", "updater:check", false},
        {"other", "event:listen", false},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so the log holds this row's call alone: one entry when
        // allowed, none when refused.
        Fixture f;
        json reply = f.call(c.label, c.op);
        if (c.allowed) {
            EXPECT_EQ(reply, json({{"ok", nullptr}})) << c.label << " " << c.op;
            EXPECT_EQ(f.facility_calls.size(), 1u);
        } else {
            // Stops here if "err" is absent, because reading a missing key from a non-const json
            // object would insert a null.
            ASSERT_TRUE(reply.contains("err")) << c.label << " " << c.op;
            EXPECT_EQ(reply["err"], Bridge::refused_text(c.op, c.label));
            EXPECT_TRUE(f.facility_calls.empty()) << "a refused operation must not run";
        }
    }
}

TEST(Bridge, PageCommandsNeedNoGrantAndUnknownNamesAreNotFound) {
    Fixture f;
    for (const char* label : {"main", "setup", "pill"}) {
        EXPECT_EQ(f.call(label, "pill_click"), json({{"ok", label}}));
    }
    // One letter more than the registered name: names are matched whole, not by prefix.
    EXPECT_EQ(f.call("main", "pill_clicks"), json({{"err", ov::commands::not_found_text("pill_clicks")}}));
    // A granted operation the shell does not offer is not found; an ungranted one is refused first.
    EXPECT_EQ(f.call("main", "window:is_focused")["err"], ov::commands::not_found_text("window:is_focused"));
    EXPECT_EQ(f.call("pill", "window:is_focused")["err"], Bridge::refused_text("window:is_focused", "pill"));
}

// Fault pinned: a message nesting arrays and objects thousands deep overflowed the stack (3005033).
TEST(Bridge, MalformedMessagesAreAnsweredNotDropped) {
    Fixture f;
    // In turn: empty, not JSON, an array, no cmd, a cmd that is a number, and a bare string. send
    // also checks that each one gets exactly one reply.
    for (const char* m : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"("pill_click")"}) {
        json reply = f.send("main", m);
        EXPECT_TRUE(reply.contains("err")) << m;
    }
    // A message without args counts as an empty argument object.
    EXPECT_EQ(f.send("pill", R"({"cmd":"pill_click"})"), json({{"ok", "pill"}}));
    // Nesting deep enough to overflow the stack of the JSON reader is refused, not parsed; ordinary
    // nesting and brackets inside strings pass.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The raw string leaves args and the message open; the final "}}" closes both, so depth is the
    // only thing wrong with this message.
    EXPECT_TRUE(f.send("main", R"({"cmd":"pill_click","args":{"v":)" + deep + "}}").contains("err"));
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    // dump adds the quotes, making one JSON string of 2000 opening brackets. They are text and add
    // no nesting.
    const std::string brackets = json(std::string(2000, '[')).dump();
    EXPECT_EQ(f.send("pill", R"({"cmd":"pill_click","args":{"v":)" + fine + R"(,"s":)" + brackets + "}}"),
              json({{"ok", "pill"}}));
}

// Fault pinned: set_setting took a hotkey naming "key" twice (the last one won), which the settings
// loader refuses; page values are now read as strictly as stored ones.
TEST(Bridge, AnObjectNamingAKeyTwiceIsRefused) {
    Fixture f;
    // The repeats sit in a nested value, in args, at the top level and in an object inside an
    // array.
    const char* repeated[] = {
        R"({"cmd":"pill_click","args":{"key":"hotkey","value":{"mods":["ctrl"],"key":65,"key":66,"keyName":"A"}}})",
        R"({"cmd":"pill_click","args":{"key":"a","key":"b"}})",
        R"({"cmd":"pill_click","cmd":"pill_click"})",
        R"({"cmd":"window:minimize","args":{"v":[{"x":1,"x":1}]}})",
    };
    for (const char* m : repeated) {
        json reply = f.send("main", m);
        ASSERT_TRUE(reply.contains("err")) << m;
        // The wording is checked as well, so a refusal for some other reason does not pass.
        EXPECT_NE(reply["err"].get<std::string>().find("same key twice"), std::string::npos) << reply;
    }
    // The last message names window:minimize, which main may call and the fixture offers, so an
    // empty log shows the refusal came before the call.
    EXPECT_TRUE(f.facility_calls.empty());
    // The same key in different objects is fine.
    EXPECT_EQ(f.send("pill", R"({"cmd":"pill_click","args":{"a":{"key":1},"b":{"key":2}}})"), json({{"ok", "pill"}}));
}

TEST(SnapFallback, ValidatesTheFourIntegersOnly) {
    // Negative positions pass. 4294967296 is 2^32: cut to 32 bits it would become 0 and look
    // valid, so the range has to be checked before narrowing.
    const std::pair<json, bool> cases[] = {
        {json{{"x", 1000}, {"y", 0}, {"width", 46}, {"height", 32}}, true},
        {json{{"x", -3}, {"y", -1}, {"width", 1}, {"height", 1}}, true},
        {json{{"x", 1.5}, {"y", 0}, {"width", 46}, {"height", 32}}, false},
        {json{{"x", "1"}, {"y", 0}, {"width", 46}, {"height", 32}}, false},
        {json{{"y", 0}, {"width", 46}, {"height", 32}}, false},
        {json{{"x", 4294967296LL}, {"y", 0}, {"width", 46}, {"height", 32}}, false},
    };
    for (const auto& [args, ok] : cases) {
        ov::commands::Body body = args;
        bool passed = true;
        // Only BridgeError counts as a refusal; another exception leaves the loop and fails the
        // test.
        try {
            snap_update_bounds_fallback(Args("snap:update_snap_bounds", body));
        } catch (const ov::commands::BridgeError&) {
            passed = false;
        }
        EXPECT_EQ(passed, ok) << args.dump();
    }
}

TEST(PageAssets, BrotliStreamsAreDecodedWholeOrRefused) {
    std::string page = "<!doctype html><title>x</title>" + std::string(50000, 'a');
    std::vector<unsigned char> enc(BrotliEncoderMaxCompressedSize(page.size()));
    // n goes in as the buffer's capacity and comes back as the number of bytes written. Without
    // the resize below, the unused rest of the buffer would follow the stream, which is the
    // trailing-bytes case refused further down.
    size_t n = enc.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                                      reinterpret_cast<const uint8_t*>(page.data()), &n, enc.data()));
    enc.resize(n);
    EXPECT_EQ(brotli_decompress(enc), page);
    EXPECT_FALSE(brotli_decompress(std::span(enc).first(enc.size() / 2))) << "a truncated stream";
    auto trailing = enc;
    trailing.push_back(0x42);
    EXPECT_FALSE(brotli_decompress(trailing)) << "bytes after the end of the stream";
    // The same stream was decoded above under the default limit. The limit counts decoded bytes:
    // the page has 31 + 50000 = 50031.
    EXPECT_FALSE(brotli_decompress(enc, 1000)) << "larger than the limit";
}

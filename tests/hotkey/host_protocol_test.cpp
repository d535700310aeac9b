// The host protocol: reading and writing every message, the line framing, and bad lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "hotkey/host_protocol.h"
#include "hotkey/line_reader.h"
#include "hotkey/shared_hotkey_state.h"
#include "hotkey/strict_json.h"

namespace ov::hotkey {
namespace {

// A hotkey made of modifiers alone has neither key code nor key name; 116 below is the virtual key
// code of F5.
const Hotkey kCtrlWin{{"ctrl", "win"}, {}, {}};
const Hotkey kCtrlF5{{"ctrl"}, 116, "F5"};

TEST(ToHostReading, AcceptsEveryMessageInItsForms) {
    struct Case {
        std::string line;
        ToHost expected;
    };
    // The forms that must mean the same: members in either order, blanks between tokens, a hotkey
    // as an object or as the positional list mods, key, keyName, and an action as a string or as a
    // one-member object holding null. A null hotkey and a missing one both unbind. Unknown members
    // such as "extra" are skipped together with whatever is nested in them.
    const std::vector<Case> cases = {
        {R"({"hold":true})", HoldMsg{true}},
        {R"({"hold":false})", HoldMsg{false}},
        {R"({"recording":true})", RecordingMsg{true}},
        {R"({"capture":false})", CaptureMsg{false}},
        {R"( { "capture" : true } )", CaptureMsg{true}},
        {R"({"binding":{"action":"dictate","hotkey":{"mods":["ctrl","win"],"key":null,"keyName":null}}})",
         BindingMsg{HotkeyAction::dictate, kCtrlWin}},
        {R"({"binding":{"hotkey":{"mods":["ctrl"],"key":116,"keyName":"F5"},"action":"paste_last"}})",
         BindingMsg{HotkeyAction::paste_last, kCtrlF5}},
        {R"({"binding":{"action":"switch_language","hotkey":null}})", BindingMsg{HotkeyAction::switch_language, {}}},
        {R"({"binding":{"action":"switch_language"}})", BindingMsg{HotkeyAction::switch_language, {}}},
        {R"({"binding":{"action":"dictate","extra":{"a":[1,2]},"hotkey":[["ctrl","win"],null,null]}})",
         BindingMsg{HotkeyAction::dictate, kCtrlWin}},
        {R"({"binding":{"action":{"paste_last":null}}})", BindingMsg{HotkeyAction::paste_last, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        auto msg = parse_to_host(c.line, error);
        // Stops the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(msg) << error;
        EXPECT_EQ(*msg, c.expected);
    }
}

// Fault pinned: a NUL byte or a byte order mark ended the JSON early instead of making a bad message (1866985).
TEST(ToHostReading, RejectsBadLinesWithADescription) {
    // Names are case-sensitive, 1 and "true" don't stand in for a boolean, one line holds exactly
    // one message, and a hotkey object needs its "mods". The strings with a NUL are built with an
    // explicit length, since a plain literal would be cut at the NUL and turn into a valid
    // message: the 13 characters of the hold message plus the NUL make 14, and "junk" makes 18.
    const std::vector<std::string> bad = {
        "",
        "   ",
        "{}",
        "[]",
        "null",
        "not json",
        R"({"Hold":true})",
        R"({"hold":1})",
        R"({"hold":"true"})",
        R"({"hold":true,"recording":true})",
        R"({"hold":true}{"hold":false})",
        R"({"hold":true},)",
        R"({"hold":true} x)",
        R"({"binding":{"action":"Dictate"}})",
        R"({"binding":{"action":"dictate","action":"paste_last"}})",
        R"({"binding":{"action":"dictate","hotkey":null,"hotkey":null}})",
        R"({"hold":true,"hold":false})",
        R"({"binding":{"hotkey":null}})",
        R"({"binding":{"action":"dictate","hotkey":{"key":116}}})",
        R"({"binding":{"action":"dictate","hotkey":{"mods":[],"mods":[]}}})",
        R"({"binding":{"action":"dictate","hotkey":{"mods":[],"key":-1}}})",
        R"({"binding":{"action":"dictate","hotkey":5}})",
        R"({"binding":[]})",
        R"({"binding":{"action":7}})",
        R"({"binding":{"action":{"dictate":1}}})",
        R"({"unknown":true})",
        std::string("{\"hold\":true}\0", 14),
        std::string("{\"hold\":true}\0junk", 18),
        "\xEF\xBB\xBF{\"hold\":true}",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(parse_to_host(line, error));
        // A refusal without a text would leave the caller nothing to report.
        EXPECT_FALSE(error.empty());
    }
}

TEST(ToHostReading, DuplicateKeysAreAnErrorAtAnyDepth) {
    std::string error;
    EXPECT_FALSE(parse_to_host(R"({"binding":{"action":"dictate","hotkey":{"mods":[],"key":1,"key":2}}})", error));
    // Checks the reason too, so that a refusal on other grounds doesn't pass for duplicate
    // detection.
    EXPECT_NE(error.find("duplicate"), std::string::npos) << error;
    // The same key in sibling objects is not a duplicate.
    EXPECT_TRUE(parse_to_host(R"({"binding":{"action":"dictate","x":{"a":1},"y":{"a":1}}})", error)) << error;
}

// Fault pinned: the host protocol reader skipped the shared nesting guard, so a line of a few
// hundred thousand brackets overflowed the reader's stack.
TEST(ToHostReading, NestingDeeperThanTheSharedLimitIsRefusedBeforeReading) {
    std::string error;
    // 300000 levels, far more than a reader that recurses once per bracket could hold on a usual
    // stack.
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    EXPECT_FALSE(parse_to_host(R"({"binding":)" + deep + "}", error));
    EXPECT_NE(error.find("nested"), std::string::npos) << error;
    EXPECT_FALSE(parse_from_host(R"({"Pressed":)" + deep + "}", error));
    // 100 levels inside the outer object stay within the limit, so this line gets as far as the
    // check that "hold" is a boolean.
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_FALSE(parse_to_host(R"({"hold":)" + fine + "}", error));  // read, then refused for its shape
    // The error string still held the "nested" text from the first call, so this also needs a
    // later failure to replace the old text.
    EXPECT_EQ(error.find("nested"), std::string::npos) << error;
}

TEST(ToHostReading, AVeryLongLineIsReadLikeAnyOther) {
    // The blanks sit between the colon and the value, so the reader has to cross all 400000 of
    // them before it finds "true".
    std::string padding(400000, ' ');
    std::string error;
    EXPECT_TRUE(parse_to_host("{\"hold\":" + padding + "true}", error)) << error;
    std::string long_name(300000, 'x');
    EXPECT_FALSE(parse_to_host("{\"" + long_name + "\":true}", error));
}

TEST(ToHostWriting, WritesCompactLinesThatReadBack) {
    // Absent parts are written as null, not left out: a modifier-only hotkey still has "key" and
    // "keyName", and an unbound action still has "hotkey".
    const std::vector<std::pair<ToHost, std::string>> cases = {
        {HoldMsg{true}, R"({"hold":true})"},
        {RecordingMsg{false}, R"({"recording":false})"},
        {CaptureMsg{true}, R"({"capture":true})"},
        {BindingMsg{HotkeyAction::dictate, kCtrlWin},
         R"({"binding":{"action":"dictate","hotkey":{"mods":["ctrl","win"],"key":null,"keyName":null}}})"},
        {BindingMsg{HotkeyAction::paste_last, {}}, R"({"binding":{"action":"paste_last","hotkey":null}})"},
    };
    for (const auto& [msg, text] : cases) {
        EXPECT_EQ(serialize_to_host(msg), text);
        std::string error;
        // Compares the optional result itself, so a failed parse counts as a mismatch and nothing
        // empty is dereferenced.
        EXPECT_EQ(parse_to_host(text, error), msg);
    }
}

TEST(FromHostMessages, WriteAndReadBackEveryVariant) {
    using namespace host_event;
    // Events without data are bare strings, those with data one-member objects. A capture that
    // yields null stays distinct from one that yields a list, and window numbers keep their sign,
    // as -2 shows.
    const std::vector<std::pair<FromHost, std::string>> cases = {
        {TypedMsg{12345, 1}, R"({"typed":{"window":12345,"kind":1}})"},
        {TypedMsg{-2, 0}, R"({"typed":{"window":-2,"kind":0}})"},
        {TypedMsg{0, 0}, R"({"typed":{"window":0,"kind":0}})"},
        {EventMsg{Pressed{HotkeyAction::dictate}}, R"({"event":{"Pressed":"dictate"}})"},
        {EventMsg{Pressed{HotkeyAction::switch_language}}, R"({"event":{"Pressed":"switch_language"}})"},
        {EventMsg{Pressed{HotkeyAction::paste_last}}, R"({"event":{"Pressed":"paste_last"}})"},
        {EventMsg{HoldStart{}}, R"({"event":"HoldStart"})"},
        {EventMsg{HoldEnd{}}, R"({"event":"HoldEnd"})"},
        {EventMsg{Cancelled{}}, R"({"event":"Cancelled"})"},
        {EventMsg{Esc{}}, R"({"event":"Esc"})"},
        {EventMsg{Captured{std::nullopt}}, R"({"event":{"Captured":null}})"},
        {EventMsg{Captured{std::vector<std::uint32_t>{75, 162}}}, R"({"event":{"Captured":[75,162]}})"},
    };
    for (const auto& [msg, text] : cases) {
        EXPECT_EQ(serialize_from_host(msg), text);
        std::string line;
        // append_line has to produce the same text as serialize_from_host plus exactly one line
        // feed, which is what the other side splits on.
        append_line(msg, line);
        EXPECT_EQ(line, text + "\n");
        std::string error;
        EXPECT_EQ(parse_from_host(text, error), msg) << error;
    }
}

TEST(FromHostMessages, RejectsWhatTheHostNeverWrites) {
    // Range limits are tested one step outside: kind 256 doesn't fit a byte, and
    // 9223372036854775808 is one more than a signed 64-bit window can hold. The last string has 15
    // characters of valid JSON, a NUL and three more, hence the length 19.
    for (const std::string& line : std::vector<std::string>{
             "", "{}", R"({"event":"Pressed"})", R"({"event":"holdstart"})", R"({"event":{"Pressed":"Dictate"}})",
             R"({"typed":{"window":1}})", R"({"typed":{"window":1,"kind":256}})",
             R"({"typed":{"window":1.5,"kind":1}})", R"({"typed":{"window":9223372036854775808,"kind":1}})",
             R"({"event":{"Captured":[-1]}})", R"({"event":"Esc"} trailing)",
             R"({"typed":{"window":1,"kind":1,"kind":0}})", std::string("{\"event\":\"Esc\"}\0\"x\"", 19)}) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(parse_from_host(line, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Utf8Check, TellsWellFormedTextFromBrokenBytes) {
    // The broken cases also cover a sequence cut short (E2 announces three bytes, two are there),
    // a byte that can't occur in UTF-8 (FF) and a continuation byte with no lead byte (80 after
    // "a").
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x8E\xA4", true},
        {"\xE2\x82", false},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"a\x80", false},
    };
    // PrintToString escapes the broken bytes, so a failure message stays readable.
    for (const auto& [text, ok] : cases) EXPECT_EQ(hotkey::is_valid_utf8(text), ok) << ::testing::PrintToString(text);
}

// Lines through a real pipe, written in pieces: CRLF, blank lines, a long line, a last line
// without a line feed.
TEST(LineReader, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string big(300000, 'z');
    // The text is larger than a pipe's usual buffer, so writing it all before reading would block
    // forever; hence the separate thread.
    std::thread writer([&] {
        const std::string text = "one\r\ntwo\n\n\r\r\n" + big + "\nlast";
        // Pieces of 4093 bytes ignore line boundaries: the first holds four whole lines and the
        // start of the long one, which the reader must join from many reads.
        for (std::size_t i = 0; i < text.size(); i += 4093) {
            auto part = text.substr(i, 4093);
            ASSERT_EQ(write(fds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
        }
        // The reader hands out "last" and then stops only because the closed end signals the end
        // of input.
        close(fds[1]);
    });
    hotkey::LineReader reader(fds[0]);
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    writer.join();
    close(fds[0]);
    // From "\r\r\n" only the carriage return next to the line feed goes, which leaves "\r"; the
    // empty line is kept as an entry.
    const std::vector<std::string> expected = {"one", "two", "", "\r", big, "last"};
    EXPECT_EQ(lines, expected);
}

TEST(SharedHotkeyState, RemembersBindingsAndFlagsForTheReplay) {
    SharedHotkeyState s;
    s.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    s.remember(BindingMsg{HotkeyAction::paste_last, kCtrlF5});
    s.remember(BindingMsg{HotkeyAction::switch_language, Hotkey{{"rctrl"}, {}, {}}});
    s.remember(RecordingMsg{true});
    // Re-binding moves the action to the end of the list.
    s.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    // Ctrl is bit 1 and Win bit 8, so Ctrl+Win gives 9. "rctrl" is recorded in right_only as 163,
    // the virtual key code of the right Ctrl key.
    auto b = s.bindings();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].action, HotkeyAction::paste_last);
    EXPECT_EQ(b[0].bits, 1);
    EXPECT_EQ(b[1].right_only, 163u);
    EXPECT_EQ(b[2].action, HotkeyAction::dictate);
    EXPECT_EQ(b[2].bits, 9);

    const std::vector<ToHost> replay = s.replay();
    // Bindings come first in list order, then all three flags, including hold and capture, which
    // were never set and are replayed as false.
    const std::vector<ToHost> expected = {
        BindingMsg{HotkeyAction::paste_last, kCtrlF5},
        BindingMsg{HotkeyAction::switch_language, Hotkey{{"rctrl"}, {}, {}}},
        BindingMsg{HotkeyAction::dictate, kCtrlWin},
        HoldMsg{false},
        RecordingMsg{true},
        CaptureMsg{false},
    };
    EXPECT_EQ(replay, expected);
}

TEST(SharedHotkeyState, ABindingThatDoesNotCompileLeavesTheActionUnbound) {
    for (const auto& mods :
         std::vector<std::vector<std::string>>{{"ctrl", "rctrl"}, {"ctrl", "hyper"}, {"rshift", "ralt"}}) {
        // Each case starts from a working binding, so an empty list proves that the failed one
        // removed it and not merely that nothing was added. The cases are a modifier given both
        // generally and as its right key, an unknown name, and two right-hand modifiers together.
        SharedHotkeyState s;
        s.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
        s.remember(BindingMsg{HotkeyAction::dictate, Hotkey{mods, {}, {}}});
        EXPECT_TRUE(s.bindings().empty()) << ::testing::PrintToString(mods);
    }
    SharedHotkeyState s;
    s.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    // Unbinding on purpose ends in the same state as a hotkey that doesn't compile.
    s.remember(BindingMsg{HotkeyAction::dictate, std::nullopt});
    EXPECT_TRUE(s.bindings().empty());
}

}  // namespace
}  // namespace ov::hotkey

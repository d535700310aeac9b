// The Hotkey record: building from pressed keys, re-validation, display text and the JSON form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hotkey/hotkey_record.h"

namespace ov::hotkey {
namespace {

using Codes = std::vector<std::uint32_t>;

// One row holds the codes pressed, then either the error the builder must give or the modifiers
// and key it must build. When an error is set, mods and key are not compared.
struct FromKeysCase {
    Codes codes;
    std::optional<HotkeyError> error;
    std::vector<std::string> mods;
    std::optional<std::uint32_t> key;
};

// The rows pin down how codes become a record. Generic, left and right codes share a name (17 and
// 162 both give "ctrl"), repeated modifiers collapse, and names come out as ctrl, alt, shift, win
// whatever the order pressed: {92, 160, 116} gives "shift", "win" and 116. A right-hand Ctrl, Alt
// or Shift alone keeps its side, so {163} gives "rctrl", but {163, 116} gives plain "ctrl".
// Ordinary keys do not collapse: {75, 75} is one_key, and that error comes before reserved, as
// {162, 9, 75} shows.
TEST(HotkeyFromKeys, BuildsOrRejectsEachCombination) {
    const std::vector<FromKeysCase> cases = {
        {{17, 91}, {}, {"ctrl", "win"}, {}},
        {{91, 162}, {}, {"ctrl", "win"}, {}},
        {{162, 91, 162}, {}, {"ctrl", "win"}, {}},
        {{164, 160, 92}, {}, {"alt", "shift", "win"}, {}},
        {{163}, {}, {"rctrl"}, {}},
        {{163, 163}, {}, {"rctrl"}, {}},
        {{165}, {}, {"ralt"}, {}},
        {{161}, {}, {"rshift"}, {}},
        {{162}, HotkeyError::too_common, {}, {}},
        {{17}, HotkeyError::too_common, {}, {}},
        {{162, 163}, HotkeyError::too_common, {}, {}},
        {{}, HotkeyError::too_common, {}, {}},
        {{91}, HotkeyError::too_common, {}, {}},
        {{162, 75}, HotkeyError::too_common, {}, {}},
        {{162, 60}, HotkeyError::too_common, {}, {}},  // 48..90 counts as a whole
        {{162, 116}, {}, {"ctrl"}, 116},
        {{162, 32}, {}, {"ctrl"}, 32},
        {{160, 116}, HotkeyError::too_common, {}, {}},
        {{91, 116}, HotkeyError::too_common, {}, {}},
        {{162, 164, 75}, {}, {"ctrl", "alt"}, 75},
        {{116}, {}, {}, 116},
        {{135}, {}, {}, 135},
        {{136}, HotkeyError::needs_modifier, {}, {}},
        {{75}, HotkeyError::needs_modifier, {}, {}},
        {{9}, HotkeyError::reserved, {}, {}},
        {{162, 9}, HotkeyError::reserved, {}, {}},
        {{27}, HotkeyError::reserved, {}, {}},
        {{164, 115}, HotkeyError::reserved, {}, {}},
        {{162, 164, 115}, HotkeyError::reserved, {}, {}},
        {{162, 115}, {}, {"ctrl"}, 115},
        {{162, 75, 76}, HotkeyError::one_key, {}, {}},
        {{75, 75}, HotkeyError::one_key, {}, {}},
        {{162, 9, 75}, HotkeyError::one_key, {}, {}},
        {{163, 116}, {}, {"ctrl"}, 116},
        {{92, 160, 116}, {}, {"shift", "win"}, 116},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        auto r = hotkey_from_keys(c.codes);
        if (c.error) {
            // A failed ASSERT leaves the test body, so a result of the wrong kind also ends the
            // rows after it; without the check std::get would throw.
            ASSERT_TRUE(std::holds_alternative<HotkeyError>(r));
            EXPECT_EQ(std::get<HotkeyError>(r), *c.error);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Hotkey>(r)) << hotkey_error_code(std::get<HotkeyError>(r));
        const auto& h = std::get<Hotkey>(r);
        EXPECT_EQ(h.mods, c.mods);
        EXPECT_EQ(h.key, c.key);
        EXPECT_EQ(h.keyName.has_value(), c.key.has_value());
    }
}

// The stored name is the namer's answer for the one key that is not a modifier, unchanged: 162 and
// 164 become modifiers, 116 becomes "<116>".
TEST(HotkeyFromKeys, TakesTheKeyNameFromTheNamer) {
    auto r = hotkey_from_keys(Codes{162, 164, 116}, [](std::uint32_t k) { return "<" + std::to_string(k) + ">"; });
    ASSERT_TRUE(std::holds_alternative<Hotkey>(r));
    EXPECT_EQ(std::get<Hotkey>(r).keyName, "<116>");
    EXPECT_EQ(default_key_name(116), "F5");
    EXPECT_EQ(default_key_name(32), "Space");
    // A code without a name of its own falls back to "Key " and its decimal number, so the text is
    // not empty.
    EXPECT_EQ(default_key_name(250), "Key 250");
}

// A record passes only in the builder's own form: known names, each once, in its order, and a
// combination it would allow. {"rctrl"} with 116 fails because the builder turns code 163 beside a
// key into "ctrl"; {"ctrl"} alone fails as too common.
TEST(CheckHotkey, AcceptsOnlyWhatTheBuilderWouldMake) {
    struct Case {
        std::vector<std::string> mods;
        std::optional<std::uint32_t> key;
        bool valid;
    };
    const std::vector<Case> cases = {
        {{"ctrl", "win"}, {}, true},
        {{"win", "ctrl"}, {}, false},
        {{"ctrl"}, {}, false},
        {{"rctrl"}, {}, true},
        {{"rctrl"}, 116, false},
        {{"ctrl", "ctrl"}, 116, false},
        {{"ctrl", "rctrl"}, {}, false},
        {{"ctrl", "alt"}, 116, true},
        {{"alt", "ctrl"}, 116, false},
        {{"ctrl", "super"}, {}, false},
        {{}, 116, true},
        {{}, 75, false},
        {{"ctrl"}, 27, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.mods));
        // Every row carries the name "x", also those without a key. That {"ctrl", "win"} still
        // passes shows that a name left over without a key does not make the record invalid.
        EXPECT_EQ(check_hotkey(Hotkey{c.mods, c.key, std::string("x")}), c.valid);
    }
}

TEST(HotkeyDisplayText, JoinsNamesWithPlus) {
    EXPECT_EQ(hotkey_display_text(default_dictation_hotkey()), "Ctrl+Super");
    EXPECT_EQ(hotkey_display_text(Hotkey{{"rshift"}, {}, {}}), "Right Shift");
    EXPECT_EQ(hotkey_display_text(Hotkey{{"ctrl", "alt"}, 116, "F5"}), "Ctrl+Alt+F5");
    // An empty key name still counts as a part, which leaves the plus at the end.
    EXPECT_EQ(hotkey_display_text(Hotkey{{"ctrl"}, 116, ""}), "Ctrl+");
    EXPECT_EQ(hotkey_display_text(Hotkey{{"odd", "win"}, {}, {}}), "odd+Super");
    EXPECT_EQ(hotkey_display_text(Hotkey{{}, {}, {}}), "");
}

// The Super key reads alike in hotkey texts (log, tray, diagnostics) and as the pages' keycap,
// which takes its name from the platform text table; what is stored keeps the name "win".
TEST(HotkeyDisplayText, TheSuperKeyHasTheNameThePagesGiveIt) {
    const auto table_path =
        std::filesystem::path(std::getenv("OV_SOURCE_DIR")) / "app/src/platform/texts/platform_texts.json";
    std::ifstream in(table_path);
    ASSERT_TRUE(in) << table_path;
    const auto table = nlohmann::json::parse(in);
    const std::string page_name = table["pages"]["keys.win"]["text"];
    EXPECT_EQ(hotkey_display_text(default_dictation_hotkey()), "Ctrl+" + page_name);
    EXPECT_EQ(hotkey_display_text(Hotkey{{"ctrl", "alt", "shift", "win"}, 116, "F5"}),
              "Ctrl+Alt+Shift+" + page_name + "+F5");
    const std::string example = table["pages"]["settings.hotkeyErrors.too_common"]["text"];
    // The message must contain the default hotkey spelled exactly as the display text spells it,
    // so a change to either wording alone fails here.
    EXPECT_NE(example.find(hotkey_display_text(default_dictation_hotkey())), std::string::npos) << example;
    EXPECT_EQ(serialize_hotkey(default_dictation_hotkey()), R"({"mods":["ctrl","win"],"key":null,"keyName":null})");
}

// Only the shape is checked, not whether the hotkey is usable: empty mods with a null key parse,
// though the builder rejects an empty press. An object needs mods, may omit key and keyName, and
// may hold other members; an array needs all three places. The key must be written as an integer
// that fits 32 unsigned bits, so 116.0 and 1e2 fail although their values are whole, and
// 4294967296 fails rather than wrapping to 0.
TEST(ParseHotkey, ReadsObjectsAndArraysStrictly) {
    using nlohmann::json;
    struct Case {
        std::string text;
        std::optional<Hotkey> expected;
    };
    const std::vector<Case> cases = {
        {R"({"mods":["ctrl","win"]})", Hotkey{{"ctrl", "win"}, {}, {}}},
        {R"({"mods":["ctrl"],"key":116,"keyName":"F5","extra":[1]})", Hotkey{{"ctrl"}, 116, "F5"}},
        {R"({"mods":[],"key":null,"keyName":null})", Hotkey{{}, {}, {}}},
        {R"({"mods":[],"key":4294967295})", Hotkey{{}, 4294967295u, {}}},
        {R"([["alt"],116,"F5"])", Hotkey{{"alt"}, 116, "F5"}},
        {R"([[],null,null])", Hotkey{{}, {}, {}}},
        {R"({"key":116})", {}},
        {R"({"mods":[],"key":-1})", {}},
        {R"({"mods":[],"key":4294967296})", {}},
        {R"({"mods":[],"key":116.0})", {}},
        {R"({"mods":[],"key":1e2})", {}},
        {R"({"mods":[],"key":"116"})", {}},
        {R"({"mods":"ctrl"})", {}},
        {R"({"mods":[1]})", {}},
        {R"({"mods":[],"keyName":5})", {}},
        {R"(["ctrl"])", {}},
        {R"([[],116])", {}},
        {R"("ctrl")", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto h = parse_hotkey(json::parse(c.text), &error);
        EXPECT_EQ(h, c.expected);
        if (!c.expected) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(SerializeHotkey, WritesCompactOrderedJsonThatReadsBack) {
    EXPECT_EQ(serialize_hotkey(default_dictation_hotkey()), R"({"mods":["ctrl","win"],"key":null,"keyName":null})");
    const Hotkey h{{"ctrl", "alt"}, 116, "F\"5"};
    EXPECT_EQ(serialize_hotkey(h), R"({"mods":["ctrl","alt"],"key":116,"keyName":"F\"5"})");
    // Holds only if the quote in the name is escaped on writing and restored on reading.
    EXPECT_EQ(parse_hotkey(nlohmann::json::parse(serialize_hotkey(h))), h);
    // A name with broken UTF-8 is written with a replacement character instead of failing.
    EXPECT_EQ(serialize_hotkey(Hotkey{{}, 116, std::string("\xff")}),
              "{\"mods\":[],\"key\":116,\"keyName\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ov::hotkey

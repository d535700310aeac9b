/*
 * Pins down the JSON helpers: parsing reports bad input through an empty result instead of an
 * exception, the strict form also refuses repeated keys and gives a reason, and dumping copes with
 * broken text. Key order depends on the type used, sorted for json and as inserted for
 * ordered_json.
 */
#include "common/json_util.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(JsonUtil, DuplicateKeysAreFoundAtAnyDepthButOnlyWithinOneObject) {
    struct Case {
        const char* text;
        bool duplicate;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", true},
        {R"({"a":1,"b":{"c":1,"c":1}})", true},
        {R"([{"x":[{"k":1,"k":2}]}])", true},
        {R"({"a":{"b":1},"b":2})", false},  // same name in different objects
        {R"([{"a":1},{"a":1}])", false},
        {R"({"a":1,"A":2})", false},  // names compare exactly
        {R"({"a":1,"a":)", false},    // not JSON at all
        {R"("a")", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_duplicate_keys(c.text), c.duplicate) << c.text;
}

TEST(JsonUtil, StrictParseRejectsDuplicatesAndJunkWithAReason) {
    std::string error;
    EXPECT_FALSE(parse_json_strict(R"({"mods":[],"mods":["ctrl"]})", &error));
    // The reason must name the repeated key, so that a person can find it in the text.
    EXPECT_NE(error.find("duplicate key \"mods\""), std::string::npos) << error;
    EXPECT_FALSE(parse_json_strict(R"({"a":1} x)", &error));
    EXPECT_FALSE(error.empty());
    const auto ok = parse_json_strict(R"({"b":1,"a":[1,2]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"][1], 2);
}

TEST(JsonUtil, ParseNeverThrows) {
    // Covers empty input, cut-off words, a trailing comma, a byte that is not UTF-8 and two values
    // in a row. Blanks around a single value are fine.
    for (const char* bad : {"", "tru", "{", "[1,]", "\"\xff\"", "1 2", "nul"})
        EXPECT_FALSE(parse_json(bad).has_value()) << bad;
    EXPECT_EQ(*parse_json(" 5 "), 5);
}

TEST(JsonUtil, CompactDumpReplacesInvalidUtf8InsteadOfThrowing) {
    // Neither byte can occur in UTF-8, and by default the library's dump throws on them. Each is
    // replaced by its own U+FFFD, so two come out.
    json v = {{"text", std::string("ok \xff\xfe end")}};
    std::string out;
    ASSERT_NO_THROW(out = dump_compact(v));
    EXPECT_EQ(out, "{\"text\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
    EXPECT_EQ(dump_compact(json{{"b", 1}, {"a", nullptr}}), R"({"a":null,"b":1})");
}

TEST(JsonUtil, OrderedRecordsKeepDeclaredOrderAndMapsSortKeys) {
    ordered_json rec;
    rec["zeta"] = 1;
    rec["alpha"] = 2;
    EXPECT_EQ(dump_compact(rec), R"({"zeta":1,"alpha":2})");
    json map;
    map["zeta"] = 1;
    map["alpha"] = 2;
    EXPECT_EQ(dump_compact(map), R"({"alpha":2,"zeta":1})");
}

TEST(JsonUtil, NonNegativeIntegerMeansAnUnsignedJsonInteger) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // The form decides, not the value: 5.0 and 5e0 equal five but parse as floating point, so they
    // are refused.
    for (const Case& c : {Case{"5", true}, Case{"0", true}, Case{"5.0", false}, Case{"-5", false}, Case{"\"5\"", false},
                          Case{"5e0", false}, Case{"true", false}})
        EXPECT_EQ(is_non_negative_integer(*parse_json(c.text)), c.accepted) << c.text;
}

}  // namespace
}  // namespace ov

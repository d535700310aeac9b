/*
 * Pins the program's text rules on raw UTF-8 bytes: which characters count as white space, full
 * lower-casing, counting by scalar value, and repair of invalid input. Expected values are spelled
 * as bytes, so a result that merely looks alike fails. Invalid bytes become U+FFFD in lower-casing
 * and sanitizing alike.
 */
#include "common/unicode.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(Unicode, TrimsExactlyTheWhiteSpaceProperty) {
    struct Case {
        std::string in, trimmed;
    };
    // A hex escape takes every hex digit after it, so the literals are split: without the break,
    // the letter a would become part of the escape.
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r a \r\n", "a"},
        {"\xC2\xA0"
         "a"
         "\xC2\x85",
         "a"},  // no-break space, next line
        {"\xE3\x80\x80"
         "a"
         "\xE2\x80\xAF",
         "a"},  // ideographic space, narrow no-break space
        {"\xE1\x9A\x80"
         "a"
         "\xE2\x80\x8A",
         "a"},  // ogham space mark, hair space
        {"\xE2\x80\xA8"
         "a"
         "\xE2\x80\xA9",
         "a"},  // line and paragraph separator
        {"\xE2\x80\x8B"
         "a"
         "\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "a"
         "\xE2\x80\x8B"},  // zero width space is not
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // nor the byte-order mark
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trim_end_white_space("  a  "), "  a");
    EXPECT_EQ(trim_start_white_space("  a  "), "a  ");
}

TEST(Unicode, ContainsWhiteSpaceAnywhere) {
    EXPECT_FALSE(contains_white_space("http://example.com/a"));
    EXPECT_TRUE(contains_white_space("http://exa mple.com"));
    EXPECT_TRUE(contains_white_space("http://example.com\xE3\x80\x80"));
    // A zero width space lacks the White_Space property, so it does not count here either.
    EXPECT_FALSE(contains_white_space("http://example.com\xE2\x80\x8B"));
}

TEST(Unicode, FullLowerCasingChangesLengthsAndUsesContext) {
    EXPECT_EQ(to_lower_full("HELLO World"), "hello world");
    EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");             // I with dot -> i + combining dot
    // The same capital sigma gives two results: ending the first word it becomes CF 82, starting
    // the second CF 83. Lower-casing one character at a time could not tell them apart.
    EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F"),  // final sigma in context
              "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF");
    EXPECT_EQ(to_lower_full("\xC3\x84RGER"), "\xC3\xA4rger");
    EXPECT_EQ(to_lower_full("A\xFF"
                            "B"),
              "a\xEF\xBF\xBD"
              "b");  // invalid byte replaced
    EXPECT_EQ(to_lower_full(""), "");
}

TEST(Unicode, CountsScalarValuesNotBytes) {
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
    // 600 bytes, 300 characters.
    EXPECT_EQ(scalar_count(accented), 300u);
    EXPECT_EQ(scalar_count("\xF0\x9F\x98\x80"), 1u);  // outside the BMP: one scalar
    // The invalid byte counts as one, like the U+FFFD that would replace it.
    EXPECT_EQ(scalar_count("a\xFF"
                           "b"),
              3u);
}

TEST(Unicode, InvalidSequencesAreReplacedOneByteAtATime) {
    struct Case {
        std::string in, out;
    };
    // One U+FFFD per bad byte, not per broken sequence: the truncated E2 82 gives two, where many
    // decoders give one.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays
        {"a\xC0\xAF"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},                                                     // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out);
        // Valid must mean exactly that sanitizing changes nothing, also for text that already
        // holds U+FFFD.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
    // The surrogate pair joins into one scalar, 0x10000 + (0x3D << 10) + 0x200 = U+1F600, hence
    // four bytes and not two three-byte halves.
    EXPECT_EQ(utf16_to_utf8(u"a\xD83D\xDE00"
                            "b"),
              "a\xF0\x9F\x98\x80"
              "b");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace ov

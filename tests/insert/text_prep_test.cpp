// Cleaning a text before insertion, terminal line breaks, white-space ends, window kinds.

#include "insert/text_prep.h"

#include <gtest/gtest.h>

#include "insert/target_window.h"

namespace ov::insert {
namespace {

// Each row goes through clean_text on its own, and SCOPED_TRACE names the input of a failing row.
TEST(CleanText, RemovesControlCharactersButLineFeedAndTab) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The length 3 keeps the NUL inside the first input. The c1 literal is split because "e" would
    // otherwise extend the hex escape. Each invalid byte, 0xff and 0xfe, becomes its own U+FFFD.
    const Case cases[] = {
        {std::string("a\0b", 3), "ab"},
        {"line\r\nnext\rlast", "line\nnext\nlast"},
        {"tab\there", "tab\there"},
        {"\x1b[2Jbell\a", "[2Jbell"},
        {"del\x7f", "del"},
        {"c1\xc2\x85\xc2\x9f"
         "end",
         "c1end"},
        {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clean_text(c.in), c.out);
    }
}

TEST(CleanText, MegabyteOfTextStaysWhole) {
    std::string big(1 << 20, 'x');
    EXPECT_EQ(clean_text(big).size(), big.size());
}

// The CR and the LF of a CRLF pair are replaced one by one, hence two spaces before "c".
TEST(ConsoleLineBreaks, EveryBreakBecomesOneSpace) { EXPECT_EQ(console_line_breaks_to_spaces("a\nb\r\nc"), "a b  c"); }

TEST(WhiteSpaceEnds, UnicodeWhiteSpaceCounts) {
    // The bytes are U+00A0 here and U+3000 in the next check.
    EXPECT_TRUE(starts_with_whitespace("\xc2\xa0x"));
    EXPECT_TRUE(ends_with_whitespace("x\xe3\x80\x80"));
    EXPECT_FALSE(starts_with_whitespace(""));
    EXPECT_FALSE(ends_with_whitespace(""));
    EXPECT_FALSE(ends_with_whitespace("x."));
}

TEST(WindowKinds, ShellClassesAreExactAndTerminalsIgnoreCase) {
    EXPECT_TRUE(is_shell_window_class("Xfce4-panel"));
    EXPECT_FALSE(is_shell_window_class("xfce4-panel"));
    TargetWindow t;
    t.window_class = "xterm";
    EXPECT_TRUE(is_console_target(t));
    t.window_class = "Gedit";
    t.exe_name = "gnome-terminal-server";
    // The class is no terminal here, so the executable name alone decides.
    EXPECT_TRUE(is_console_target(t));
    t.exe_name = "gedit";
    EXPECT_FALSE(is_console_target(t));
    t.shell_surface = true;
    EXPECT_TRUE(is_shell_window(t));
}

}  // namespace
}  // namespace ov::insert

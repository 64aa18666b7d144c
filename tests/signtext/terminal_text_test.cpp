/*
 * Tests EscapeForTerminal, which rewrites text so that nothing in it can act on a terminal or hide
 * there. C0 controls, DEL and bytes that do not form valid UTF-8 become \xNN, one per byte. C1,
 * direction, invisible and line-separating code points become U+XXXX. Printable ASCII, backslashes
 * included, and other valid non-ASCII text pass through unchanged.
 */
#include "signtext/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ledsign::signtext {
namespace {

TEST(EscapeForTerminal, ShowsWhatATerminalWouldObeyOrHide) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text and a Windows path", R"(ttyUSB0 \\.\COM7 "x" 50%)",
         R"(ttyUSB0 \\.\COM7 "x" 50%)"},
        {"characters beyond ASCII", "Gr\u00fc\u00dfe \u20ac \u65e5\u672c",
         "Gr\u00fc\u00dfe \u20ac \u65e5\u672c"},
        {"a title and a clear screen", "ttyX\x1b]0;TITLE\a\x1b[2J",
         R"(ttyX\x1B]0;TITLE\x07\x1B[2J)"},
        {"line ends, tab, NUL and DEL", std::string("a\r\nb\tc\0d\x7f", 9),
         R"(a\x0D\x0Ab\x09c\x00d\x7F)"},
        {"a C1 control", "\u009b2J", "U+009B2J"},
        {"direction controls", "a\u202eb\u061cc\u2067d\u200fe", "aU+202EbU+061CcU+2067dU+200Fe"},
        {"invisible and line-breaking characters", "a\u200bb\u2028c\ufeff",
         "aU+200BbU+2028cU+FEFF"},
        {"bytes that are not UTF-8", "a\xff\xfe", R"(a\xFF\xFE)"},
        {"a character cut short", "\xe2\x82", R"(\xE2\x82)"},
        {"an overlong slash", "\xc0\xaf", R"(\xC0\xAF)"},
        {"a surrogate", "\xed\xa0\x80", R"(\xED\xA0\x80)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeForTerminal(c.text), c.shown);
        // Escaped output is printable ASCII and a lone backslash is never escaped, so a second
        // pass must return it unchanged.
        EXPECT_EQ(EscapeForTerminal(c.shown), c.shown) << "escaping twice changes nothing more";
    }
}

TEST(EscapeForTerminal, KeepsLineBreaksOnlyWhenAsked) {
    // Keep spares only the newline; a carriage return and ESC are still escaped. By default the
    // newline is escaped as well.
    EXPECT_EQ(EscapeForTerminal("one\ntwo\r\x1b", LineBreaks::Keep), "one\ntwo\\x0D\\x1B");
    EXPECT_EQ(EscapeForTerminal("one\ntwo"), "one\\x0Atwo");
}

} // namespace
} // namespace ledsign::signtext

// Text from outside cleaned as the editor cleans pasted text, with what was dropped named for a
// person.

#include "signtext/message_cleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ledsign::signtext {
namespace {

struct CleanCase {
    const char* name;
    std::string argument;
    std::string text;
    std::size_t droppedCount;
    std::vector<std::string> dropped;
};

class CleanMessageTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanMessageTest, KeepsWhatTheEditorKeepsAndNamesTheRest) {
    const CleanCase& c = GetParam();
    const CleanedMessage cleaned = CleanMessage(c.argument);
    EXPECT_EQ(cleaned.text, c.text);
    EXPECT_EQ(cleaned.droppedCount, c.droppedCount);
    EXPECT_EQ(cleaned.dropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanMessageTest,
    testing::Values(
        CleanCase{"AllOfTheSet",
                  "HELLO 1 ~'\"#$%&!()<>*,.;:+-=/?@",
                  "HELLO 1 ~'\"#$%&!()<>*,.;:+-=/?@",
                  0,
                  {}},
        // Upper-casing is no loss and is not reported.
        CleanCase{"LowerCase", "shop open", "SHOP OPEN", 0, {}},
        // Each distinct character once, in order; the count has every one.
        CleanCase{"AsciiOutsideTheSet", "a[b]_[c", "ABC", 4, {"'['", "']'", "'_'"}},
        CleanCase{"LineBreaksAndTabs",
                  "A\nB\r\nC\tD\x07",
                  "ABCD",
                  5,
                  {"newline", "carriage return", "tab", "U+0007"}},
        // A character beyond ASCII is one character, dropped whole and shown as itself.
        CleanCase{"Accented",
                  "caf\u00e9 \u00fcber",
                  "CAF BER",
                  2,
                  {"'\u00e9' (U+00E9)", "'\u00fc' (U+00FC)"}},
        CleanCase{"FourByteCharacter", "A\U0001F600B", "AB", 1, {"'\U0001F600' (U+1F600)"}},
        // Invisible or line-rearranging characters are named by their number only.
        CleanCase{"BidiOverrideAndC1", "A\u202eB\u0085C", "ABC", 2, {"U+202E", "U+0085"}},
        // Bytes that are not UTF-8 go one by one, whatever follows them.
        CleanCase{"NotUtf8",
                  "A\xe9"
                  "B\xc3",
                  "AB",
                  2,
                  {"byte 0xE9 (not UTF-8)", "byte 0xC3 (not UTF-8)"}},
        CleanCase{"OverlongSlash",
                  "A\xc0\xaf",
                  "A",
                  2,
                  {"byte 0xC0 (not UTF-8)", "byte 0xAF (not UTF-8)"}},
        CleanCase{"Empty", "", "", 0, {}}),
    [](const testing::TestParamInfo<CleanCase>& info) { return info.param.name; });

TEST(JoinDroppedNamesTest, SeparatesByCommas) {
    EXPECT_EQ(JoinDroppedNames({}), "");
    EXPECT_EQ(JoinDroppedNames({"'['", "newline"}), "'[', newline");
}

} // namespace
} // namespace ledsign::signtext

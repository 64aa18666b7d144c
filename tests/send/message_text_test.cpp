// A command line's texts made into the four slots: the editor's clean-up, what it dropped
// named for a person, and the refusals.

#include "send/message_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ledsign::send {
namespace {

struct CleanCase {
    const char* name;
    std::string argument;
    std::string text;
    std::size_t droppedCount;
    std::vector<std::string> dropped;
};

class CleanArgumentTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanArgumentTest, KeepsWhatTheEditorKeepsAndNamesTheRest) {
    const CleanCase& c = GetParam();
    const CleanedArgument cleaned = CleanArgument(c.argument);
    EXPECT_EQ(cleaned.text, c.text);
    EXPECT_EQ(cleaned.droppedCount, c.droppedCount);
    EXPECT_EQ(cleaned.dropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanArgumentTest,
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

constexpr std::array<int, 4> kOnes{1, 1, 1, 1};

TEST(PrepareMessagesTest, FillsTheGivenSlotsAndLeavesTheRestEmpty) {
    const std::vector<std::string> texts{"open", "", "a{b"};
    const std::array<int, 4> speeds{1, 2, 3, 4};
    const std::array<int, 4> luminances{9, 8, 7, 6};
    const PreparedMessages prepared = PrepareMessages(texts, speeds, luminances, false);
    EXPECT_TRUE(prepared.refusals.empty());
    EXPECT_EQ(prepared.warnings,
              (std::vector<std::string>{"text 3: dropped 1 character the sign cannot show: '{'"}));
    const std::array<std::string, 4> expectedTexts{"OPEN", "", "AB", ""};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(prepared.slots[i].text, expectedTexts[i]);
        EXPECT_EQ(prepared.slots[i].speed, speeds[i]);
        EXPECT_EQ(prepared.slots[i].luminance, luminances[i]);
    }
}

TEST(PrepareMessagesTest, StrictRefusesEveryTextThatWouldLoseCharacters) {
    const std::vector<std::string> texts{"a_b", "fine", "\u00e9t\u00e9"};
    const PreparedMessages prepared = PrepareMessages(texts, kOnes, kOnes, true);
    EXPECT_TRUE(prepared.warnings.empty());
    EXPECT_EQ(prepared.refusals,
              (std::vector<std::string>{
                  "text 1 holds characters the sign cannot show: '_' (refused with --strict)",
                  "text 3 holds characters the sign cannot show: '\u00e9' (U+00E9) (refused with "
                  "--strict)"}));
}

// The limit counts what reaches the sign: dropped characters do not count, and nothing is
// ever cut to fit.
TEST(PrepareMessagesTest, RefusesATextLongerThanTheSignTakes) {
    const std::string full(120, 'A');
    const std::vector<std::string> texts{full, full + "[", full + "B", full + "[B"};
    const PreparedMessages prepared = PrepareMessages(texts, kOnes, kOnes, false);
    EXPECT_EQ(prepared.refusals,
              (std::vector<std::string>{
                  "text 3 is 121 characters long; the sign takes at most 120",
                  "text 4 is 121 characters long without what the sign cannot show; the sign "
                  "takes at most 120"}));
    EXPECT_EQ(prepared.slots[1].text, full);
    EXPECT_EQ(prepared.slots[2].text.size(), 121u);
}

} // namespace
} // namespace ledsign::send
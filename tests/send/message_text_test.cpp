// A command line's texts made into the four slots: the warnings and the refusals.

#include "send/message_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ledsign::send {
namespace {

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
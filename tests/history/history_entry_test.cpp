/*
 * Tests how one history entry is built and read back. MakeHistoryEntry appends a separator and two
 * digits, luminance then speed, to the text. RecallEntry reads the fields back by their position
 * from the end of the item. Each parameterized suite runs one function over a table of named
 * cases, and the last test checks that a round trip gives back every text with every slider pair
 * from 1 to 9.
 */
#include "history/history_entry.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using ledsign::history::MakeHistoryEntry;
using ledsign::history::RecallEntry;

// One row of the table: the inputs to MakeHistoryEntry and the exact string it must return, for
// example "HELLO" with luminance 5 and speed 9 giving "HELLO-59".
struct MakeCase {
    const char* name;
    std::string text;
    int luminance;
    int speed;
    std::string expected;
};

// gtest calls this overload to print a parameter, so a failing case shows its name instead of its
// bytes.
void PrintTo(const MakeCase& c, std::ostream* out) {
    *out << c.name;
}

class MakeHistoryEntryTest : public testing::TestWithParam<MakeCase> {};

TEST_P(MakeHistoryEntryTest, BuildsTextSeparatorLuminanceSpeed) {
    const MakeCase& c = GetParam();
    EXPECT_EQ(MakeHistoryEntry(c.text, c.luminance, c.speed), c.expected);
}

// The lambda names each instance after its case, so a failure is reported as, for example,
// Entries/MakeHistoryEntryTest.BuildsTextSeparatorLuminanceSpeed/Hello.
INSTANTIATE_TEST_SUITE_P(
    Entries, MakeHistoryEntryTest,
    testing::Values(MakeCase{"Hello", "HELLO", 5, 9, "HELLO-59"},
                    MakeCase{"LuminanceBeforeSpeed", "A", 9, 1, "A-91"},
                    MakeCase{"TextWithSeparator", "A-B", 3, 4, "A-B-34"},
                    MakeCase{"EmptyText", "", 1, 1, "-11"},
                    MakeCase{"FullLength", std::string(120, 'Z'), 2, 7,
                             std::string(120, 'Z') + "-27"},
                    // The sliders never leave 1 to 9; anything else is brought to the nearer
                    // end, so the entry always ends in exactly two digits.
                    MakeCase{"BelowRange", "X", 0, -5, "X-11"},
                    MakeCase{"AboveRange", "X", 10, 99, "X-99"}),
    [](const auto& info) { return std::string(info.param.name); });

// A slider is nullopt where the item is too short to have the character it would be read from.
struct RecallCase {
    const char* name;
    std::string item;
    std::string text;
    std::optional<int> speed;
    std::optional<int> luminance;
};

void PrintTo(const RecallCase& c, std::ostream* out) {
    *out << c.name;
}

class RecallEntryTest : public testing::TestWithParam<RecallCase> {};

// As the cases show, the last character gives the speed, the second-last gives the luminance, and
// the text is everything before the third-last. So "HELLO59" gives text "HELL", luminance 5 and
// speed 9, and a character above '9' gives 9 while one below '1' gives 1.
TEST_P(RecallEntryTest, ReadsFieldsByPosition) {
    const RecallCase& c = GetParam();
    const ledsign::history::RecalledSlot recalled = RecallEntry(c.item);
    EXPECT_EQ(recalled.text, c.text);
    EXPECT_EQ(recalled.speed, c.speed);
    EXPECT_EQ(recalled.luminance, c.luminance);
}

INSTANTIATE_TEST_SUITE_P(
    Items, RecallEntryTest,
    testing::Values(
        RecallCase{"Hello", "HELLO-59", "HELLO", 9, 5},
        RecallCase{"SeparatorInText", "A-B-34", "A-B", 4, 3},
        RecallCase{"EmptyText", "-59", "", 9, 5}, RecallCase{"HiddenSlotDefault", "-11", "", 1, 1},
        // The third-last character is never checked for being the separator.
        RecallCase{"NoSeparator", "HELLO59", "HELL", 9, 5},
        RecallCase{"SeparatorInDigitPosition", "HELLO-5", "HELL", 5, 1},
        RecallCase{"UpperCaseLetters", "X-AZ", "X", 9, 9},
        RecallCase{"LowerCaseLetters", "X-az", "X", 9, 9}, RecallCase{"Zeros", "X-00", "X", 1, 1},
        RecallCase{"Space", "X- 5", "X", 5, 1}, RecallCase{"JustBelowOne", "X-/1", "X", 1, 1},
        RecallCase{"JustAboveNine", "X-9:", "X", 9, 9}, RecallCase{"RangeEnds", "X-19", "X", 9, 1},
        // Taken as signed bytes these are negative, so they give 1, not 9.
        RecallCase{"HighBytes", "X-\x80\xFF", "X", 1, 1},
        RecallCase{"HighByteSpeed", "X-9\xB9", "X", 1, 9},
        RecallCase{"HighBytesInTextKept", "\xC4\xE3\xBA\xC3-42", "\xC4\xE3\xBA\xC3", 2, 4},
        RecallCase{"ThreeCharacters", "ABC", "", 9, 9},
        // Hand-edited lines too short for all three fields: every slider is set only from a
        // character that exists.
        RecallCase{"TwoCharacters", "73", "", 3, 7},
        RecallCase{"TwoCharactersLimited", "0A", "", 9, 1},
        RecallCase{"OneCharacter", "5", "", 5, std::nullopt},
        RecallCase{"Empty", "", "", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts "--" and "-11" look like separators or whole entries themselves; they still come back,
// because the fields are read from the end.
TEST(HistoryEntryRoundTrip, EveryTextAndSliderPairComesBack) {
    for (const std::string text : {"", "A", "A-B", "--", "HELLO WORLD", "-11"}) {
        for (int luminance = 1; luminance <= 9; ++luminance) {
            for (int speed = 1; speed <= 9; ++speed) {
                const auto recalled = RecallEntry(MakeHistoryEntry(text, luminance, speed));
                EXPECT_EQ(recalled.text, text);
                EXPECT_EQ(recalled.luminance, luminance);
                EXPECT_EQ(recalled.speed, speed);
            }
        }
    }
}

} // namespace

/*
 * Checks the library's character table and its lookups against ExpectedSignCode, which writes the
 * sign's table out a second time by hand. The table holds 60 character/code pairs in code order,
 * followed by a terminator entry. LookupSignCode and IsSignChar are compared with the expectation
 * for every possible byte. The upper-casing helpers are shown to change only ASCII a to z.
 */
#include "signtext/sign_charset.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "expected_charset.h"

namespace ledsign::signtext {
namespace {

TEST(SignCharsetTable, HoldsTheSixtyPairsInCodeOrderThenTheTerminator) {
    // 61 entries: the 60 pairs plus the terminator with code 0xFF and character 0.
    ASSERT_EQ(SignCharset.size(), 61U);
    for (std::size_t code = 0; code < kSignCharCount; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(SignCharset[code].code, code);
        const std::optional<std::uint8_t> expected =
            test::ExpectedSignCode(SignCharset[code].character);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(*expected, code);
    }
    EXPECT_EQ(SignCharset.back().code, 0xFF);
    EXPECT_EQ(SignCharset.back().character, 0x00);
}

TEST(SignCharsetLookup, AgreesWithTheTableForEveryByteValue) {
    int members = 0;
    // Goes through all 256 byte values, so lookup and membership are checked for bytes outside the
    // table too.
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const char character = static_cast<char>(value);
        const std::optional<std::uint8_t> expected = test::ExpectedSignCode(character);
        EXPECT_EQ(LookupSignCode(character), expected);
        EXPECT_EQ(IsSignChar(std::string_view(&character, 1)), expected.has_value());
        members += expected.has_value() ? 1 : 0;
    }
    // If the hand-written table itself lost or gained a row, this count would catch it.
    EXPECT_EQ(members, 60); // guards the expectation itself
}

TEST(SignCharsetLookup, RefusesTheNamedOutsiders) {
    // The characters people most often expect to work, and the bytes that end lookups.
    for (const int value : {0x00, 0x08, 0x09, 0x0A, 0x0D, 0x1F, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
                            0x60, 0x61, 0x7A, 0x7B, 0x7C, 0x7D, 0x7F, 0x80, 0xA3, 0xFF}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(LookupSignCode(static_cast<char>(value)).has_value());
    }
}

TEST(IsSignChar, LooksOnlyAtTheFirstCharacter) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    // Only the first byte decides: "A{" is accepted, while "{A" and a leading NUL are not, and an
    // empty view is refused.
    const Case cases[] = {
        {"", false},         {"A", true},  {"A{", true}, {"{A", false},
        {"a", false},        {"9_", true}, {" ", true},  {std::string_view("\0A", 2), false},
        {"\xB0\xA1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(IsSignChar(c.text), c.expected);
    }
}

TEST(UpperCaseSignChar, TouchesOnlyAToZForEveryByteValue) {
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        // Only 0x61 to 0x7A move down by 0x20. Bytes at 0x80 and above, such as 0xE0, stay as they
        // are.
        const int expected = (value >= 0x61 && value <= 0x7A) ? value - 0x20 : value;
        EXPECT_EQ(static_cast<unsigned char>(UpperCaseSignChar(static_cast<char>(value))),
                  expected);
    }
}

TEST(UpperCaseSignText, UpperCasesLettersAndKeepsEveryOtherByte) {
    // The explicit length of 11 keeps the embedded NUL and the bytes after it in the string.
    const std::string input("az{AZ}\xE0\xFA\x00_`", 11);
    const std::string expected("AZ{AZ}\xE0\xFA\x00_`", 11);
    EXPECT_EQ(UpperCaseSignText(input), expected);
    EXPECT_EQ(UpperCaseSignText(""), "");
}

} // namespace
} // namespace ledsign::signtext

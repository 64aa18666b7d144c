/*
 * Tests EncodeMessage, which writes one sign code per character into a caller's area and reports
 * how many it wrote, and IllegalCharacterMessage, which builds the text shown for a refused
 * character. Each area is prefilled with a byte that is no sign code, so any write beyond the
 * reported count shows up. The cases show that encoding stops at the first illegal character and
 * that legal codes before it stay written. They also show that the encoder never upper-cases on
 * its own.
 */
#include "signtext/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ledsign::signtext {
namespace {

constexpr std::uint8_t kUntouched = 0xEE; // not a sign code, so any write shows

using Codes = std::vector<std::uint8_t>;

TEST(IllegalCharacterText, IsTheOperatorsTextInUtf8) {
    // The expected text is spelled out as raw UTF-8 bytes, so the comparison is byte for byte and
    // does not depend on how the source file is encoded.
    const std::string expected = "\xE4\xBF\xA1\xE6\x81\xAF\xE6\xA0\x8F\xE6\x9C\x89\xE9\x9D\x9E"
                                 "\xE6\xB3\x95\xE5\xAD\x97\xE7\xAC\xA6:";
    EXPECT_EQ(kIllegalCharacterText, expected);
}

TEST(EncodeMessage, Cases) {
    struct Case {
        std::string text;
        Codes expected; // the codes written before the stop, all of them when ok
        bool ok;
        char offending;
    };
    // Codes follow the sign's table: letters are the byte minus 0x41 ('H' gives 0x07), space is
    // 0x1B, and digits are the byte plus 2 ('1', 0x31, gives 0x33). A byte of 0x80 or above, or an
    // embedded NUL, stops encoding like any other illegal byte and is reported alone.
    const Case cases[] = {
        {"HELLO 1", {0x07, 0x04, 0x0B, 0x0B, 0x0E, 0x1B, 0x33}, true, 0},
        {"AB_C", {0x00, 0x01}, false, '_'},
        {"Abc", {0x00}, false, 'b'}, // no upper-casing in the encoder
        {"", {}, true, 0},
        {"A{B}", {0x00}, false, '{'}, // only the first illegal character counts
        {"_", {}, false, '_'},
        {std::string("Z\0A", 3), {0x19}, false, '\0'},
        {"9\xA3\xA1", {0x3B}, false, '\xA3'},
        {"~ '\"#$%&!()<>*,.;:+-=/?@",
         {0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
          0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31},
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::array<std::uint8_t, 64> area{};
        area.fill(kUntouched);
        const EncodeResult result = EncodeMessage(c.text, area);
        EXPECT_EQ(result.ok, c.ok);
        // On failure, written counts only the legal prefix: "AB_C" gives 2, and "_" gives 0.
        EXPECT_EQ(result.written, c.expected.size());
        if (!c.ok) {
            EXPECT_EQ(result.offending, c.offending);
        }
        EXPECT_EQ(Codes(area.begin(), area.begin() + c.expected.size()), c.expected);
        // Fails if any byte after the reported count lost its fill value.
        EXPECT_TRUE(std::all_of(area.begin() + c.expected.size(), area.end(), [](std::uint8_t b) {
            return b == kUntouched;
        })) << "written past the stop";
    }
}

TEST(EncodeMessage, EveryCharacterInCodeOrder) {
    // The characters are listed in sign-code order, so character i must encode to code i for all
    // 60 of them.
    std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ~ '\"#$%&!()<>*,.;:+-=/?@0123456789";
    std::array<std::uint8_t, 60> area{};
    const EncodeResult result = EncodeMessage(text, area);
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.written, 60U);
    for (std::size_t i = 0; i < area.size(); ++i) {
        EXPECT_EQ(area[i], i) << "character " << text[i];
    }
}

// Five characters into a four-byte span fail with written 0. The four bytes beyond the span must
// keep their fill; the test does not check the span itself.
TEST(EncodeMessage, AnAreaTooSmallIsNeverWrittenPast) {
    std::array<std::uint8_t, 8> storage{};
    storage.fill(kUntouched);
    const EncodeResult result = EncodeMessage("ABCDE", std::span(storage).first(4));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.written, 0U);
    EXPECT_TRUE(std::all_of(storage.begin() + 4, storage.end(),
                            [](std::uint8_t b) { return b == kUntouched; }));
}

TEST(IllegalCharacterMessage, TextFollowedByTheCharacterAndNothingElse) {
    struct Case {
        int offending;
        std::string suffix;
    };
    // Bytes below 0x80, including NUL and 0x7F, are appended unchanged. Bytes from 0x80 up come
    // out as their two-byte UTF-8 form: 0xE9 is 11101001, giving 0xC3 then 0xA9.
    const Case cases[] = {
        {'_', "_"},         {'b', "b"},
        {'{', "{"},         {0x7F, "\x7F"},
        {0x80, "\xC2\x80"}, {0xA3, "\xC2\xA3"},
        {0xC0, "\xC3\x80"}, {0xE9, "\xC3\xA9"},
        {0xFF, "\xC3\xBF"}, {0x00, std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offending);
        EXPECT_EQ(IllegalCharacterMessage(static_cast<char>(c.offending)),
                  std::string(kIllegalCharacterText) + c.suffix);
    }
}

} // namespace
} // namespace ledsign::signtext

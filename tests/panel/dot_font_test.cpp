// The 5 x 7 dot font of the simulator's panel.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "panel/dot_font.h"
#include "signtext/sign_charset.h"

namespace {

using ledsign::panel::Glyph;
using ledsign::panel::GlyphFor;

// The font draws exactly the sign's characters, each one differently; only the space is dark.
TEST(DotFont, EveryCharacterOfTheSetHasItsOwnGlyph) {
    std::map<Glyph, char> drawn;
    for (std::size_t code = 0; code < ledsign::signtext::kSignCharCount; ++code) {
        const char character = static_cast<char>(ledsign::signtext::SignCharset[code].character);
        const std::optional<Glyph> glyph = GlyphFor(character);
        ASSERT_TRUE(glyph.has_value()) << "no glyph for '" << character << "'";
        const auto [other, added] = drawn.emplace(*glyph, character);
        EXPECT_TRUE(added) << "'" << character << "' looks like '" << other->second << "'";
        EXPECT_EQ(*glyph == Glyph{}, character == ' ') << "'" << character << "'";
    }
    for (int byte = 0; byte < 256; ++byte) {
        const auto character = static_cast<char>(byte);
        EXPECT_EQ(GlyphFor(character).has_value(),
                  ledsign::signtext::LookupSignCode(character).has_value())
            << "byte " << byte;
    }
}

// Spot checks that the columns run left to right and the bits top to bottom.
TEST(DotFont, ColumnsRunLeftToRightWithTheTopRowInBitZero) {
    // "L": a full left column, then the bottom row only.
    EXPECT_EQ(GlyphFor('L'), (Glyph{0x7F, 0x40, 0x40, 0x40, 0x40}));
    // "7": the top row, then a stroke down to the left.
    EXPECT_EQ(GlyphFor('7'), (Glyph{0x01, 0x71, 0x09, 0x05, 0x03}));
    EXPECT_EQ(GlyphFor('-'), (Glyph{0x08, 0x08, 0x08, 0x08, 0x08}));
}

} // namespace

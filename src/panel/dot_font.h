#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ledsign::panel {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// One column of dots, bit r standing for row r counted from the top.
using DotColumn = std::uint8_t;

// A character in the 5 x 7 dot font, its columns from left to right.
using Glyph = std::array<DotColumn, kGlyphWidth>;

// The glyph of one of the sign's characters; nothing for a byte the sign cannot show.
std::optional<Glyph> GlyphFor(char character);

} // namespace ledsign::panel
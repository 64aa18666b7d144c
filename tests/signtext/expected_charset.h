#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ledsign::signtext::test {

// The sign's character table written out independently of the library, row by row, so the
// library's own table and its lookup are checked against it rather than against themselves.
inline std::optional<std::uint8_t> ExpectedSignCode(char character) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x41 && byte <= 0x5A) { // A to Z: code = byte - 0x41
        return static_cast<std::uint8_t>(byte - 0x41);
    }
    if (byte >= 0x30 && byte <= 0x39) { // 0 to 9: code = byte + 2
        return static_cast<std::uint8_t>(byte + 2);
    }
    struct Row {
        std::uint8_t code;
        unsigned char byte;
    };
    constexpr Row rows[] = {
        {0x1A, 0x7E}, {0x1B, 0x20}, {0x1C, 0x27}, {0x1D, 0x22}, {0x1E, 0x23}, {0x1F, 0x24},
        {0x20, 0x25}, {0x21, 0x26}, {0x22, 0x21}, {0x23, 0x28}, {0x24, 0x29}, {0x25, 0x3C},
        {0x26, 0x3E}, {0x27, 0x2A}, {0x28, 0x2C}, {0x29, 0x2E}, {0x2A, 0x3B}, {0x2B, 0x3A},
        {0x2C, 0x2B}, {0x2D, 0x2D}, {0x2E, 0x3D}, {0x2F, 0x2F}, {0x30, 0x3F}, {0x31, 0x40},
    };
    for (const Row& row : rows) {
        if (row.byte == byte) {
            return row.code;
        }
    }
    return std::nullopt;
}

} // namespace ledsign::signtext::test

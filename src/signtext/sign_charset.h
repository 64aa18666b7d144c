#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledsign::signtext {

// One character the sign can show: its one-byte sign code and its byte in our text.
struct SignCharPair {
    std::uint8_t code;
    std::uint8_t character;
};

inline constexpr std::size_t kSignCharCount = 60;

// The sign's 60 characters in code order (the code equals the position), then the
// terminator pair whose character byte 0 ends every lookup.
extern const std::array<SignCharPair, kSignCharCount + 1> SignCharset;

// The sign code of a character byte, or nothing when the sign cannot show it (0x00 included).
std::optional<std::uint8_t> LookupSignCode(char character);

// True when the first character of a non-empty text is one the sign can show.
bool IsSignChar(std::string_view text);

// Upper-casing as the sign needs it: a to z become A to Z, every other byte stays.
char UpperCaseSignChar(char character);
std::string UpperCaseSignText(std::string_view text);

} // namespace ledsign::signtext
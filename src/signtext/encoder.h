#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ledsign::signtext {

// What the operator sees, followed by the offending character itself. UTF-8.
inline constexpr std::string_view kIllegalCharacterText = "信息栏有非法字符:";

struct EncodeResult {
    bool ok = true;
    std::size_t written = 0; // codes written before the stop (all of them when ok)
    char offending = 0;      // the first character outside the set, when !ok
};

// One sign code per character into `codes`, which must have room for every character.
// Stops at the first character the sign cannot show; does not upper-case.
EncodeResult EncodeMessage(std::string_view text, std::span<std::uint8_t> codes);

// The illegal-character message for one offending byte, as UTF-8 (a byte from 0x80 up is
// shown as the Latin-1 character of that value).
std::string IllegalCharacterMessage(char offending);

} // namespace ledsign::signtext
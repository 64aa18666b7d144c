#include "signtext/encoder.h"

#include "signtext/sign_charset.h"

namespace ledsign::signtext {

EncodeResult EncodeMessage(std::string_view text, std::span<std::uint8_t> codes) {
    EncodeResult result;
    if (codes.size() < text.size()) {
        // A caller's mistake: refuse before writing anything rather than run past the area.
        result.ok = false;
        return result;
    }
    for (const char character : text) {
        const std::optional<std::uint8_t> code = LookupSignCode(character);
        if (!code) {
            result.ok = false;
            result.offending = character;
            return result;
        }
        codes[result.written++] = *code;
    }
    return result;
}

std::string IllegalCharacterMessage(char offending) {
    std::string message(kIllegalCharacterText);
    const auto byte = static_cast<unsigned char>(offending);
    if (byte < 0x80) {
        message.push_back(offending);
    } else {
        // Text is single-byte; as UTF-8 a high byte becomes the Latin-1 character of its value.
        message.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        message.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return message;
}

} // namespace ledsign::signtext
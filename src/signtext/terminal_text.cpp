/*
 * Walks UTF-8 text one character at a time. DecodeUtf8 reads one character or marks its first byte
 * as invalid, ShowsAsItself classes a code point as visible or not, and EscapeForTerminal combines
 * the two to keep visible characters and write the rest out as escapes. Each step advances by at
 * least one byte, so the walk always moves forward.
 */
#include "signtext/terminal_text.h"

#include <cstdio>

namespace ledsign::signtext {

Utf8Character DecodeUtf8(const std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads text[0] unchecked, so the text must not be empty.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    // The lead byte gives the length, its payload bits and the smallest value that length may
    // encode. For example, C3 A9 starts with value 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // C0 80 decodes to 0, which is below 0x80, so it is rejected as overlong.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {length, value};
}

bool ShowsAsItself(const char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return false;
    }
    return c != 0x061C && !(c >= 0x200B && c <= 0x200F) && !(c >= 0x2028 && c <= 0x202E) &&
           !(c >= 0x2060 && c <= 0x206F) && c != 0xFEFF && !(c >= 0xFFF9 && c <= 0xFFFB);
}

std::string EscapeForTerminal(std::string_view text, const LineBreaks lineBreaks) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const Utf8Character character = DecodeUtf8(text);
        const std::string_view bytes = text.substr(0, character.length);
        text.remove_prefix(character.length);
        char escaped[16];
        if (!character.decoded || *character.decoded < 0x80) {
            const auto byte = static_cast<unsigned char>(bytes[0]);
            // A line break survives only with LineBreaks::Keep; an undecoded byte is always
            // escaped.
            if (character.decoded &&
                (ShowsAsItself(byte) || (byte == '\n' && lineBreaks == LineBreaks::Keep))) {
                shown.push_back(static_cast<char>(byte));
                continue;
            }
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
        } else if (ShowsAsItself(*character.decoded)) {
            shown.append(bytes);
            continue;
        } else {
            // A decoded non-ASCII character that does not show, such as a direction mark, is
            // written as its code point.
            std::snprintf(escaped, sizeof escaped, "U+%04X",
                          static_cast<unsigned>(*character.decoded));
        }
        shown.append(escaped);
    }
    return shown;
}

} // namespace ledsign::signtext

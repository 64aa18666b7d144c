#include "signtext/message_cleanup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "signtext/editor_text.h"
#include "signtext/terminal_text.h"

namespace ledsign::signtext {

namespace {

std::string CodePoint(const char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

std::string NameOf(const std::string_view bytes, const std::optional<char32_t> decoded) {
    if (!decoded) {
        char text[32];
        std::snprintf(text, sizeof text, "byte 0x%02X (not UTF-8)",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[0])));
        return text;
    }
    switch (*decoded) {
    case U'\t':
        return "tab";
    case U'\n':
        return "newline";
    case U'\r':
        return "carriage return";
    default:
        break;
    }
    if (*decoded > 0x20 && *decoded < 0x7F) {
        return "'" + std::string(bytes) + "'";
    }
    if (ShowsAsItself(*decoded)) {
        return "'" + std::string(bytes) + "' (" + CodePoint(*decoded) + ")";
    }
    return CodePoint(*decoded);
}

} // namespace

CleanedMessage CleanMessage(const std::string_view argument) {
    CleanedMessage result;
    // The editor's own clean-up makes the text; it works byte by byte, and every byte of a
    // character beyond ASCII is outside the sign's set, so it drops such characters whole.
    result.text = CleanEditorText(argument, 0, argument.size()).text;
    // The walk below only names what was dropped, by the editor's key filter's rule.
    for (std::size_t at = 0; at < argument.size();) {
        const Utf8Character character = DecodeUtf8(argument.substr(at));
        const std::string_view bytes = argument.substr(at, character.length);
        at += character.length;
        if (character.length == 1 && character.decoded &&
            FilterTypedKey(static_cast<unsigned char>(bytes[0])) != 0) {
            continue;
        }
        ++result.droppedCount;
        std::string name = NameOf(bytes, character.decoded);
        if (std::ranges::find(result.dropped, name) == result.dropped.end()) {
            result.dropped.push_back(std::move(name));
        }
    }
    return result;
}

std::string JoinDroppedNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

} // namespace ledsign::signtext

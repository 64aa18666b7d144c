#include "send/message_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "signtext/editor_text.h"
#include "signtext/terminal_text.h"

namespace ledsign::send {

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
    if (signtext::ShowsAsItself(*decoded)) {
        return "'" + std::string(bytes) + "' (" + CodePoint(*decoded) + ")";
    }
    return CodePoint(*decoded);
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

} // namespace

CleanedArgument CleanArgument(const std::string_view argument) {
    CleanedArgument result;
    // The editor's own clean-up makes the text; it works byte by byte, and every byte of a
    // character beyond ASCII is outside the sign's set, so it drops such characters whole.
    result.text = signtext::CleanEditorText(argument, 0, argument.size()).text;
    // The walk below only names what was dropped, by the editor's key filter's rule.
    for (std::size_t at = 0; at < argument.size();) {
        const signtext::Utf8Character character = signtext::DecodeUtf8(argument.substr(at));
        const std::string_view bytes = argument.substr(at, character.length);
        at += character.length;
        if (character.length == 1 && character.decoded &&
            signtext::FilterTypedKey(static_cast<unsigned char>(bytes[0])) != 0) {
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

PreparedMessages
PrepareMessages(const std::span<const std::string> texts,
                const std::span<const int, signtext::kDownloadSlotCount> speeds,
                const std::span<const int, signtext::kDownloadSlotCount> luminances,
                const bool strict) {
    PreparedMessages prepared;
    for (std::size_t i = 0; i < prepared.slots.size(); ++i) {
        signtext::MessageSlot& slot = prepared.slots[i];
        slot.speed = speeds[i];
        slot.luminance = luminances[i];
        if (i >= texts.size()) {
            continue;
        }
        const std::string label = "text " + std::to_string(i + 1);
        CleanedArgument cleaned = CleanArgument(texts[i]);
        const std::string droppedNames = JoinNames(cleaned.dropped);
        if (cleaned.droppedCount > 0 && strict) {
            prepared.refusals.push_back(label + " holds characters the sign cannot show: " +
                                        droppedNames + " (refused with --strict)");
        } else if (cleaned.droppedCount > 0) {
            prepared.warnings.push_back(label + ": dropped " +
                                        std::to_string(cleaned.droppedCount) +
                                        (cleaned.droppedCount == 1 ? " character" : " characters") +
                                        " the sign cannot show: " + droppedNames);
        }
        if (cleaned.text.size() > signtext::kMaxMessageLength) {
            prepared.refusals.push_back(
                label + " is " + std::to_string(cleaned.text.size()) + " characters long" +
                (cleaned.droppedCount > 0 ? " without what the sign cannot show" : "") +
                "; the sign takes at most " + std::to_string(signtext::kMaxMessageLength));
        }
        slot.text = std::move(cleaned.text);
    }
    return prepared;
}

} // namespace ledsign::send
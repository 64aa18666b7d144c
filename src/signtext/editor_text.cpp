/*
 * Applies each kind of editor input to a text and its selection. TypeCharacter and PasteText order
 * the selection, measure the room left under kMaxMessageLength, and splice in the filtered key or
 * the cleaned paste, which gives the new text and caret. CleanEditorText upper-cases, filters and
 * cuts any text, and CleanPastedText is that same clean-up with the room as its limit.
 * ChangeBetween reduces a before and an after text to one splice, so a window can replay the
 * result onto its control.
 */
#include "signtext/editor_text.h"

#include "signtext/sign_charset.h"

namespace ledsign::signtext {

namespace {

// Puts the smaller index first and clamps both indices to the text, so every later subtraction of
// start from end stays non-negative: {7, 3} in a text of 5 gives {3, 5}.
Selection Ordered(Selection selection, std::size_t length) {
    const std::size_t start = std::min({selection.start, selection.end, length});
    const std::size_t end = std::min(std::max(selection.start, selection.end), length);
    return {start, end};
}

// Expects an ordered selection inside the text; the caret lands just after the inserted part.
EditedText Replace(std::string_view text, Selection selection, std::string_view inserted) {
    EditedText edited;
    edited.text.reserve(text.size() - (selection.end - selection.start) + inserted.size());
    edited.text.append(text.substr(0, selection.start))
        .append(inserted)
        .append(text.substr(selection.end));
    edited.caret = selection.start + inserted.size();
    return edited;
}

// Counts the characters kept outside the selection: 120 characters with 4 selected leave room for
// 4. Once the kept text reaches the limit, it returns 0.
std::size_t RoomLeft(std::string_view text, Selection selection) {
    const std::size_t kept = text.size() - (selection.end - selection.start);
    return kept >= kMaxMessageLength ? 0 : kMaxMessageLength - kept;
}

} // namespace

char FilterTypedKey(char32_t key) {
    if (key > 0xFF) {
        return 0;
    }
    const char upper = UpperCaseSignChar(static_cast<char>(key));
    return IsSignChar(std::string_view(&upper, 1)) ? upper : char{0};
}

bool IsEditingCharacter(char32_t character) {
    return (character < 0x20 && character != U'\r' && character != U'\n' && character != U'\t') ||
           character == 0x7F;
}

std::optional<EditedText> TypeCharacter(std::string_view text, Selection selection,
                                        char32_t typed) {
    const char key = FilterTypedKey(typed);
    // Ordered before RoomLeft and Replace, since both subtract start from end.
    selection = Ordered(selection, text.size());
    if (key == 0 || RoomLeft(text, selection) == 0) {
        return std::nullopt;
    }
    return Replace(text, selection, std::string_view(&key, 1));
}

EditedText PasteText(std::string_view text, Selection selection, std::string_view pasted) {
    selection = Ordered(selection, text.size());
    // Cleaned first and then cut, so characters the sign cannot show take no room.
    return Replace(text, selection, CleanPastedText(pasted, RoomLeft(text, selection)));
}

CleanedText CleanEditorText(std::string_view text, std::size_t caret, std::size_t maxLength) {
    CleanedText result;
    result.text.reserve(std::min(text.size(), maxLength));
    for (const char character : text) {
        // Checked before each append, so a maxLength of 0 yields an empty text.
        if (result.text.size() == maxLength) {
            break;
        }
        const char upper = UpperCaseSignChar(character);
        if (LookupSignCode(upper)) {
            result.text.push_back(upper);
        }
    }
    result.changed = result.text != text;
    // The caret keeps its index, not its character; it only has to stay inside the text.
    result.caret = std::min(caret, result.text.size());
    return result;
}

std::string CleanPastedText(std::string_view pasted, std::size_t room) {
    return CleanEditorText(pasted, 0, room).text;
}

TextChange ChangeBetween(std::string_view before, std::string_view after) {
    const auto [beforeEnd, afterEnd] =
        std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    const auto start = static_cast<std::size_t>(beforeEnd - before.begin());
    // The common end, not reaching into the common start.
    std::size_t common = 0;
    // Both bounds keep the common end from overlapping the common start. For example, "AA" to
    // "AAA" has start 2 and common 0, which gives removed 0 and inserted "A".
    while (common < before.size() - start && common < after.size() - start &&
           before[before.size() - 1 - common] == after[after.size() - 1 - common]) {
        ++common;
    }
    return {start, before.size() - start - common,
            after.substr(start, after.size() - start - common)};
}

} // namespace ledsign::signtext

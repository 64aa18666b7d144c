#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ledsign::signtext {

// The longest message an editor holds, and so the longest a frame carries.
inline constexpr std::size_t kMaxMessageLength = 120;

// The key filter for a typed character: its capital when it is a to z, the character itself
// when the sign can show it, or 0 when the keystroke is to be discarded (a character beyond
// one byte, a line break and a tab among them: a message is one line of sign characters).
char FilterTypedKey(char32_t key);

// The characters of keys that edit rather than type (Backspace, Escape, Ctrl+letter, Ctrl+
// Backspace): a window leaves them to its editor control. Enter and Tab type a line break and
// a tab, which the key filter drops.
bool IsEditingCharacter(char32_t character);

// A caret, or a selection from `start` up to `end`, as character indices into an editor's text.
struct Selection {
    std::size_t start = 0;
    std::size_t end = 0;
};

// An editor's text and where its caret goes, nothing selected.
struct EditedText {
    std::string text;
    std::size_t caret = 0;
};

// A typed character in place of the selection: through the key filter, and only while the
// editor has room for it (the selection counts as room). Nothing when it changes nothing.
std::optional<EditedText> TypeCharacter(std::string_view text, Selection selection, char32_t typed);

// Text that arrives whole (a paste, an input method's commit) in place of the selection:
// cleaned first, then cut to the room left, so what the editor holds is never pushed out.
EditedText PasteText(std::string_view text, Selection selection, std::string_view pasted);

struct CleanedText {
    std::string text;      // upper-cased, only sign characters, at most the limit
    bool changed = false;  // false: the editor already holds `text`, nothing to write
    std::size_t caret = 0; // the caret index to restore: the old index, only kept within the text
};

// The clean-up after every change of an editor: upper-case, drop every character the sign
// cannot show, then cut to `maxLength`. The caret keeps its index, not its character.
CleanedText CleanEditorText(std::string_view text, std::size_t caret,
                            std::size_t maxLength = kMaxMessageLength);

// Text arriving by paste: cleaned first, then cut to the room left in the editor.
std::string CleanPastedText(std::string_view pasted, std::size_t room);

// One edit that turns `before` into `after`: `removed` characters at `start` give way to
// `inserted`. A window applies it to its control, which keeps its undo and its scrolling.
struct TextChange {
    std::size_t start = 0;
    std::size_t removed = 0;
    std::string_view inserted; // part of `after`
};
TextChange ChangeBetween(std::string_view before, std::string_view after);

// The editors show the sign's single bytes as the characters of the same number (U+0000 to
// U+00FF), in a toolkit's UTF-16. A character beyond U+00FF has no byte: it becomes 0x00, which
// the sign cannot show, so the clean-up drops it while every other character keeps its index.
template <class CodeUnit> std::string SignBytesOf(std::basic_string_view<CodeUnit> characters) {
    std::string bytes(characters.size(), '\0');
    std::transform(characters.begin(), characters.end(), bytes.begin(), [](CodeUnit unit) {
        const auto code = static_cast<char32_t>(unit);
        return code > 0xFF ? '\0' : static_cast<char>(code);
    });
    return bytes;
}
template <class CodeUnit> std::basic_string<CodeUnit> CharactersOf(std::string_view bytes) {
    std::basic_string<CodeUnit> characters(bytes.size(), CodeUnit{});
    std::transform(bytes.begin(), bytes.end(), characters.begin(), [](char byte) {
        return static_cast<CodeUnit>(static_cast<unsigned char>(byte));
    });
    return characters;
}

} // namespace ledsign::signtext

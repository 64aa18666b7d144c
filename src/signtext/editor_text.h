#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ledsign::signtext {

// The longest message an editor holds, and so the longest a frame carries.
inline constexpr std::size_t kMaxMessageLength = 120;

// The key filter for a typed character: its capital when it is a to z, the character itself
// when the sign can show it, or 0 when the keystroke is to be discarded.
char FilterTypedKey(char key);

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

} // namespace ledsign::signtext
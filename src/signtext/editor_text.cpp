#include "signtext/editor_text.h"

#include <algorithm>

#include "signtext/sign_charset.h"

namespace ledsign::signtext {

char FilterTypedKey(char key) {
    const char upper = UpperCaseSignChar(key);
    return IsSignChar(std::string_view(&upper, 1)) ? upper : char{0};
}

CleanedText CleanEditorText(std::string_view text, std::size_t caret, std::size_t maxLength) {
    CleanedText result;
    result.text.reserve(std::min(text.size(), maxLength));
    for (const char character : text) {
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

} // namespace ledsign::signtext
// Text from outside on its way to a terminal, on any bytes: what comes out is valid UTF-8 in
// which every character shows as itself (a kept line break aside), escaping it again changes
// nothing, and text that needed no escape comes out unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "signtext/terminal_text.h"

namespace {

// Every character of `text` is valid UTF-8 and shows as itself, or is a kept line break.
bool AllShown(std::string_view text, const ledsign::signtext::LineBreaks lineBreaks) {
    while (!text.empty()) {
        const ledsign::signtext::Utf8Character character = ledsign::signtext::DecodeUtf8(text);
        if (!character.decoded) {
            return false;
        }
        const bool keptBreak =
            *character.decoded == U'\n' && lineBreaks == ledsign::signtext::LineBreaks::Keep;
        if (!keptBreak && !ledsign::signtext::ShowsAsItself(*character.decoded)) {
            return false;
        }
        text.remove_prefix(character.length);
    }
    return true;
}

void Check(const std::string_view text, const ledsign::signtext::LineBreaks lineBreaks) {
    const std::string shown = ledsign::signtext::EscapeForTerminal(text, lineBreaks);
    FUZZ_CHECK(AllShown(shown, lineBreaks));
    FUZZ_CHECK(ledsign::signtext::EscapeForTerminal(shown, lineBreaks) == shown);
    FUZZ_CHECK(AllShown(text, lineBreaks) == (shown == text));
    // Each byte becomes at most one escape of six characters.
    FUZZ_CHECK(shown.size() <= 6 * text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Check(text, ledsign::signtext::LineBreaks::Escape);
    Check(text, ledsign::signtext::LineBreaks::Keep);
    return 0;
}

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text from outside the programs (arguments, device and file names, what the kernel or a file
// says) on its way to a terminal or a log: shown, never obeyed. Every program writes such
// text through EscapeForTerminal, so an escape sequence in a port name cannot retitle or
// clear a terminal, and a direction mark cannot reverse the rest of a line.
namespace ledsign::signtext {

// One character of UTF-8 at the start of a text.
struct Utf8Character {
    std::size_t length = 1;          // bytes it takes
    std::optional<char32_t> decoded; // none: the first byte starts no valid character
};

// Decodes the character at the start of `text` (not empty). Overlong forms, surrogates and
// values beyond U+10FFFF are not valid UTF-8: they come back as one undecoded byte.
Utf8Character DecodeUtf8(std::string_view text);

// Whether a terminal shows `c` as a mark of its own. False for control characters (C0, DEL,
// C1), for the characters that change the direction of what follows (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) and for other invisible or line-breaking
// format characters (zero-width spaces and joiners, U+2028, U+2029, U+FEFF, ...).
bool ShowsAsItself(char32_t c);

enum class LineBreaks {
    Escape, // a line break is written out like any other control character
    Keep,   // "\n" stays, for a message of several lines
};

// `text` with everything that would not show as itself written out: an ASCII control
// character as \x1B, any other such character as U+202E, and each byte that is not UTF-8 as
// \xFF. Everything else stays as it is, backslashes included, so ordinary text (a Windows
// path, "é", "日本") reads unchanged, and escaping twice changes nothing more.
std::string EscapeForTerminal(std::string_view text, LineBreaks lineBreaks = LineBreaks::Escape);

} // namespace ledsign::signtext
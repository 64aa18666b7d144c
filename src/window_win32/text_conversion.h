#pragma once

#include <string>
#include <string_view>

namespace ledsign::window_win32 {

// UTF-8, as the form speaks, to the system's UTF-16; a malformed sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

// The editors hold the sign's single bytes, each shown as the character of the same number
// (U+0000 to U+00FF). A character above U+00FF has no byte: it becomes 0x00, which the sign
// cannot show, so the clean-up drops it while every other character keeps its index.
std::string SignBytes(std::wstring_view text);
std::wstring FromSignBytes(std::string_view bytes);

} // namespace ledsign::window_win32
#pragma once

#include <string>
#include <string_view>

namespace ledsign::window_win32 {

// UTF-8, as the form speaks, to the system's UTF-16; a malformed sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

} // namespace ledsign::window_win32
/*
 * Converts the form's UTF-8 text into the UTF-16 the window functions take.
 */
#include "text_conversion.h"

#include <windows.h>

namespace ledsign::window_win32 {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // A first call without a buffer measures, a second fills; empty input returns earlier since a
    // zero length makes the call fail.
    std::wstring wide(
        static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
        L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(),
                          static_cast<int>(wide.size()));
    return wide;
}

} // namespace ledsign::window_win32

// The reasons Windows gives for refusing a COM port.

#include "link/port_error.h"

#include <windows.h>

namespace ledsign::link {

std::string SystemErrorText(const unsigned long systemError) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, systemError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (length > 0 && text != nullptr) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                                               0, nullptr, nullptr);
        if (size > 0) {
            words.resize(static_cast<std::size_t>(size));
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), words.data(), size,
                                  nullptr, nullptr);
        }
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
        words.pop_back();
    }
    if (words.empty()) {
        words = "system error " + std::to_string(systemError);
    }
    return words;
}

void SetOpenRefusal(PortError& error, const unsigned long systemError) {
    using Reason = PortError::Reason;
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST: // an adapter pulled out while its port was known
        error.reason = Reason::NoSuchDevice;
        return;
    // Windows answers a COM port that another program holds with "access denied": ports are
    // open to every user, so that is what the refusal means.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        error.reason = Reason::HeldByAnotherProgram;
        return;
    default:
        error.reason = Reason::OpenFailed;
        error.detail = SystemErrorText(systemError);
        return;
    }
}

} // namespace ledsign::link
#include <windows.h>

#include "send/terminal.h"

namespace signsend {

std::vector<std::string> ProgramArguments(int, char**) {
    // main() gets the arguments in the ANSI code page, which turns every character beyond it
    // into '?'; the wide command line has them all.
    int count = 0;
    wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        argument.pop_back(); // the terminating NUL
        arguments.push_back(std::move(argument));
    }
    if (wide != nullptr) {
        ::LocalFree(wide);
    }
    return arguments;
}

void ShowUtf8Output() {
    // Without a console (a pipe, a file) the bytes go on as they are.
    static_cast<void>(::SetConsoleOutputCP(CP_UTF8));
}

bool StandardErrorShowsProgress() {
    // A console redraws the bar only with its cursor controls switched on (Windows 10 and
    // later); a pipe or a file gets no bar.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || error == nullptr || !::GetConsoleMode(error, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace signsend

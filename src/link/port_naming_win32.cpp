// Port naming on Windows: port p is the system's own COMp.

#include "link/port_naming.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ledsign::link {

std::filesystem::path DevicePathForPort(const int port, const std::filesystem::path&) {
    if (port < kFirstPort || port > kLastPort) {
        return {};
    }
    // The device namespace prefix: the plain name "COM3" is only understood for COM1 to COM9,
    // and a file called COM3 in the working directory must never be meant.
    return L"\\\\.\\COM" + std::to_wstring(port);
}

int ComPortNumber(const std::wstring_view name) {
    constexpr int kLastComPort = 256;
    if (name.size() < 4 || name.size() > 6 || ::_wcsnicmp(name.data(), L"COM", 3) != 0 ||
        name[3] == L'0') {
        return 0;
    }
    int number = 0;
    for (const wchar_t c : name.substr(3)) {
        if (c < L'0' || c > L'9') {
            return 0;
        }
        number = number * 10 + (c - L'0');
    }
    return number <= kLastComPort ? number : 0;
}

std::optional<std::string> PortUrlInEntry(const std::filesystem::path&) {
    // Windows reserves the names COM1 to COM9 in every folder: no file can name a port there.
    return std::nullopt;
}

std::filesystem::path ExecutableFolder() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        // A name that filled the buffer may have been cut short: try again with more room.
        if (length < name.size()) {
            return std::filesystem::path(std::wstring(name.data(), length)).parent_path();
        }
        if (name.size() >= 32768) { // the longest path Windows has
            return {};
        }
        name.resize(name.size() * 2);
    }
}

} // namespace ledsign::link
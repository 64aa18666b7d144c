#include <windows.h>

#include <cstdint>
#include <vector>

#include "schedule/zone_files.h"

namespace ledsign::schedule {

namespace {

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        // A name that filled the buffer may have been cut short: try again with more room.
        if (length < name.size()) {
            return fs::path(std::wstring(name.data(), length)).parent_path();
        }
        if (name.size() >= 32768) { // the longest path Windows has
            return {};
        }
        name.resize(name.size() * 2);
    }
}

// ucal_getTimeZoneIDForWindowsID of ICU's C interface, which Windows carries as icu.dll.
using WindowsIdToZone = std::int32_t(__cdecl*)(const wchar_t* windowsId, std::int32_t length,
                                               const char* region, wchar_t* zone,
                                               std::int32_t capacity, int* status);

std::optional<std::string> MachineZoneName() {
    DYNAMIC_TIME_ZONE_INFORMATION information{};
    if (::GetDynamicTimeZoneInformation(&information) == TIME_ZONE_ID_INVALID ||
        information.TimeZoneKeyName[0] == L'\0') {
        return std::nullopt;
    }
    const HMODULE icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (icu == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> name;
    const auto convert = reinterpret_cast<WindowsIdToZone>(
        reinterpret_cast<void*>(::GetProcAddress(icu, "ucal_getTimeZoneIDForWindowsID")));
    if (convert != nullptr) {
        wchar_t zone[128] = {};
        int status = 0; // U_ZERO_ERROR; errors are above zero
        const std::int32_t length =
            convert(information.TimeZoneKeyName, -1, nullptr, zone, 127, &status);
        if (status <= 0 && length > 0 && length < 128) {
            // Zone names are ASCII.
            std::string ascii;
            for (std::int32_t i = 0; i < length; ++i) {
                ascii.push_back(zone[i] < 128 ? static_cast<char>(zone[i]) : '?');
            }
            name = std::move(ascii);
        }
    }
    ::FreeLibrary(icu);
    return name;
}

} // namespace

fs::path DefaultZoneFolder() {
    return ExecutableFolder() / "zoneinfo";
}

ZoneLoad LoadMachineZone(const fs::path& folder) {
    const std::optional<std::string> name = MachineZoneName();
    if (!name) {
        return {std::nullopt, "cannot tell which IANA time zone this Windows is in (that needs "
                              "Windows 10 1903 or later): name one, such as "
                              "time_zone = \"Europe/Berlin\""};
    }
    return LoadZone(folder, *name);
}

} // namespace ledsign::schedule

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ledsign::link {

inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 4;

// The device for port 1 to 4; empty for any other number. On Windows it is the system's
// \\.\COM1 ... \\.\COM4 and `executableFolder` is not looked at. Elsewhere it is an entry
// named COM1 ... COM4 in `executableFolder` when there is one (usually a symbolic link to
// /dev/ttyUSB0 or a pseudo-terminal, or a file naming a network port), otherwise
// /dev/ttyS0 ... /dev/ttyS3.
std::filesystem::path DevicePathForPort(int port, const std::filesystem::path& executableFolder);

#ifdef _WIN32
// The number of a serial port's name as Windows gives it, "COM1" to "COM256" in any case and
// without leading zeros; 0 for any other name.
int ComPortNumber(std::wstring_view name);
#endif

// Where a COMp entry beside the executable names a network port: the text of `entry` when it
// is a small regular file that holds one URL (IsPortUrl, with surrounding blanks and line ends
// dropped). Nullopt for anything else (a link to a device, a file of other text), which stays
// a device. Always nullopt on Windows, which reserves the name COMp in every folder.
std::optional<std::string> PortUrlInEntry(const std::filesystem::path& entry);

// The folder that holds the running executable (from /proc/self/exe, on Windows from the
// module's file name), never the working directory; empty when it cannot be found.
std::filesystem::path ExecutableFolder();

} // namespace ledsign::link
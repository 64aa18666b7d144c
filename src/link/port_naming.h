#pragma once

#include <filesystem>

namespace signlink {

inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 4;

// The device for port 1 to 4; empty for any other number. On Windows it is the system's
// \\.\COM1 ... \\.\COM4 and `executableFolder` is not looked at. Elsewhere it is an entry
// named COM1 ... COM4 in `executableFolder` when there is one (usually a symbolic link to
// /dev/ttyUSB0 or a pseudo-terminal), otherwise /dev/ttyS0 ... /dev/ttyS3.
std::filesystem::path DevicePathForPort(int port, const std::filesystem::path& executableFolder);

// The folder that holds the running executable (from /proc/self/exe, on Windows from the
// module's file name), never the working directory; empty when it cannot be found.
std::filesystem::path ExecutableFolder();

} // namespace signlink

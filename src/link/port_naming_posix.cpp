#include "link/port_naming.h"

#include <string>
#include <system_error>

namespace signlink {

std::filesystem::path DevicePathForPort(const int port,
                                        const std::filesystem::path& executableFolder) {
    if (port < kFirstPort || port > kLastPort) {
        return {};
    }
    // Without a known folder the relative name would resolve against the working
    // directory, which must never decide the device.
    if (!executableFolder.empty()) {
        std::filesystem::path entry = executableFolder / ("COM" + std::to_string(port));
        std::error_code error;
        // symlink_status: a link that points nowhere is still the operator's choice of
        // device; opening it then fails and says so, rather than quietly using ttyS.
        if (std::filesystem::exists(std::filesystem::symlink_status(entry, error))) {
            return entry;
        }
    }
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return executable.parent_path();
}

} // namespace signlink

#include "link/port_naming.h"

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "link/port_url.h"

namespace ledsign::link {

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

std::optional<std::string> PortUrlInEntry(const std::filesystem::path& entry) {
    // A URL and a line end; anything much larger is no such file.
    constexpr std::uintmax_t kMaxSize = 1024;
    std::error_code error;
    // Not through a symbolic link: a link leads to a device, whatever it points at.
    const auto status = std::filesystem::symlink_status(entry, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(entry, error);
    if (error || size > kMaxSize) {
        return std::nullopt;
    }
    std::ifstream in(entry, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return std::nullopt;
    }
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (!IsPortUrl(text)) {
        return std::nullopt;
    }
    return text;
}

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return executable.parent_path();
}

} // namespace ledsign::link
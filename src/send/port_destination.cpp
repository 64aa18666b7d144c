#include "send/port_destination.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <system_error>
#include <unordered_map>

#include "link/port_naming.h"
#include "link/port_url.h"

namespace ledsign::send {

namespace fs = std::filesystem;

std::string PortName(const PortChoice& port) {
    if (!port.url.empty()) {
        return port.url;
    }
    return port.number != 0 ? "com" + std::to_string(port.number) : port.device.string();
}

fs::path DeviceOf(const PortChoice& port, const fs::path& executableFolder) {
    if (!port.url.empty()) {
        return {};
    }
    return port.number != 0 ? link::DevicePathForPort(port.number, executableFolder) : port.device;
}

namespace {

// What two ports share when they lead to one sign, and how the refusal names it.
struct Destination {
    std::string key;
    std::string shown;
};

// HOST:PORT, an IPv6 address in brackets.
std::string ServerPort(const link::PortUrl& url) {
    const std::string written = link::ToString(url);
    return written.substr(written.find("://") + 3);
}

Destination DestinationOf(const PortChoice& port, const fs::path& executableFolder) {
    // A network port: named by -p, or by the URL in its COMp file.
    std::string urlText = port.url;
    fs::path device;
    if (urlText.empty()) {
        device = DeviceOf(port, executableFolder);
        if (port.number != 0) {
            urlText = link::PortUrlInEntry(device).value_or(std::string());
        }
    }
    if (!urlText.empty()) {
        const std::optional<link::PortUrl> url = link::ParsePortUrl(urlText).url;
        if (!url) {
            return {"unparsed " + urlText, "network port " + urlText};
        }
        // One server port, whether spoken to as a byte stream or over RFC 2217, and whatever
        // the letters of its host name (as link::SameHostName compares them).
        std::string host = url->host;
        for (char& letter : host) {
            letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        }
        return {"network " + host + " " + std::to_string(url->port),
                "network port " + ServerPort(*url)};
    }
    // A device that exists is known by its file (through every link); one that does not by
    // its path with the links that do exist resolved, so two ways to the same missing device
    // still meet.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(device, error);
    const std::string shown = "device " + (error ? device.lexically_normal() : resolved).string();
#ifndef _WIN32
    // The same file, as the system knows it: also one reached by another name (a hard link).
    struct stat file {};
    if (::stat(device.c_str(), &file) == 0) {
        return {"file " + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino), shown};
    }
#endif
    return {"path " + (error ? device.lexically_normal() : resolved).string(), shown};
}

} // namespace

std::optional<std::string> FindSharedDevice(const std::span<const PortChoice> ports,
                                            const fs::path& executableFolder) {
    // The first port seen for each destination, and how it names it.
    std::unordered_map<std::string, std::pair<std::size_t, std::string>> first;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Destination destination = DestinationOf(ports[i], executableFolder);
        const auto [seen, isNew] =
            first.try_emplace(std::move(destination.key), i, std::move(destination.shown));
        if (!isNew) {
            const auto& [index, shown] = seen->second;
            return "ports '" + ports[index].spelling + "' and '" + ports[i].spelling +
                   "' lead to the same " + shown + "; give each sign once";
        }
    }
    return std::nullopt;
}

} // namespace ledsign::send

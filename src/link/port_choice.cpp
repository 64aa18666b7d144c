#include "link/port_choice.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "link/port_naming.h"
#include "link/port_url.h"
#include "link/serial_link.h"

namespace ledsign::link {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string_view text) {
    return "'" + std::string(text) + "'";
}

bool EqualsIgnoringCase(const std::string_view a, const std::string_view b) {
    return std::ranges::equal(a, b, [](const char x, const char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

int PortNumberOf(const std::string_view text) {
    if (text.size() < 4 || !EqualsIgnoringCase(text.substr(0, 3), "com") ||
        !std::ranges::all_of(text.substr(3), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    if (text.size() == 4 && text[3] - '0' >= kFirstPort && text[3] - '0' <= kLastPort) {
        return text[3] - '0';
    }
    return -1;
}

PortChoiceParse ParsePortChoice(const std::string_view spelling) {
    PortChoiceParse parsed;
    PortChoice choice{.number = PortNumberOf(spelling),
                      .device = {},
                      .url = {},
                      .spelling = std::string(spelling)};
    if (choice.number < 0) {
        parsed.problem = "there is no port " + Quoted(spelling) +
                         "; the ports are com1 to com4, or give a device path";
        return parsed;
    }
    if (IsPortUrl(spelling)) {
        choice.url = std::string(spelling);
    } else if (choice.number == 0) {
        if (spelling.empty() ||
            std::ranges::all_of(spelling, [](char c) { return c >= '0' && c <= '9'; })) {
            parsed.problem = "port " + Quoted(spelling) + " is no port name; say com" +
                             std::string(spelling) + " or give a device path";
            return parsed;
        }
#ifdef _WIN32
        choice.device = fs::path(spelling);
#else
        choice.device = spelling.find('/') == std::string_view::npos ? fs::path("/dev") / spelling
                                                                     : fs::path(spelling);
#endif
    }
    parsed.choice = std::move(choice);
    return parsed;
}

bool SamePortGiven(const PortChoice& earlier, const PortChoice& choice) {
    if (!choice.url.empty() || !earlier.url.empty()) {
        const PortUrlParse a = ParsePortUrl(earlier.url);
        const PortUrlParse b = ParsePortUrl(choice.url);
        return a.url && b.url ? *a.url == *b.url : earlier.url == choice.url;
    }
    if (choice.number != 0) {
        return earlier.number == choice.number;
    }
    return earlier.number == 0 &&
           earlier.device.lexically_normal() == choice.device.lexically_normal();
}

std::string PortName(const PortChoice& port) {
    if (!port.url.empty()) {
        return port.url;
    }
    return port.number != 0 ? "com" + std::to_string(port.number) : port.device.string();
}

fs::path DeviceOf(const PortChoice& port, const fs::path& portFolder) {
    if (!port.url.empty()) {
        return {};
    }
    return port.number != 0 ? DevicePathForPort(port.number, portFolder) : port.device;
}

std::string ResolvedDevice(const PortChoice& port, const fs::path& portFolder) {
    if (!port.url.empty()) {
        return port.url;
    }
    const fs::path device = DeviceOf(port, portFolder);
    if (port.number != 0) {
        if (std::optional<std::string> url = PortUrlInEntry(device)) {
            return std::move(*url);
        }
    }
    std::error_code error;
    const fs::path resolved = fs::canonical(device, error);
    return (error ? device : resolved).string();
}

namespace {

// What two ports share when they lead to one sign, and how the refusal names it.
struct Destination {
    std::string key;
    std::string shown;
};

// HOST:PORT, an IPv6 address in brackets.
std::string ServerPort(const PortUrl& url) {
    const std::string written = ToString(url);
    return written.substr(written.find("://") + 3);
}

Destination DestinationOf(const PortChoice& port, const fs::path& portFolder) {
    // A network port: named by -p, or by the URL in its COMp file.
    std::string urlText = port.url;
    fs::path device;
    if (urlText.empty()) {
        device = DeviceOf(port, portFolder);
        if (port.number != 0) {
            urlText = PortUrlInEntry(device).value_or(std::string());
        }
    }
    if (!urlText.empty()) {
        const std::optional<PortUrl> url = ParsePortUrl(urlText).url;
        if (!url) {
            return {"unparsed " + urlText, "network port " + urlText};
        }
        // One server port, whether spoken to as a byte stream or over RFC 2217, and whatever
        // the letters of its host name (as SameHostName compares them).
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
                                            const fs::path& portFolder) {
    // The first port seen for each destination, and how it names it.
    std::unordered_map<std::string, std::pair<std::size_t, std::string>> first;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Destination destination = DestinationOf(ports[i], portFolder);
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

void OpenChoice(SerialLink& line, const PortChoice& port) {
    if (!port.url.empty()) {
        line.OpenUrl(port.url);
    } else if (port.number != 0) {
        line.OpenPort(port.number);
    } else {
        line.OpenDevice(port.device);
    }
}

} // namespace ledsign::link

#include "link/port_choice.h"

#include <algorithm>
#include <cctype>
#include <system_error>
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

namespace {

// Where a port leads: a network port (named by -p or by the URL in its COMp file), else a
// device.
struct Destination {
    std::optional<PortUrl> url; // also a URL that does not parse: none
    std::string urlText;              // as written, when there is one
    fs::path device;
};

Destination DestinationOf(const PortChoice& port, const fs::path& portFolder) {
    Destination destination;
    destination.urlText = port.url;
    if (port.url.empty()) {
        destination.device = DeviceOf(port, portFolder);
        if (port.number != 0) {
            destination.urlText = PortUrlInEntry(destination.device).value_or(std::string());
        }
    }
    if (!destination.urlText.empty()) {
        destination.url = ParsePortUrl(destination.urlText).url;
    }
    return destination;
}

// HOST:PORT, an IPv6 address in brackets.
std::string ServerPort(const PortUrl& url) {
    const std::string written = ToString(url);
    return written.substr(written.find("://") + 3);
}

} // namespace

std::optional<std::string> FindSharedDevice(const std::span<const PortChoice> ports,
                                            const fs::path& portFolder) {
    // A device that exists is known by its file (through every link); one that does not
    // by its path with the links that do exist resolved, so two ways to the same missing
    // device still meet.
    const auto resolved = [&](const fs::path& device) {
        std::error_code error;
        fs::path canonical = fs::weakly_canonical(device, error);
        return error ? device.lexically_normal() : canonical;
    };
    std::vector<Destination> destinations;
    for (const PortChoice& port : ports) {
        destinations.push_back(DestinationOf(port, portFolder));
    }
    const auto refusal = [&](const std::size_t i, const std::size_t j, const std::string& what) {
        return "ports '" + ports[i].spelling + "' and '" + ports[j].spelling +
               "' lead to the same " + what + "; give each sign once";
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const Destination& first = destinations[i];
        for (std::size_t j = i + 1; j < ports.size(); ++j) {
            const Destination& second = destinations[j];
            if (!first.urlText.empty() || !second.urlText.empty()) {
                // One server port, whether spoken to as a byte stream or over RFC 2217, and
                // whatever the letters of its host name.
                if (first.url && second.url && first.url->port == second.url->port &&
                    SameHostName(first.url->host, second.url->host)) {
                    return refusal(i, j, "network port " + ServerPort(*first.url));
                }
                if (!first.url && !second.url && first.urlText == second.urlText) {
                    return refusal(i, j, "network port " + first.urlText);
                }
                continue;
            }
            std::error_code error;
            const bool same = fs::equivalent(first.device, second.device, error) ||
                              (error && resolved(first.device) == resolved(second.device));
            if (same) {
                return refusal(i, j, "device " + resolved(first.device).string());
            }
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

#include "link/port_url.h"

#include <algorithm>

#include "signtext/terminal_text.h"

namespace ledsign::link {

namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kForms = "socket://HOST:PORT or rfc2217://HOST:PORT";
// The longest host name DNS allows.
constexpr std::size_t kMaxHostLength = 253;

bool IsLetter(const char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(const char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(const char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](const char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool IsHostName(const std::string_view host) {
    return !host.empty() && host.size() <= kMaxHostLength &&
           std::ranges::all_of(host, [](const char c) {
               return IsLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == '_';
           });
}

// An IPv6 address as written between brackets, with an optional zone ("fe80::1%eth0"); the
// resolver checks the rest.
bool IsIpv6Literal(const std::string_view host) {
    const std::size_t zone = host.find('%');
    const std::string_view address = host.substr(0, zone);
    if (address.find(':') == std::string_view::npos ||
        !std::ranges::all_of(address,
                             [](const char c) { return IsHexDigit(c) || c == ':' || c == '.'; })) {
        return false;
    }
    return zone == std::string_view::npos || IsHostName(host.substr(zone + 1));
}

std::optional<std::uint16_t> PortNumber(const std::string_view digits) {
    if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, IsDigit)) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

PortUrlParse Problem(std::string problem) {
    return {std::nullopt, std::move(problem) + " (" + std::string(kForms) + ")"};
}

} // namespace

bool IsPortUrl(const std::string_view text) {
    const std::size_t end = text.find(kSchemeEnd);
    if (end == std::string_view::npos || end == 0 || !IsLetter(text[0])) {
        return false;
    }
    return std::ranges::all_of(text.substr(0, end), [](const char c) {
        return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

PortUrlParse ParsePortUrl(const std::string_view text) {
    if (!IsPortUrl(text)) {
        return Problem("no network port address");
    }
    const std::size_t schemeEnd = text.find(kSchemeEnd);
    const std::string scheme = Lower(text.substr(0, schemeEnd));
    PortUrl url;
    if (scheme == "socket") {
        url.protocol = PortUrl::Protocol::RawTcp;
    } else if (scheme == "rfc2217") {
        url.protocol = PortUrl::Protocol::Rfc2217;
    } else {
        return Problem("unknown kind of port \"" + signtext::EscapeForTerminal(scheme) + "\"");
    }

    std::string_view rest = text.substr(schemeEnd + kSchemeEnd.size());
    // A single slash after the port is still the same address.
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        return Problem("nothing may follow the port number");
    }
    // USER:PASSWORD@HOST:PORT: neither kind of port has a login, and a password is not
    // repeated on the screen.
    if (rest.find('@') != std::string_view::npos) {
        return Problem("a user name or password (before \"@\") is not taken");
    }
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return Problem("an IPv6 address lacks its closing bracket");
        }
        host = rest.substr(1, close - 1);
        if (!IsIpv6Literal(host)) {
            return Problem("\"" + signtext::EscapeForTerminal(host) + "\" is no IPv6 address");
        }
        rest.remove_prefix(close + 1);
        if (!rest.starts_with(':')) {
            return Problem("the port number is missing");
        }
        port = rest.substr(1);
    } else {
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return Problem("the port number is missing");
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.find(':') != std::string_view::npos) {
            return Problem("an IPv6 address goes in brackets");
        }
        if (!IsHostName(host)) {
            return Problem(host.empty()
                               ? "the host is missing"
                               : "\"" + signtext::EscapeForTerminal(host) + "\" is no host name");
        }
    }
    const std::optional<std::uint16_t> number = PortNumber(port);
    if (!number) {
        return Problem(port.empty() ? "the port number is missing"
                                    : "\"" + signtext::EscapeForTerminal(port) +
                                          "\" is no port number 1 to 65535");
    }
    url.host = std::string(host);
    url.port = *number;
    return {std::move(url), {}};
}

std::string ToString(const PortUrl& url) {
    std::string text = url.protocol == PortUrl::Protocol::Rfc2217 ? "rfc2217://" : "socket://";
    if (url.host.find(':') != std::string::npos) {
        text += "[" + url.host + "]";
    } else {
        text += url.host;
    }
    return text + ":" + std::to_string(url.port);
}

bool SameHostName(const std::string_view a, const std::string_view b) {
    return Lower(a) == Lower(b);
}

} // namespace ledsign::link
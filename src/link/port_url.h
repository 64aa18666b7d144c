#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledsign::link {

// A sign behind a serial device server, named as serial programs name such ports:
// "socket://HOST:PORT" for a plain TCP byte stream, "rfc2217://HOST:PORT" for a Telnet server
// that also takes the line settings (RFC 2217). HOST is a name, an IPv4 address or an IPv6
// address in brackets ("[::1]:2000").
struct PortUrl {
    enum class Protocol { RawTcp, Rfc2217 };
    Protocol protocol = Protocol::RawTcp;
    std::string host; // an IPv6 address without its brackets
    std::uint16_t port = 0;

    bool operator==(const PortUrl&) const = default;
};

// The URL, or why the text is none.
struct PortUrlParse {
    std::optional<PortUrl> url;
    std::string problem; // when there is no URL: what is wrong, in a few words
};

// Whether `text` is meant as a network port: it starts with a scheme and "://". Anything else
// is a port number or a device.
bool IsPortUrl(std::string_view text);

PortUrlParse ParsePortUrl(std::string_view text);

// The URL as it is written: "rfc2217://[::1]:2000".
std::string ToString(const PortUrl& url);

// Whether two hosts of URLs are written the same, letters compared ignoring their case (as
// host names are); no name is looked up.
bool SameHostName(std::string_view a, std::string_view b);

} // namespace ledsign::link
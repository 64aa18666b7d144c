#include "serve/security.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "serve/system_random.h"

namespace ledsign::serve {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](const char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower;
}

bool IsIpLiteral(const std::string& text) {
    boost::system::error_code error;
    static_cast<void>(boost::asio::ip::make_address(text, error));
    return !error;
}

// The host of a Host header without its port: "[::1]:80" gives "::1" (and `bracketed`).
std::optional<std::string> HostPart(std::string_view host, bool& bracketed) {
    bracketed = false;
    if (host.starts_with('[')) {
        const std::size_t end = host.find(']');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view rest = host.substr(end + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::nullopt;
        }
        bracketed = true;
        return std::string(host.substr(1, end - 1));
    }
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        host = host.substr(0, colon);
    }
    return std::string(host);
}

} // namespace

bool IsLoopbackAddress(const std::string_view address) {
    boost::system::error_code error;
    const boost::asio::ip::address parsed =
        boost::asio::ip::make_address(std::string(address), error);
    if (error) {
        return false;
    }
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6())
            .is_loopback();
    }
    return parsed.is_loopback();
}

std::optional<std::string> CheckHost(const std::string_view host,
                                     const std::span<const std::string> allowedNames) {
    if (host.empty()) {
        return "the request has no Host header";
    }
    bool bracketed = false;
    const std::optional<std::string> name = HostPart(host, bracketed);
    if (!name || name->empty()) {
        return "the Host header is not a host name and port";
    }
    if (bracketed) {
        if (name->find(':') != std::string::npos && IsIpLiteral(*name)) {
            return std::nullopt;
        }
        return "the Host header is not a host name and port";
    }
    const std::string lower = Lower(*name);
    if (IsIpLiteral(lower) || lower == "localhost" || lower.ends_with(".localhost")) {
        return std::nullopt;
    }
    for (const std::string& allowed : allowedNames) {
        if (Lower(allowed) == lower) {
            return std::nullopt;
        }
    }
    return "this service does not answer to the name given in the Host header; an address, "
           "localhost, or a name given with --allow-host is needed";
}

std::optional<std::string> CheckSameOrigin(const std::string_view host,
                                           const std::string_view origin,
                                           const std::string_view fetchSite, const bool originGiven,
                                           const bool fetchSiteGiven) {
    constexpr const char* kRefused = "a page of another site may not change the signs";
    if (fetchSiteGiven) {
        const std::string site = Lower(fetchSite);
        if (site != "same-origin" && site != "none") {
            return kRefused;
        }
    }
    if (originGiven) {
        if (Lower(origin) != "http://" + Lower(host)) {
            return kRefused;
        }
    }
    return std::nullopt;
}

bool HasToken(const std::string_view authorization, const std::string_view token) {
    constexpr std::string_view kScheme = "bearer ";
    if (token.empty() || authorization.size() < kScheme.size() ||
        Lower(authorization.substr(0, kScheme.size())) != kScheme) {
        return false;
    }
    std::string_view given = authorization.substr(kScheme.size());
    while (!given.empty() && given.front() == ' ') {
        given.remove_prefix(1);
    }
    while (!given.empty() && given.back() == ' ') {
        given.remove_suffix(1);
    }
    // Every byte of the longer is looked at, whatever differs first.
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    const std::size_t length = std::max(given.size(), token.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < token.size() ? token[i] : 0);
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

std::string MakeToken() {
    std::array<std::uint8_t, 32> bytes{};
    FillWithSystemRandom(bytes);
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

std::chrono::milliseconds TokenPenalty::Failed(const std::string& address,
                                               const Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (m_records.size() >= kAddressesKept && !m_records.contains(address)) {
        // The longest quiet goes first.
        const auto oldest = std::ranges::min_element(
            m_records, [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        m_records.erase(oldest);
    }
    Record& record = m_records[address];
    if (record.failures > 0 && now - record.last > kMemory) {
        record.failures = 0;
    }
    ++record.failures;
    record.last = now;
    if (record.failures <= kFreeFailures) {
        return std::chrono::milliseconds(0);
    }
    const int doublings = std::min(record.failures - kFreeFailures - 1, 10);
    return std::min(std::chrono::milliseconds(250) * (1 << doublings), kLongest);
}

void TokenPenalty::Succeeded(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    m_records.erase(address);
}

} // namespace ledsign::serve

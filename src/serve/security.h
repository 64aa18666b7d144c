#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ledsign::serve {

// Whether `address` (an IP literal, IPv6 without brackets) is one of this machine's loopback
// addresses: 127.0.0.0/8, ::1, or 127.x written as an IPv4-mapped IPv6 address. Only a listener
// on such an address is served without the token.
bool IsLoopbackAddress(std::string_view address);

// Why a request's Host header is refused (DNS rebinding: a page of another site that got its
// name pointed at this machine); none when it is an IP literal, "localhost" (or a name under
// it), or one of `allowedNames`, each with or without a port. Names compare ignoring case.
std::optional<std::string> CheckHost(std::string_view host,
                                     std::span<const std::string> allowedNames);

// Why a request that changes something is refused as coming from another site (CSRF); none when
// it says nothing of its origin (curl, automation) or comes from the page itself: an Origin that
// is http://<Host>, a Sec-Fetch-Site of "same-origin" or "none".
std::optional<std::string> CheckSameOrigin(std::string_view host, std::string_view origin,
                                           std::string_view fetchSite, bool originGiven,
                                           bool fetchSiteGiven);

// Whether an Authorization header carries `token` as a bearer token; the comparison takes the
// same time wherever the first difference is.
bool HasToken(std::string_view authorization, std::string_view token);

// A new token: 32 random bytes as 64 hexadecimal digits, from the system's generator
// (FillWithSystemRandom, which throws std::system_error when there is none).
std::string MakeToken();

// How long the answer to a request with a wrong or missing token is held back, for the address
// it came from: nothing for the first failures, then longer with each (up to kLongest), forgotten
// some minutes after the last. An address is slowed down, never shut out, so the owner of a
// mistyped token gets in once it is right.
class TokenPenalty final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 3;
    static constexpr std::chrono::milliseconds kLongest{10'000};
    static constexpr std::chrono::minutes kMemory{10};
    static constexpr std::size_t kAddressesKept = 4096;

    // A failure from `address` at `now`: how long to hold its answer back.
    std::chrono::milliseconds Failed(const std::string& address, Clock::time_point now);
    // A request from `address` had the right token: its failures are forgotten.
    void Succeeded(const std::string& address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    std::mutex m_mutex;
    std::map<std::string, Record> m_records;
};

} // namespace ledsign::serve

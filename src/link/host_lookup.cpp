#include "link/host_lookup.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ledsign::link {

namespace {

HostLookup LookUpNow(const std::string& host, const std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    HostLookup lookup;
    lookup.status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup.status != 0) {
        return lookup;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        SocketAddress address;
        if (entry->ai_addrlen <= sizeof address.storage) {
            std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
            address.length = static_cast<socklen_t>(entry->ai_addrlen);
            lookup.addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    return lookup;
}

std::atomic<Resolver> g_resolver = &LookUpNow;

} // namespace

Resolver ReplaceResolver(const Resolver resolver) {
    return g_resolver.exchange(resolver);
}

std::optional<HostLookup> LookUpHost(const std::string& host, const std::uint16_t port,
                                     const std::chrono::steady_clock::time_point deadline,
                                     const OneShotEvent* const stop) {
    struct Shared {
        std::mutex mutex;
        std::optional<HostLookup> lookup;
        OneShotEvent answered;
    };
    const Resolver resolver = g_resolver.load();
    if (stop != nullptr && stop->IsSet()) {
        return std::nullopt;
    }
    std::shared_ptr<Shared> shared;
    try {
        shared = std::make_shared<Shared>();
        std::thread([shared, host, port, resolver] {
            HostLookup lookup = resolver(host, port);
            const std::lock_guard lock(shared->mutex);
            shared->lookup = std::move(lookup);
            shared->answered.Set();
        }).detach();
    } catch (const std::system_error&) {
        return resolver(host, port); // no thread or event to be had: the answer is waited for
    }
    const std::array<const OneShotEvent*, 2> events{&shared->answered, stop};
    static_cast<void>(WaitForAny(events, deadline));
    const std::lock_guard lock(shared->mutex);
    return std::move(shared->lookup);
}

} // namespace ledsign::link

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/one_shot_event.h"

// The system's sockets: the same calls on both systems, from different headers.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace ledsign::link {

// One address of a host, as the system's connect takes it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

struct HostLookup {
    int status = 0; // getaddrinfo's: 0 when the host was found
    std::vector<SocketAddress> addresses;
};

// Looks `host` up at once and waits for the answer.
using Resolver = HostLookup (*)(const std::string& host, std::uint16_t port);

// Puts `resolver` in the place of the system's (getaddrinfo) for every later lookup, and gives
// the one that was there: a test's own, so that no name it looks up leaves the machine.
Resolver ReplaceResolver(Resolver resolver);

// The TCP addresses of `host` (a name or an address) at `port`, in the resolver's order.
// Nothing when no answer came before `deadline`, or once `stop` (when given) is set: the
// resolver waits for a silent name server far longer than anyone at the window would, and
// cannot be cancelled, so it runs on a detached thread of its own that owns all it uses, and
// is left to end there.
std::optional<HostLookup> LookUpHost(const std::string& host, std::uint16_t port,
                                     std::chrono::steady_clock::time_point deadline,
                                     const OneShotEvent* stop = nullptr);

} // namespace ledsign::link
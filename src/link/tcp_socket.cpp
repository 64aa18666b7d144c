#include "link/tcp_socket.h"

#include "link/host_lookup.h"

namespace ledsign::link {

namespace {

bool StoppedWhile(const OneShotEvent* const stop, const PortError::Stage stage, PortError& error) {
    if (stop == nullptr || !stop->IsSet()) {
        return false;
    }
    error.reason = PortError::Reason::Stopped;
    error.stage = stage;
    return true;
}

} // namespace

std::unique_ptr<TcpSocket> TcpSocket::Connect(const std::string& host, const std::uint16_t port,
                                              const Clock::time_point deadline, PortError& error,
                                              const OneShotEvent* const stop) {
    using Reason = PortError::Reason;
    if (!StartSockets(error)) {
        return nullptr;
    }
    const std::optional<HostLookup> lookup = LookUpHost(host, port, deadline, stop);
    if (!lookup) {
        if (!StoppedWhile(stop, PortError::Stage::LookingUpHost, error)) {
            error.reason = Reason::NoAnswer;
        }
        return nullptr;
    }
    if (lookup->status != 0) {
        SetLookupFailure(lookup->status, error);
        return nullptr;
    }
    error.reason = Reason::HostNotFound; // a name without a TCP address
    // A name may have an IPv6 and an IPv4 address, and the server may listen on only one.
    for (const SocketAddress& address : lookup->addresses) {
        int code = 0;
        if (std::unique_ptr<TcpSocket> socket = ConnectTo(address, deadline, stop, code)) {
            return socket;
        }
        if (StoppedWhile(stop, PortError::Stage::Connecting, error)) {
            return nullptr;
        }
        SetConnectFailure(code, error);
        if (error.reason == Reason::NoAnswer) {
            break; // the time is up for the other addresses too
        }
    }
    return nullptr;
}

} // namespace ledsign::link
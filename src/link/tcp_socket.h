#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/one_shot_event.h"
#include "link/port_error.h"

namespace ledsign::link {

struct SocketAddress;

// One TCP connection that never blocks, with Nagle's delay off so each byte leaves at once.
// Connecting is written once (tcp_socket.cpp); each system has its own part:
// tcp_socket_posix.cpp (BSD sockets), tcp_socket_win32.cpp (Winsock).
class TcpSocket final {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome {
        Moved,      // `count` bytes were sent or received
        WouldBlock, // nothing can move now
        Closed,     // the server closed the connection, or it broke
    };
    struct Transfer {
        Outcome outcome = Outcome::WouldBlock;
        std::size_t count = 0;
    };

    // Connects to `host` (a name or an address) at `port`, trying each of its addresses, all
    // before `deadline`, and gives up at once when `stop` (if given) is set. On failure gives
    // nothing and sets `error.reason` (HostNotFound, ConnectionRefused, NoAnswer, Stopped with
    // its `error.stage`, or OpenFailed with the system's words in `error.detail`).
    static std::unique_ptr<TcpSocket> Connect(const std::string& host, std::uint16_t port,
                                              Clock::time_point deadline, PortError& error,
                                              const OneShotEvent* stop = nullptr);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    Transfer Send(std::span<const std::uint8_t> bytes);
    Transfer Receive(std::span<std::uint8_t> buffer);
    // Waits until something can be received (or the connection has ended), and also until
    // bytes can be sent when `toSend`, or `stop` (if given) is set; at most `timeout`. False
    // when the time ran out.
    bool Wait(std::chrono::milliseconds timeout, bool toSend, const OneShotEvent* stop = nullptr);
    // The socket's descriptor, for an event loop that waits on many at once; -1 on Windows,
    // where no such loop runs.
    int Descriptor() const;

private:
    struct Handle;
    explicit TcpSocket(std::unique_ptr<Handle> handle);

    // The system's part, beside Send, Receive and Wait:
    // Gets the system's sockets ready; false with `error` set when they cannot be had.
    static bool StartSockets(PortError& error);
    // Connects to one address before `deadline`, or until `stop` is set: the connection, or
    // nothing with the system's error code in `code` (0 when stopped).
    static std::unique_ptr<TcpSocket> ConnectTo(const SocketAddress& address,
                                                Clock::time_point deadline,
                                                const OneShotEvent* stop, int& code);
    // Sets the reason for a connection that failed with the system's error `code`.
    static void SetConnectFailure(int code, PortError& error);
    // Sets the reason for a host lookup that failed with getaddrinfo's `status`.
    static void SetLookupFailure(int status, PortError& error);

    std::unique_ptr<Handle> m_handle;
};

} // namespace ledsign::link
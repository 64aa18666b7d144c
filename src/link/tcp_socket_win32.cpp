// A TCP connection with Winsock.

#include "link/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "link/host_lookup.h"

namespace ledsign::link {

struct TcpSocket::Handle {
    explicit Handle(const SOCKET opened) : socket(opened) {}
    ~Handle() { ::closesocket(socket); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SOCKET socket;
};

namespace {

// Looks at one socket: whether it can be read, written (or has failed), waiting up to
// `milliseconds`; select's result.
int Select(const SOCKET socket, const bool toRead, const bool toWrite, const long milliseconds) {
    fd_set reads;
    fd_set writes;
    fd_set failures;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&failures);
    FD_SET(socket, &reads);
    FD_SET(socket, &writes);
    FD_SET(socket, &failures);
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, toRead ? &reads : nullptr, toWrite ? &writes : nullptr, &failures, &timeout);
}

long MillisecondsUntil(const TcpSocket::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpSocket::Clock::now());
    return static_cast<long>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Waits on one socket until it can be read, written (or has failed), or `deadline` has
// passed, or `stop` (when given) is set; select's result (0 also when only the stop came).
// select cannot watch an event, so while a stop may come the socket's
// changes are signalled to an event of their own (WSAEventSelect) and both events are
// waited for; each wake is checked with select, which alone says what the socket is now.
int SelectFor(const SOCKET socket, const bool toRead, const bool toWrite,
              const TcpSocket::Clock::time_point deadline,
              const OneShotEvent* const stop = nullptr) {
    if (stop == nullptr) {
        return Select(socket, toRead, toWrite, MillisecondsUntil(deadline));
    }
    const WSAEVENT changed = ::WSACreateEvent();
    if (changed == WSA_INVALID_EVENT) {
        return Select(socket, toRead, toWrite, MillisecondsUntil(deadline));
    }
    const long interest = (toRead ? FD_READ | FD_CLOSE : 0) | (toWrite ? FD_WRITE | FD_CONNECT : 0);
    int ready = ::WSAEventSelect(socket, changed, interest) == 0 ? 0 : SOCKET_ERROR;
    while (ready == 0) {
        ready = Select(socket, toRead, toWrite, 0);
        if (ready != 0) {
            break;
        }
        if (stop->IsSet()) {
            break;
        }
        const long left = MillisecondsUntil(deadline);
        if (left == 0) {
            break;
        }
        const HANDLE events[] = {changed, stop->Handle()};
        if (::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(left)) == WAIT_FAILED) {
            ready = SOCKET_ERROR;
            break;
        }
        ::WSAResetEvent(changed);
    }
    // The socket goes back to plain select (it stays non-blocking, as it was).
    ::WSAEventSelect(socket, nullptr, 0);
    ::WSACloseEvent(changed);
    return ready;
}

} // namespace

bool TcpSocket::StartSockets(PortError& error) {
    // Started once and left running: the system lets go of it when the program ends.
    static const int status = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (status != 0) {
        error.reason = PortError::Reason::OpenFailed;
        error.detail = SystemErrorText(static_cast<unsigned long>(status));
    }
    return status == 0;
}

std::unique_ptr<TcpSocket> TcpSocket::ConnectTo(const SocketAddress& address,
                                                const Clock::time_point deadline,
                                                const OneShotEvent* const stop, int& code) {
    const SOCKET socket = ::socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        code = ::WSAGetLastError();
        return nullptr;
    }
    // Closes the socket if connecting fails.
    auto handle = std::make_unique<Handle>(socket);
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        code = ::WSAGetLastError();
        return nullptr;
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
        0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            code = ::WSAGetLastError();
            return nullptr;
        }
        // Windows reports a connection that failed among the exceptions, one that worked as
        // writable.
        // A connection that has come is taken, even with a stop beside it: the caller stops
        // at its next step.
        const int ready = SelectFor(socket, false, true, deadline, stop);
        if (ready <= 0) {
            code = ready < 0                          ? ::WSAGetLastError()
                   : stop != nullptr && stop->IsSet() ? 0
                                                      : WSAETIMEDOUT;
            return nullptr;
        }
        int length = sizeof code;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) !=
            0) {
            code = ::WSAGetLastError();
        }
        if (code != 0) {
            return nullptr;
        }
    }
    // Every byte goes out on its own and its echo is waited for: Nagle's algorithm would hold
    // each one back for the echo of the one before.
    const BOOL on = TRUE;
    static_cast<void>(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY,
                                   reinterpret_cast<const char*>(&on), sizeof on));
    return std::unique_ptr<TcpSocket>(new TcpSocket(std::move(handle)));
}

void TcpSocket::SetConnectFailure(const int code, PortError& error) {
    switch (code) {
    case WSAECONNREFUSED:
        error.reason = PortError::Reason::ConnectionRefused;
        return;
    case WSAETIMEDOUT:
        error.reason = PortError::Reason::NoAnswer;
        return;
    default:
        error.reason = PortError::Reason::OpenFailed;
        error.detail = SystemErrorText(static_cast<unsigned long>(code));
        return;
    }
}

void TcpSocket::SetLookupFailure(const int status, PortError& error) {
    if (status == WSAHOST_NOT_FOUND || status == WSANO_DATA || status == WSATRY_AGAIN ||
        status == WSANO_RECOVERY) {
        error.reason = PortError::Reason::HostNotFound;
    } else {
        error.reason = PortError::Reason::OpenFailed;
        error.detail = SystemErrorText(static_cast<unsigned long>(status));
    }
}

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

TcpSocket::~TcpSocket() = default;

TcpSocket::Transfer TcpSocket::Send(const std::span<const std::uint8_t> bytes) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = ::send(m_handle->socket, reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (sent > 0) {
        return {Outcome::Moved, static_cast<std::size_t>(sent)};
    }
    const int code = sent == 0 ? WSAEWOULDBLOCK : ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAENOBUFS) {
        return {Outcome::WouldBlock, 0};
    }
    return {Outcome::Closed, 0};
}

TcpSocket::Transfer TcpSocket::Receive(const std::span<std::uint8_t> buffer) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    const int got = ::recv(m_handle->socket, reinterpret_cast<char*>(buffer.data()), size, 0);
    if (got > 0) {
        return {Outcome::Moved, static_cast<std::size_t>(got)};
    }
    if (got < 0 && (::WSAGetLastError() == WSAEWOULDBLOCK || ::WSAGetLastError() == WSAEINTR)) {
        return {Outcome::WouldBlock, 0};
    }
    return {Outcome::Closed, 0};
}

bool TcpSocket::Wait(const std::chrono::milliseconds timeout, const bool toSend,
                     const OneShotEvent* const stop) {
    return SelectFor(m_handle->socket, true, toSend, Clock::now() + timeout, stop) > 0 ||
           (stop != nullptr && stop->IsSet());
}

int TcpSocket::Descriptor() const {
    return -1; // the sender runs a thread per port here, each waiting in Wait
}

} // namespace ledsign::link
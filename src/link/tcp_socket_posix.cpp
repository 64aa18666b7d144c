// A TCP connection with BSD sockets.

#include "link/tcp_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "link/host_lookup.h"

namespace ledsign::link {

struct TcpSocket::Handle {
    explicit Handle(const int opened) : fd(opened) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int fd;
};

namespace {

int MillisecondsUntil(const TcpSocket::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpSocket::Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Waits for `events` on `fd` until `deadline`, or until `stop` (when given) is set: the
// events that came (0 when the time ran out or only the stop came), or -1 with errno set.
int PollFor(const int fd, const short events, const TcpSocket::Clock::time_point deadline,
            const OneShotEvent* const stop = nullptr) {
    for (;;) {
        pollfd watched[2] = {{fd, events, 0},
                             {stop != nullptr ? stop->Descriptor() : -1, POLLIN, 0}};
        const int ready = ::poll(watched, stop != nullptr ? 2 : 1, MillisecondsUntil(deadline));
        if (ready >= 0) {
            return watched[0].revents;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

} // namespace

bool TcpSocket::StartSockets(PortError&) {
    return true;
}

std::unique_ptr<TcpSocket> TcpSocket::ConnectTo(const SocketAddress& address,
                                                const Clock::time_point deadline,
                                                const OneShotEvent* const stop, int& code) {
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            IPPROTO_TCP);
    if (fd < 0) {
        code = errno;
        return nullptr;
    }
    // Closes the socket if connecting fails.
    auto handle = std::make_unique<Handle>(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            code = errno;
            return nullptr;
        }
        // A connection that has come is taken, even with a stop beside it: the caller stops
        // at its next step.
        const int ready = PollFor(fd, POLLOUT, deadline, stop);
        if (ready <= 0) {
            code = ready < 0 ? errno : stop != nullptr && stop->IsSet() ? 0 : ETIMEDOUT;
            return nullptr;
        }
        socklen_t length = sizeof code;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) {
            code = errno;
        }
        if (code != 0) {
            return nullptr;
        }
    }
    // Every byte goes out on its own and its echo is waited for: Nagle's algorithm would hold
    // each one back for the echo of the one before.
    const int on = 1;
    static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    return std::unique_ptr<TcpSocket>(new TcpSocket(std::move(handle)));
}

void TcpSocket::SetConnectFailure(const int code, PortError& error) {
    switch (code) {
    case ECONNREFUSED:
        error.reason = PortError::Reason::ConnectionRefused;
        return;
    case ETIMEDOUT:
        error.reason = PortError::Reason::NoAnswer;
        return;
    default:
        error.reason = PortError::Reason::OpenFailed;
        error.detail = std::system_category().message(code);
        return;
    }
}

void TcpSocket::SetLookupFailure(const int status, PortError& error) {
    switch (status) {
    case EAI_NONAME:
    case EAI_FAIL:
    case EAI_AGAIN: // the name server does not answer now
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        error.reason = PortError::Reason::HostNotFound;
        return;
    default:
        error.reason = PortError::Reason::OpenFailed;
        error.detail = ::gai_strerror(status);
        return;
    }
}

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

TcpSocket::~TcpSocket() = default;

TcpSocket::Transfer TcpSocket::Send(const std::span<const std::uint8_t> bytes) {
    // MSG_NOSIGNAL: a server that went away must not end the program with SIGPIPE.
    const ssize_t sent = ::send(m_handle->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
        return {Outcome::Moved, static_cast<std::size_t>(sent)};
    }
    if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
        errno == ENOBUFS) {
        return {Outcome::WouldBlock, 0};
    }
    return {Outcome::Closed, 0};
}

TcpSocket::Transfer TcpSocket::Receive(const std::span<std::uint8_t> buffer) {
    const ssize_t got = ::recv(m_handle->fd, buffer.data(), buffer.size(), 0);
    if (got > 0) {
        return {Outcome::Moved, static_cast<std::size_t>(got)};
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return {Outcome::WouldBlock, 0};
    }
    return {Outcome::Closed, 0};
}

bool TcpSocket::Wait(const std::chrono::milliseconds timeout, const bool toSend,
                     const OneShotEvent* const stop) {
    const short events = static_cast<short>(POLLIN | (toSend ? POLLOUT : 0));
    return PollFor(m_handle->fd, events, Clock::now() + timeout, stop) > 0 ||
           (stop != nullptr && stop->IsSet());
}

int TcpSocket::Descriptor() const {
    return m_handle->fd;
}

} // namespace ledsign::link
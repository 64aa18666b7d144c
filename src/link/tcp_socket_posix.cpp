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

namespace signlink {

struct TcpSocket::Handle {
    explicit Handle(const int opened) : fd(opened) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int fd;
};

namespace {

bool IsHostNotFound(const int status) {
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
        return true;
    default:
        return false;
    }
}

int MillisecondsUntil(const TcpSocket::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpSocket::Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Waits for `events` on `fd` until `timeout` has passed; the poll's result.
int PollFor(const int fd, const short events, const TcpSocket::Clock::time_point deadline) {
    for (;;) {
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, MillisecondsUntil(deadline));
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

// One address: the connected socket, or -1 and the system's error code.
struct Attempt {
    int fd = -1;
    int error = 0;
};

Attempt ConnectTo(const SocketAddress& address, const TcpSocket::Clock::time_point deadline) {
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            IPPROTO_TCP);
    if (fd < 0) {
        return {-1, errno};
    }
    const auto fail = [fd](const int error) {
        ::close(fd);
        return Attempt{-1, error};
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            return fail(errno);
        }
        const int ready = PollFor(fd, POLLOUT, deadline);
        if (ready <= 0) {
            return fail(ready == 0 ? ETIMEDOUT : errno);
        }
        int result = 0;
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
            result = errno;
        }
        if (result != 0) {
            return fail(result);
        }
    }
    // Every byte goes out on its own and its echo is waited for: Nagle's algorithm would hold
    // each one back for the echo of the one before.
    const int on = 1;
    static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    return {fd, 0};
}

} // namespace

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

TcpSocket::~TcpSocket() = default;

std::unique_ptr<TcpSocket> TcpSocket::Connect(const std::string& host, const std::uint16_t port,
                                              const Clock::time_point deadline, PortError& error) {
    using Reason = PortError::Reason;
    const std::optional<HostLookup> lookup = LookUpHost(host, port, deadline);
    if (!lookup) {
        error.reason = Reason::NoAnswer;
        return nullptr;
    }
    if (lookup->status != 0) {
        if (IsHostNotFound(lookup->status)) {
            error.reason = Reason::HostNotFound;
        } else {
            error.reason = Reason::OpenFailed;
            error.detail = ::gai_strerror(lookup->status);
        }
        return nullptr;
    }
    Attempt attempt{-1, EHOSTUNREACH};
    // A name may have an IPv6 and an IPv4 address, and the server may listen on only one.
    for (const SocketAddress& address : lookup->addresses) {
        attempt = ConnectTo(address, deadline);
        if (attempt.fd >= 0) {
            return std::unique_ptr<TcpSocket>(new TcpSocket(std::make_unique<Handle>(attempt.fd)));
        }
        if (attempt.error == ETIMEDOUT) {
            break;
        }
    }
    switch (attempt.error) {
    case ECONNREFUSED:
        error.reason = Reason::ConnectionRefused;
        break;
    case ETIMEDOUT:
        error.reason = Reason::NoAnswer;
        break;
    default:
        error.reason = Reason::OpenFailed;
        error.detail = std::system_category().message(attempt.error);
        break;
    }
    return nullptr;
}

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

bool TcpSocket::Wait(const std::chrono::milliseconds timeout, const bool toSend) {
    const short events = static_cast<short>(POLLIN | (toSend ? POLLOUT : 0));
    return PollFor(m_handle->fd, events, Clock::now() + timeout) > 0;
}

} // namespace signlink

#include "support/scripted_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <span>
#include <stdexcept>
#include <utility>

namespace ledsign::test_support {

namespace {

// How often a waiting server looks whether it is to stop.
constexpr int kStopCheckMs = 100;

// Sends all of `bytes` unless the client goes or the server is to stop first.
bool SendAll(const int fd, std::span<const std::uint8_t> bytes,
             const std::function<bool(short)>& awaitReady) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end
        // the whole test process, and MSG_DONTWAIT keeps a full send buffer from blocking past a
        // stop request.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // A partial send keeps the rest for the next pass: 10000 bytes with 4096 taken leaves
            // 5904.
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!awaitReady(POLLOUT)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        throw std::runtime_error("cannot make a socket");
    }
    if (!m_script.reads) {
        // A small receive buffer, taken over by the connection: a client that sends to a
        // server that never reads finds out soon.
        const int size = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // The thread starts last, because Serve uses the listener and the script set up above.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    // The flag is set before join so the poll slices in AwaitReady see it; the listener is closed
    // only once the thread no longer uses it.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

bool ScriptedServer::AwaitReady(const int fd, const short events) const {
    while (!m_stop) {
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, kStopCheckMs);
        if (ready > 0) {
            // A poll timeout or failure just loops back to check m_stop. Error, hang-up or an
            // invalid descriptor counts as not ready, so every caller stops.
            return (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        }
    }
    return false;
}

void ScriptedServer::Serve() {
    if (!AwaitReady(m_listener, POLLIN)) {
        return;
    }
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    std::array<std::uint8_t, 4096> buffer{};
    bool cueSeen = false;
    // Whether the client is still there: what it sent is read (when the script reads).
    const auto clientStays = [&] {
        if (!m_script.reads) {
            return true;
        }
        for (;;) {
            const ssize_t got = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0) {
                return false;
            }
            if (got < 0) {
                // Nothing more to read for now means the client is still there; any other error
                // means it is gone.
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            }
            const auto received = std::span(buffer).first(static_cast<std::size_t>(got));
            cueSeen = cueSeen || (m_script.cue &&
                                  std::ranges::find(received, *m_script.cue) != received.end());
        }
    };
    const auto awaitReady = [&](const short events) {
        // When the script reads, POLLIN is always added so incoming bytes end the wait and
        // clientStays drains them. With events of 0, the wait ends only on input, hang-up or a
        // stop.
        return AwaitReady(client, static_cast<short>(events | (m_script.reads ? POLLIN : 0))) &&
               clientStays();
    };
    const auto served = [&] {
        if (!SendAll(client, m_script.opening, awaitReady) || m_script.hangUp) {
            return;
        }
        if (m_script.cue) {
            // The empty body is enough: each awaitReady call drains input, and that sets cueSeen
            // once the cue byte arrives.
            while (!cueSeen && awaitReady(0)) {
            }
            if (!cueSeen || !SendAll(client, m_script.answer, awaitReady)) {
                return;
            }
        }
        if (m_script.stream.empty()) {
            // With no stream, the server only waits until the client goes or the server is told to
            // stop.
            while (awaitReady(0)) {
            }
            return;
        }
        while (clientStays() && SendAll(client, m_script.stream, awaitReady)) {
        }
    };
    served();
    ::close(client);
}

} // namespace ledsign::test_support

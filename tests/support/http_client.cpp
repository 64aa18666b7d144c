#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ledsign::test_support {

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](const char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return text;
}

} // namespace

HttpConnection::HttpConnection(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    const int port = std::stoi(address.substr(colon + 1));
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (host.starts_with('[')) {
        host = host.substr(1, host.size() - 2);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) {
            throw std::runtime_error("not an IPv6 address: " + host);
        }
        size = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
            throw std::runtime_error("not an IPv4 address: " + host);
        }
        size = sizeof(sockaddr_in);
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
        const std::string why = std::strerror(errno);
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        throw std::runtime_error("cannot connect to " + address + ": " + why);
    }
}

HttpConnection::~HttpConnection() {
    ::close(m_fd);
}

bool HttpConnection::Send(const std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool HttpConnection::Fill(const Clock::time_point until) {
    if (m_closed) {
        return false;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd watch{m_fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[16384];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

std::optional<HttpResponse> HttpConnection::ReadResponse(const std::chrono::milliseconds timeout) {
    const Clock::time_point until = Clock::now() + timeout;
    for (;;) {
        const std::size_t end = m_pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            HttpResponse response;
            const std::string head = m_pending.substr(0, end);
            std::size_t line = head.find("\r\n");
            const std::string status = head.substr(0, line);
            response.status = std::stoi(status.substr(status.find(' ') + 1, 3));
            while (line != std::string::npos && line < head.size()) {
                const std::size_t next = head.find("\r\n", line + 2);
                const std::string field = head.substr(
                    line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
                const std::size_t colon = field.find(':');
                if (colon != std::string::npos) {
                    std::string value = field.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    response.headers[Lower(field.substr(0, colon))] = value;
                }
                line = next;
            }
            const std::string length = response.Header("content-length");
            const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
            // 1xx answers come before the real one.
            if (response.status >= 100 && response.status < 200) {
                m_pending.erase(0, end + 4);
                continue;
            }
            while (m_pending.size() < end + 4 + bodyLength) {
                if (!Fill(until)) {
                    return std::nullopt;
                }
            }
            response.body = m_pending.substr(end + 4, bodyLength);
            m_pending.erase(0, end + 4 + bodyLength);
            return response;
        }
        if (!Fill(until)) {
            return std::nullopt;
        }
    }
}

std::string HttpConnection::ReadSome(const std::chrono::milliseconds timeout) {
    Fill(Clock::now() + timeout);
    return std::exchange(m_pending, {});
}

bool HttpConnection::WaitForClose(const std::chrono::milliseconds timeout) {
    const Clock::time_point until = Clock::now() + timeout;
    while (Fill(until)) {
    }
    return m_closed;
}

HttpResponse HttpRequest(const std::string& address, const std::string& method,
                         const std::string& target, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    HttpConnection connection(address);
    std::string request = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
    const auto given = [&](const std::string& name) {
        return std::ranges::any_of(headers,
                                   [&](const auto& h) { return Lower(h.first) == Lower(name); });
    };
    if (!given("Host")) {
        request += "Host: " + address + "\r\n";
    }
    if (!body.empty() && !given("Content-Type")) {
        request += "Content-Type: application/json\r\n";
    }
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!connection.Send(request)) {
        throw std::runtime_error("cannot send a request to " + address);
    }
    std::optional<HttpResponse> response = connection.ReadResponse(120s);
    if (!response) {
        throw std::runtime_error("no answer from " + address + " to " + method + " " + target);
    }
    return *response;
}

} // namespace ledsign::test_support

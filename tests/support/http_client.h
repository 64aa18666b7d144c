#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledsign::test_support {

using namespace std::chrono_literals;

// An HTTP answer as the tests look at it.
struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const {
        const auto found = headers.find(lowerName);
        return found == headers.end() ? std::string() : found->second;
    }
};

// One TCP connection to a server on this machine ("127.0.0.1:8380", "[::1]:8380"), spoken to
// byte by byte, so a test can send what no HTTP library would (a header never finished, a body
// too large) and read what comes back. Throws std::runtime_error when it cannot connect.
class HttpConnection final {
public:
    explicit HttpConnection(const std::string& address);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // False when the server has closed the connection (or reset it).
    bool Send(std::string_view bytes);
    // One whole answer (its body by Content-Length); none when the connection ends first or
    // `timeout` passes.
    std::optional<HttpResponse> ReadResponse(std::chrono::milliseconds timeout = 30s);
    // What arrives within `timeout` (at least something, unless the connection has ended).
    std::string ReadSome(std::chrono::milliseconds timeout = 30s);
    // Reads until the server closes the connection; true when it did within `timeout`.
    bool WaitForClose(std::chrono::milliseconds timeout = 30s);
    // Everything read so far beyond the answers taken.
    const std::string& Pending() const { return m_pending; }

private:
    bool Fill(std::chrono::steady_clock::time_point until);

    int m_fd = -1;
    bool m_closed = false;
    std::string m_pending;
};

// A request on a connection of its own ("Connection: close"), with a Host header of
// `address` unless `headers` gives one; Content-Type application/json when there is a body and
// `headers` gives none.
HttpResponse HttpRequest(const std::string& address, const std::string& method,
                         const std::string& target, const std::string& body = {},
                         const std::vector<std::pair<std::string, std::string>>& headers = {});

} // namespace ledsign::test_support

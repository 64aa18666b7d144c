#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace ledsign::serve {

class Api;
class SignBoard;

// One --listen: an IP literal (or localhost) and a port (0: any free one).
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

struct ServerSettings {
    std::vector<ListenAddress> listen;
    std::size_t maxConnections = 128;
    std::size_t maxEventStreams = 32;
    // A request's header must have come whole within this time from the connection's start or
    // the previous answer (a client that never finishes its header is let go); its body too.
    std::chrono::milliseconds requestTimeout{10'000};
    std::chrono::milliseconds heartbeat{15'000};
};

// The HTTP side: listeners, connections and event streams, on one io_context run by the caller's
// thread. Requests go to the Api; the bounds are kept here: the size of a header and a body, the
// time a request may take, the number of connections and of event streams.
class HttpServer final {
public:
    HttpServer(boost::asio::io_context& io, Api& api, SignBoard& board, ServerSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens every listener; why one cannot be opened, when it cannot (nothing listens then).
    std::optional<std::string> Listen();
    // Where each listener listens, as "ADDRESS:PORT" ("[::1]:8380"), in the order given.
    std::vector<std::string> Addresses() const;
    // Whether the listener of --listen `host` needs the token (it is not on loopback).
    static bool NeedsToken(const std::string& host);
    // Stops listening and ends every connection.
    void Close();
    // The board has news: event streams and waiting answers are served. Any thread.
    void EventsArrived();

    struct Impl; // the listeners and connections (http_server.cpp)

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace ledsign::serve

#include "serve/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <list>

#include "serve/api.h"
#include "serve/http_request.h"
#include "serve/security.h"
#include "serve/sign_board.h"

namespace ledsign::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
// How long a client may take to read what it is sent (an answer, the next events).
constexpr std::chrono::seconds kWriteTimeout{30};
// How long a connection that is being ended is read from (and what comes dropped).
constexpr std::chrono::seconds kLingerTime{2};

const char* Reason(const int status) {
    return http::obsolete_reason(static_cast<http::status>(status)).data();
}

// A whole answer as bytes, for the few written before or instead of a parsed request.
std::string RawAnswer(const ApiResponse& response) {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       Reason(response.status) +
                       "\r\nConnection: close\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : SecurityHeaders()) {
        text += name + ": " + value + "\r\n";
    }
    return text + "\r\n" + response.body;
}

std::string Address(const tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    const std::string text = address.to_string();
    return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(endpoint.port());
}

} // namespace

class Session;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(asio::io_context& io, Api& api, SignBoard& board, ServerSettings settings)
        : io(io), api(api), board(board), settings(std::move(settings)) {}

    void Accept(std::size_t listener);
    void Pump();

    asio::io_context& io;
    Api& api;
    SignBoard& board;
    ServerSettings settings;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<bool> needsToken;
    std::list<std::weak_ptr<Session>> sessions;
    std::size_t connections = 0;
    std::size_t eventStreams = 0;
    TokenPenalty penalty;
    std::atomic<bool> pumpPosted{false};
    bool closed = false;
};

// One connection: requests one after the other (keep-alive), then perhaps an event stream.
class Session final : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, const bool needsToken)
        : m_server(std::move(server)), m_stream(std::move(socket)), m_needsToken(needsToken),
          m_timer(m_server->io) {
        error_code ignored;
        m_peer = m_stream.socket().remote_endpoint(ignored).address().to_string();
    }
    ~Session() {
        --m_server->connections;
        if (m_events) {
            --m_server->eventStreams;
        }
    }

    void Start() { ReadHeader(); }
    void Close() {
        error_code ignored;
        m_timer.cancel();
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }
    // The board has news.
    void Pump() {
        if (m_waitForJob) {
            if (const std::optional<Job> job = m_server->board.FindJob(*m_waitForJob);
                !job || IsOutcome(job->state)) {
                AnswerWait();
            }
        } else if (m_events) {
            SendEvents();
        }
    }

private:
    void ReadHeader() {
        m_parser.emplace();
        m_parser->header_limit(kMaxHeaderBytes);
        m_parser->body_limit(kMaxBodyBytes);
        m_stream.expires_after(m_server->settings.requestTimeout);
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](const error_code& error, std::size_t) {
                                    self->HeaderRead(error);
                                });
    }

    void HeaderRead(const error_code& error) {
        if (error == http::error::header_limit) {
            return SendRaw(Problem(431, "Header too large",
                                   "the request's header is over " +
                                       std::to_string(kMaxHeaderBytes / 1024) + " KiB"));
        }
        if (error == http::error::body_limit) { // a Content-Length beyond the limit
            return SendRaw(TooLarge());
        }
        if (error) {
            return; // closed, timed out, or not HTTP: the connection ends
        }
        const auto& header = m_parser->get();
        if (const auto length = m_parser->content_length(); length && *length > kMaxBodyBytes) {
            return SendRaw(TooLarge());
        }
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            m_continue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(m_stream, asio::buffer(m_continue),
                              [self = shared_from_this()](const error_code& failed, std::size_t) {
                                  if (!failed) {
                                      self->ReadBody();
                                  }
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                             self->BodyRead(error);
                         });
    }

    static ApiResponse TooLarge() {
        return Problem(413, "Body too large",
                       "a request's body may have at most " + std::to_string(kMaxBodyBytes / 1024) +
                           " KiB");
    }

    void BodyRead(const error_code& error) {
        if (error == http::error::body_limit) {
            return SendRaw(TooLarge());
        }
        if (error) {
            return;
        }
        m_stream.expires_never();
        const http::request<http::string_body>& message = m_parser->get();
        const ApiRequest request = ToApiRequest(message, m_needsToken);
        m_head = message.method() == http::verb::head;
        m_keepAlive = message.keep_alive();
        m_version = message.version();

        ApiResponse response = m_server->api.Handle(request);
        if (response.tokenFailed) {
            const auto delay = m_server->penalty.Failed(m_peer, std::chrono::steady_clock::now());
            m_timer.expires_after(delay);
            m_timer.async_wait([self = shared_from_this(),
                                response = std::move(response)](const error_code& failed) mutable {
                if (!failed) {
                    self->Send(std::move(response));
                }
            });
            return;
        }
        if (request.needsToken) {
            m_server->penalty.Succeeded(m_peer);
        }
        if (response.eventStream) {
            return StartEvents(response.lastEventId);
        }
        if (response.waitForJob) {
            m_waitForJob = response.waitForJob;
            m_waitStatus = response.status;
            m_waitHeaders = response.headers;
            m_timer.expires_after(response.waitTime);
            m_timer.async_wait([self = shared_from_this()](const error_code& failed) {
                if (!failed) {
                    self->AnswerWait();
                }
            });
            Pump(); // it may have ended already
            return;
        }
        Send(std::move(response));
    }

    void AnswerWait() {
        if (!m_waitForJob) {
            return;
        }
        const std::uint64_t id = *std::exchange(m_waitForJob, std::nullopt);
        m_timer.cancel();
        ApiResponse answer = m_server->api.JobAnswer(id, m_waitStatus);
        // The request's own headers (the sign's new ETag) stay with its answer.
        for (const auto& header : m_waitHeaders) {
            if (std::ranges::none_of(answer.headers,
                                     [&](const auto& h) { return h.first == header.first; })) {
                answer.headers.push_back(header);
            }
        }
        Send(std::move(answer));
    }

    void Send(ApiResponse response) {
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), m_version);
        message->set(http::field::server, "ledsign-serve");
        for (const auto& [name, value] : SecurityHeaders()) {
            message->set(name, value);
        }
        for (const auto& [name, value] : response.headers) {
            message->set(name, value);
        }
        if (!response.contentType.empty()) {
            message->set(http::field::content_type, response.contentType);
        }
        message->keep_alive(m_keepAlive && !m_server->closed);
        const std::size_t length = response.body.size();
        if (!m_head) {
            message->body() = std::move(response.body);
        }
        message->content_length(length);
        m_stream.expires_after(kWriteTimeout);
        http::async_write(
            m_stream, *message,
            [self = shared_from_this(), message](const error_code& error, std::size_t) {
                if (error || !message->keep_alive()) {
                    self->Close();
                    return;
                }
                self->ReadHeader();
            });
    }

    // An answer after which the connection ends, whatever the request wanted. What the client
    // still sends (the rest of a body too large) is read and dropped for a moment before the
    // end, so the answer is not lost to a reset.
    void SendRaw(const ApiResponse& response) {
        m_raw = RawAnswer(response);
        m_stream.expires_after(kWriteTimeout);
        asio::async_write(m_stream, asio::buffer(m_raw),
                          [self = shared_from_this()](const error_code& error, std::size_t) {
                              if (error) {
                                  return self->Close();
                              }
                              error_code ignored;
                              self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              self->m_stream.expires_after(kLingerTime);
                              self->Drain();
                          });
    }

    void Drain() {
        m_stream.async_read_some(asio::buffer(m_drain),
                                 [self = shared_from_this()](const error_code& error, std::size_t) {
                                     if (error) {
                                         return self->Close();
                                     }
                                     self->Drain();
                                 });
    }

    // --- Event stream ---
    void StartEvents(const std::uint64_t lastEventId) {
        if (m_server->eventStreams >= m_server->settings.maxEventStreams) {
            ApiResponse busy =
                Problem(503, "Too many event streams",
                        "at most " + std::to_string(m_server->settings.maxEventStreams) +
                            " event streams are served at once");
            busy.headers.emplace_back("Retry-After", "10");
            m_keepAlive = false;
            return Send(std::move(busy));
        }
        ++m_server->eventStreams;
        m_events = true;
        m_lastSent = lastEventId;
        std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             "Connection: close\r\nServer: ledsign-serve\r\n";
        for (const auto& [name, value] : SecurityHeaders()) {
            header += name + ": " + value + "\r\n";
        }
        m_queue.push_back(header + "\r\nretry: 2000\n\n");
        // Whatever the client sends now is not read; its end (or its reset) ends the stream.
        m_stream.socket().async_wait(
            tcp::socket::wait_read,
            [self = shared_from_this()](const error_code&) { self->Close(); });
        ScheduleHeartbeat();
        SendEvents();
    }

    void ScheduleHeartbeat() {
        m_timer.expires_after(m_server->settings.heartbeat);
        m_timer.async_wait([self = shared_from_this()](const error_code& error) {
            if (error) {
                return;
            }
            self->m_queue.push_back(": heartbeat\n\n");
            self->Flush();
            self->ScheduleHeartbeat();
        });
    }

    void SendEvents() {
        if (m_writing || !m_stream.socket().is_open()) {
            return; // the end of the write looks again
        }
        const SignBoard::EventBatch batch = m_server->board.EventsAfter(m_lastSent);
        if (!batch.complete) {
            // Events were missed (a client that fell behind, or one from an earlier run): it
            // reads the state afresh.
            m_lastSent =
                batch.events.empty() ? m_server->board.LatestEventId() : batch.events.back().id;
            m_queue.push_back("id: " + std::to_string(m_lastSent) +
                              "\nevent: resync\ndata: {}\n\n");
        } else {
            for (const BoardEvent& event : batch.events) {
                m_queue.push_back("id: " + std::to_string(event.id) + "\nevent: " + event.type +
                                  "\ndata: " + event.data + "\n\n");
                m_lastSent = event.id;
            }
        }
        Flush();
    }

    void Flush() {
        if (m_writing || m_queue.empty()) {
            return;
        }
        m_writing = true;
        m_out.clear();
        while (!m_queue.empty()) {
            m_out += m_queue.front();
            m_queue.pop_front();
        }
        m_stream.expires_after(kWriteTimeout);
        asio::async_write(m_stream, asio::buffer(m_out),
                          [self = shared_from_this()](const error_code& error, std::size_t) {
                              self->m_writing = false;
                              if (error) {
                                  self->Close();
                                  return;
                              }
                              self->SendEvents();
                          });
    }

    std::shared_ptr<HttpServer::Impl> m_server;
    beast::tcp_stream m_stream;
    bool m_needsToken;
    asio::steady_timer m_timer;
    std::string m_peer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_continue;
    std::string m_raw;
    std::array<char, 4096> m_drain{};
    std::vector<std::pair<std::string, std::string>> m_waitHeaders;
    bool m_head = false;
    bool m_keepAlive = false;
    unsigned m_version = 11;
    std::optional<std::uint64_t> m_waitForJob;
    int m_waitStatus = 202;
    bool m_events = false;
    bool m_writing = false;
    std::uint64_t m_lastSent = 0;
    std::deque<std::string> m_queue;
    std::string m_out;
};

void HttpServer::Impl::Accept(const std::size_t listener) {
    acceptors[listener]->async_accept([self = shared_from_this(), listener](const error_code& error,
                                                                            tcp::socket socket) {
        if (self->closed) {
            return;
        }
        if (!error) {
            if (self->connections >= self->settings.maxConnections) {
                // Told so, then let go; it holds no place among the connections.
                auto answer = std::make_shared<std::string>(RawAnswer(
                    Problem(503, "Too many connections",
                            "at most " + std::to_string(self->settings.maxConnections) +
                                " connections are served at once; try again in a moment")));
                auto rejected = std::make_shared<tcp::socket>(std::move(socket));
                asio::async_write(*rejected, asio::buffer(*answer),
                                  [rejected, answer](const error_code&, std::size_t) {
                                      error_code ignored;
                                      rejected->shutdown(tcp::socket::shutdown_both, ignored);
                                      rejected->close(ignored);
                                  });
            } else {
                ++self->connections;
                auto session =
                    std::make_shared<Session>(self, std::move(socket), self->needsToken[listener]);
                self->sessions.remove_if(
                    [](const std::weak_ptr<Session>& s) { return s.expired(); });
                self->sessions.push_back(session);
                session->Start();
            }
        }
        // Out of descriptors and the like: the listener goes on after a breath.
        if (error && error != asio::error::operation_aborted) {
            auto pause =
                std::make_shared<asio::steady_timer>(self->io, std::chrono::milliseconds(100));
            pause->async_wait(
                [self, listener, pause](const error_code&) { self->Accept(listener); });
            return;
        }
        self->Accept(listener);
    });
}

void HttpServer::Impl::Pump() {
    pumpPosted = false;
    for (const std::weak_ptr<Session>& weak : sessions) {
        if (const std::shared_ptr<Session> session = weak.lock()) {
            session->Pump();
        }
    }
}

HttpServer::HttpServer(asio::io_context& io, Api& api, SignBoard& board, ServerSettings settings)
    : m_impl(std::make_shared<Impl>(io, api, board, std::move(settings))) {}

HttpServer::~HttpServer() {
    Close();
}

bool HttpServer::NeedsToken(const std::string& host) {
    return host != "localhost" && !IsLoopbackAddress(host);
}

std::optional<std::string> HttpServer::Listen() {
    Impl& impl = *m_impl;
    for (const ListenAddress& address : impl.settings.listen) {
        error_code error;
        const std::string host = address.host == "localhost" ? "127.0.0.1" : address.host;
        const asio::ip::address ip = asio::ip::make_address(host, error);
        const std::string shown =
            (address.host.find(':') != std::string::npos ? "[" + address.host + "]"
                                                         : address.host) +
            ":" + std::to_string(address.port);
        if (error) {
            return "cannot listen on " + shown + ": not an IP address";
        }
        auto acceptor = std::make_unique<tcp::acceptor>(impl.io);
        const tcp::endpoint endpoint(ip, address.port);
        acceptor->open(endpoint.protocol(), error);
        if (!error) {
            acceptor->set_option(asio::socket_base::reuse_address(true), error);
        }
        if (!error && ip.is_v6()) {
            acceptor->set_option(asio::ip::v6_only(true), error);
        }
        if (!error) {
            acceptor->bind(endpoint, error);
        }
        if (!error) {
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            return "cannot listen on " + shown + ": " + error.message();
        }
        impl.acceptors.push_back(std::move(acceptor));
        impl.needsToken.push_back(NeedsToken(address.host));
    }
    for (std::size_t i = 0; i < impl.acceptors.size(); ++i) {
        impl.Accept(i);
    }
    return std::nullopt;
}

std::vector<std::string> HttpServer::Addresses() const {
    std::vector<std::string> addresses;
    for (const auto& acceptor : m_impl->acceptors) {
        error_code error;
        addresses.push_back(Address(acceptor->local_endpoint(error)));
    }
    return addresses;
}

void HttpServer::Close() {
    Impl& impl = *m_impl;
    if (impl.closed) {
        return;
    }
    impl.closed = true;
    for (const auto& acceptor : impl.acceptors) {
        error_code ignored;
        acceptor->close(ignored);
    }
    for (const std::weak_ptr<Session>& weak : impl.sessions) {
        if (const std::shared_ptr<Session> session = weak.lock()) {
            session->Close();
        }
    }
}

void HttpServer::EventsArrived() {
    if (m_impl->pumpPosted.exchange(true)) {
        return;
    }
    asio::post(m_impl->io, [impl = m_impl] { impl->Pump(); });
}

} // namespace ledsign::serve

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/com_port_client.h"
#include "link/link.h"
#include "link/port_error.h"
#include "link/port_url.h"
#include "link/tcp_socket.h"

namespace ledsign::link {

// How long connecting, and the server's answers to the line settings, may take in all.
inline constexpr std::chrono::seconds kNetworkAnswerTime{5};

// The line to a sign behind a serial device server: a TCP connection (socket://) or a Telnet
// session with a COM-port server (rfc2217://), used like a serial port. Writes never block,
// input waits here until it is read, and a purge drops it (and, over RFC 2217, what the
// server still holds). A server that closes the connection, or breaks the Telnet protocol,
// leaves the link open but silent, like a sign that stopped answering: nothing more arrives
// and nothing written gets anywhere.
//
// Whatever a server sends, each look at the socket does a bounded amount of work and the
// memory held stays bounded, so the callers' time limits (the connect limit, the download's
// stall rule) hold against any server, also one that never stops talking.
class NetworkLink final : public Link {
public:
    // Why a line that opened has fallen silent.
    struct Failure {
        PortError::Reason reason = PortError::Reason::ConnectionClosed; // or ProtocolError
        std::string detail;
    };

    // Connects and, for rfc2217://, sets the server's port to the sign's line, all within
    // `answerTime`; gives up at once, wherever it is, when `stop` (if given) is set. On
    // failure gives nothing and sets `error.reason` (HostNotFound, ConnectionRefused, NoAnswer
    // with `error.seconds`, SettingsRefused with what was refused in `error.detail`,
    // ConnectionClosed, ProtocolError with what the server did in `error.detail`, Stopped with
    // the `error.stage` it got to, or OpenFailed with the system's words).
    static std::unique_ptr<NetworkLink>
    Open(const PortUrl& url, PortError& error,
         std::chrono::milliseconds answerTime = kNetworkAnswerTime,
         const OneShotEvent* stop = nullptr);
    ~NetworkLink() override;
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    bool IsOpen() const override { return true; }
    // Opened once for its whole life.
    std::uint32_t Openings() const override { return 1; }
    void WriteByte(std::uint8_t byte) override;
    std::uint32_t InputCount() override;
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override;
    void PurgeInput() override;
    bool AwaitInput(std::chrono::milliseconds timeout) override;
    // The socket, and room to send while output waits; nothing once the server has closed.
    InputWatch WatchForInput() const override;

    // Why the line fell silent since it was opened: the server ended the connection, or
    // would not take the answers it asked for. Empty while it works.
    const std::optional<Failure>& LineFailure() const { return m_failure; }

private:
    NetworkLink(std::unique_ptr<TcpSocket> socket, bool telnet);

    // Sets up the RFC 2217 session; false with `error` set when that fails.
    bool Negotiate(TcpSocket::Clock::time_point deadline, const OneShotEvent* stop,
                   PortError& error);
    // Sends what is waiting to go out, as far as the socket takes it now.
    void Flush();
    // Takes what the socket has received, as far as the input has room for it (a server
    // that sends more is held back by TCP, as a serial driver holds back a full line) and at
    // most kMaxReceivePerPump bytes, so a stream of Telnet commands (which never fill the
    // input) cannot keep it going; gives how many bytes came.
    std::size_t Pump();
    // Hands received bytes to the input (after the Telnet layer, for RFC 2217).
    void Take(std::span<const std::uint8_t> bytes);
    // The line falls silent for `reason`; the first reason stays.
    void Fail(PortError::Reason reason, std::string detail = {});

    std::unique_ptr<TcpSocket> m_socket;
    // RFC 2217 only.
    std::optional<ComPortClient> m_telnet;
    std::deque<std::uint8_t> m_input;
    // Bytes the socket has not taken yet: a Telnet command is never cut in half.
    std::vector<std::uint8_t> m_output;
    std::optional<Failure> m_failure;
};

} // namespace ledsign::link
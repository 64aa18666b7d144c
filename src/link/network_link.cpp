#include "link/network_link.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace ledsign::link {

namespace {

using Clock = TcpSocket::Clock;

// As much input as a serial driver holds; TCP holds back what comes beyond it.
constexpr std::size_t kMaxInput = 4096;
// Output the socket has not taken. Each byte waits for its echo, so only a connection that
// takes nothing (a server that stopped reading) fills it; data bytes beyond it are lost, and
// the missing echo tells. The Telnet layer's answers are owed to the server: one that asks
// for more of them than this while it reads none breaks the protocol.
constexpr std::size_t kMaxOutput = 4096;
constexpr std::size_t kReceiveChunk = 512;
// What one look at the socket takes at most. Input that fills up stops a look anyway, but
// Telnet commands add nothing to the input: a server that streams them must still let each
// look end, so the callers can keep their deadlines.
constexpr std::size_t kMaxReceivePerPump = 32 * kReceiveChunk;
// A purge drops what has arrived, not a stream that never ends.
constexpr std::size_t kMaxPurge = 64 * 1024;

std::chrono::milliseconds TimeUntil(const Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

} // namespace

NetworkLink::NetworkLink(std::unique_ptr<TcpSocket> socket, const bool telnet)
    : m_socket(std::move(socket)) {
    if (telnet) {
        m_telnet.emplace();
    }
}

NetworkLink::~NetworkLink() = default;

std::unique_ptr<NetworkLink> NetworkLink::Open(const PortUrl& url, PortError& error,
                                               const std::chrono::milliseconds answerTime,
                                               const OneShotEvent* const stop) {
    const Clock::time_point deadline = Clock::now() + answerTime;
    error.seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(answerTime).count());
    std::unique_ptr<TcpSocket> socket =
        TcpSocket::Connect(url.host, url.port, deadline, error, stop);
    if (!socket) {
        return nullptr;
    }
    std::unique_ptr<NetworkLink> link(
        new NetworkLink(std::move(socket), url.protocol == PortUrl::Protocol::Rfc2217));
    if (link->m_telnet && !link->Negotiate(deadline, stop, error)) {
        return nullptr;
    }
    return link;
}

bool NetworkLink::Negotiate(const Clock::time_point deadline, const OneShotEvent* const stop,
                            PortError& error) {
    using Reason = PortError::Reason;
    m_telnet->Start(m_output);
    Flush();
    for (;;) {
        switch (m_telnet->GetState()) {
        case ComPortClient::State::Ready:
            return true;
        case ComPortClient::State::Refused:
            error.reason = Reason::SettingsRefused;
            error.detail = m_telnet->Refusal();
            return false;
        case ComPortClient::State::Negotiating:
            break;
        }
        if (m_failure) {
            error.reason = m_failure->reason;
            error.detail = m_failure->detail;
            return false;
        }
        if (stop != nullptr && stop->IsSet()) {
            error.reason = Reason::Stopped;
            error.stage = PortError::Stage::AgreeingSettings;
            return false;
        }
        const std::chrono::milliseconds left = TimeUntil(deadline);
        if (left.count() <= 0) {
            error.reason = Reason::NoAnswer;
            return false;
        }
        static_cast<void>(m_socket->Wait(left, !m_output.empty(), stop));
        static_cast<void>(Pump());
    }
}

void NetworkLink::Fail(const PortError::Reason reason, std::string detail) {
    if (!m_failure) {
        m_failure = Failure{reason, std::move(detail)};
    }
    m_output.clear();
}

void NetworkLink::Flush() {
    while (!m_output.empty() && !m_failure) {
        const TcpSocket::Transfer sent = m_socket->Send(m_output);
        if (sent.outcome == TcpSocket::Outcome::WouldBlock) {
            return;
        }
        if (sent.outcome == TcpSocket::Outcome::Closed) {
            Fail(PortError::Reason::ConnectionClosed);
            return;
        }
        m_output.erase(m_output.begin(),
                       m_output.begin() + static_cast<std::ptrdiff_t>(sent.count));
    }
}

std::size_t NetworkLink::Pump() {
    Flush();
    std::size_t received = 0;
    std::array<std::uint8_t, kReceiveChunk> chunk{};
    while (!m_failure && m_input.size() < kMaxInput && received < kMaxReceivePerPump) {
        // The Telnet layer never makes more data than it was given, so the input keeps to
        // its bound.
        const std::size_t room = std::min(chunk.size(), kMaxInput - m_input.size());
        const TcpSocket::Transfer got = m_socket->Receive(std::span(chunk.data(), room));
        if (got.outcome == TcpSocket::Outcome::WouldBlock) {
            break;
        }
        if (got.outcome == TcpSocket::Outcome::Closed) {
            Fail(PortError::Reason::ConnectionClosed);
            break;
        }
        received += got.count;
        Take(std::span(chunk.data(), got.count));
        // A chunk not filled was all there was: asking again would only hear "nothing yet".
        if (got.count < room) {
            break;
        }
    }
    return received;
}

void NetworkLink::Take(const std::span<const std::uint8_t> bytes) {
    if (!m_telnet) {
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
        return;
    }
    std::vector<std::uint8_t> data;
    m_telnet->Receive(bytes, data, m_output);
    // What came before the server had set the line up was read at some other setting.
    if (m_telnet->GetState() == ComPortClient::State::Ready) {
        m_input.insert(m_input.end(), data.begin(), data.end());
    }
    // The answers the server asked for go at once; what it leaves untaken is bounded.
    Flush();
    if (m_output.size() > kMaxOutput) {
        Fail(PortError::Reason::ProtocolError,
             "the server does not read the answers to its Telnet commands");
    }
}

void NetworkLink::WriteByte(const std::uint8_t byte) {
    if (m_failure || m_output.size() >= kMaxOutput) {
        return;
    }
    if (m_telnet) {
        ComPortClient::AppendData(byte, m_output);
    } else {
        m_output.push_back(byte);
    }
    Flush();
}

std::uint32_t NetworkLink::InputCount() {
    static_cast<void>(Pump());
    return static_cast<std::uint32_t>(m_input.size());
}

std::size_t NetworkLink::ReadInput(const std::span<std::uint8_t> buffer) {
    // The socket is asked only for what the last look did not already bring.
    if (m_input.size() < buffer.size()) {
        static_cast<void>(Pump());
    }
    const std::size_t count = std::min(buffer.size(), m_input.size());
    std::copy_n(m_input.begin(), count, buffer.begin());
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

void NetworkLink::PurgeInput() {
    m_input.clear();
    for (std::size_t dropped = 0; dropped < kMaxPurge;) {
        const std::size_t received = Pump();
        m_input.clear();
        if (received == 0) {
            break;
        }
        dropped += received;
    }
    // What the server got from the line and has not sent yet goes too.
    if (m_telnet) {
        ComPortClient::AppendPurgeInput(m_output);
        Flush();
    }
}

bool NetworkLink::AwaitInput(const std::chrono::milliseconds timeout) {
    // The caller has just looked (InputCount); the socket is asked again once it wakes.
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        if (!m_input.empty()) {
            return true;
        }
        const std::chrono::milliseconds left = TimeUntil(end);
        if (left.count() <= 0) {
            return false;
        }
        // A closed connection or a failed wait would wake at once for ever: the rest of the
        // time is slept instead.
        if (m_failure || !m_socket->Wait(left, !m_output.empty())) {
            std::this_thread::sleep_until(end);
            return InputCount() > 0;
        }
        static_cast<void>(Pump());
    }
}

InputWatch NetworkLink::WatchForInput() const {
    if (m_failure) {
        return {};
    }
    return {.descriptor = m_socket->Descriptor(), .toSend = !m_output.empty()};
}

} // namespace ledsign::link
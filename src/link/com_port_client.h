#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/telnet.h"

namespace ledsign::link {

// Our side of a Telnet session with a COM-port server (RFC 2217), without the socket: it asks
// for binary transmission both ways (RFC 856) and for suppressed go-aheads (RFC 858), sets the
// server's port to the sign's line (9600 baud 8N1, no flow control, DTR and RTS off), checks
// what the server answers, and passes the data on. Everything the server sends goes through
// Receive, including what comes before the session is ready.
class ComPortClient final : private telnet::Receiver {
public:
    enum class State {
        Negotiating, // not all answers are in yet
        Ready,       // the server took every setting; data flows unchanged both ways
        Refused,     // the server refused something the sign needs; see Refusal()
    };

    // The requests that open the session.
    void Start(std::vector<std::uint8_t>& out);
    // Bytes from the server: its data into `data`, what we owe it in answer into `out`.
    void Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& out);

    State GetState() const { return m_state; }
    // What the server refused, in a few words: "the server set 19200 baud".
    const std::string& Refusal() const { return m_refusal; }

    // One data byte for the line (0xFF doubled).
    static void AppendData(std::uint8_t byte, std::vector<std::uint8_t>& out);
    // Asks the server to drop what it received from the line and has not sent us yet.
    static void AppendPurgeInput(std::vector<std::uint8_t>& out);

private:
    // One Telnet option on one side (ours: WILL and WONT; the server's: DO and DONT).
    struct Option {
        bool enabled = false;
        bool asked = false; // we asked for it and wait for the answer
    };
    // The server's answers to our settings that have come in.
    struct Answers {
        bool baudRate = false;
        bool dataSize = false;
        bool parity = false;
        bool stopSize = false;
        bool flowControl = false;
    };

    void Data(std::uint8_t byte) override;
    void Negotiation(std::uint8_t verb, std::uint8_t option) override;
    void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override;

    void SendSettings();
    void Answer(std::uint8_t command, std::span<const std::uint8_t> value);
    void Refuse(std::string what);
    void CheckReady();

    telnet::Decoder m_decoder;
    std::array<Option, 256> m_ours{};
    std::array<Option, 256> m_theirs{};
    Answers m_answers;
    bool m_settingsSent = false;
    State m_state = State::Negotiating;
    std::string m_refusal;
    // Where Receive puts what it finds; only set during Receive.
    std::vector<std::uint8_t>* m_data = nullptr;
    std::vector<std::uint8_t>* m_out = nullptr;
};

} // namespace ledsign::link
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The Telnet stream (RFC 854, 855): data with commands mixed in, each command starting with
// the byte IAC (0xFF), and a data byte 0xFF sent as IAC IAC.
namespace ledsign::link::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250; // subnegotiation begins
inline constexpr std::uint8_t kSe = 240; // subnegotiation ends

inline constexpr std::uint8_t kBinary = 0;          // RFC 856
inline constexpr std::uint8_t kSuppressGoAhead = 3; // RFC 858
inline constexpr std::uint8_t kComPortOption = 44;  // RFC 2217

// A subnegotiation longer than this is cut: the ones this program reads hold a few bytes, and
// a server's text (its signature) is not needed whole.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// What a Telnet stream carries, one piece at a time.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual void Data(std::uint8_t byte) = 0;
    // WILL, WONT, DO or DONT and its option.
    virtual void Negotiation(std::uint8_t verb, std::uint8_t option) = 0;
    // IAC SB option payload IAC SE, the payload with IAC IAC made one 0xFF again.
    virtual void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) = 0;
};

// Splits a Telnet byte stream into data, negotiations and subnegotiations, however the stream
// is cut into pieces. Other commands (NOP, GA, ...) are dropped; nothing from outside can make
// it keep more than kMaxSubnegotiation bytes.
class Decoder final {
public:
    void Feed(std::span<const std::uint8_t> bytes, Receiver& receiver);

private:
    enum class State {
        Data,
        Command,    // after IAC
        Option,     // after IAC and a verb
        SubOption,  // after IAC SB
        SubData,    // in a subnegotiation
        SubDataIac, // after IAC in a subnegotiation
    };
    void Command(std::uint8_t byte);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    std::vector<std::uint8_t> m_payload;
};

// Appends one data byte, doubling 0xFF.
void AppendData(std::uint8_t byte, std::vector<std::uint8_t>& out);
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
// IAC SB option payload IAC SE, doubling 0xFF in the payload.
void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out);

} // namespace ledsign::link::telnet

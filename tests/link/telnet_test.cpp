#include "link/com_port_client.h"
#include "link/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace ledsign::link {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;
using State = ComPortClient::State;

constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kNop = 241;
constexpr std::uint8_t kGoAhead = 249;

// What a decoder found, one word each: "D41" data, "N251/1" WILL ECHO, "S44:6508" a
// subnegotiation of option 44 with its payload.
class Recorder final : public Receiver {
public:
    void Data(const std::uint8_t byte) override { Add("D" + Hex(byte)); }
    void Negotiation(const std::uint8_t verb, const std::uint8_t option) override {
        Add("N" + std::to_string(verb) + "/" + std::to_string(option));
    }
    void Subnegotiation(const std::uint8_t option,
                        const std::span<const std::uint8_t> payload) override {
        std::string word = "S" + std::to_string(option) + ":";
        for (const std::uint8_t byte : payload) {
            word += Hex(byte);
        }
        Add(word);
    }

    std::string words;

private:
    static std::string Hex(const std::uint8_t byte) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
        return text;
    }
    void Add(const std::string& word) { words += (words.empty() ? "" : " ") + word; }
};

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::string words;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class TelnetDecoding : public testing::TestWithParam<DecodeCase> {};

// However the stream is cut, the same pieces come out.
TEST_P(TelnetDecoding, FindsTheSamePiecesWholeAndByteByByte) {
    Decoder whole;
    Recorder atOnce;
    whole.Feed(GetParam().stream, atOnce);
    EXPECT_EQ(atOnce.words, GetParam().words);

    Decoder pieces;
    Recorder oneByOne;
    for (const std::uint8_t byte : GetParam().stream) {
        pieces.Feed(std::span(&byte, 1), oneByOne);
    }
    EXPECT_EQ(oneByOne.words, GetParam().words);
}

std::string Repeated(const std::string& word, const std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += word;
    }
    return text;
}

Bytes LongSubnegotiation() {
    Bytes stream{kIac, kSb, kComPortOption};
    stream.insert(stream.end(), 100, 0x58);
    stream.insert(stream.end(), {kIac, kSe, 0x41});
    return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetDecoding,
    testing::Values(
        DecodeCase{"Data", {0x41, 0x00, 0x0D, 0x0A, 0x11}, "D41 D00 D0D D0A D11"},
        DecodeCase{"DoubledIacIsOneDataByte", {kIac, kIac, 0x41, kIac, kIac}, "DFF D41 DFF"},
        DecodeCase{
            "Negotiations", {kIac, kWill, kEcho, kIac, kDont, kBinary, 0x41}, "N251/1 N254/0 D41"},
        DecodeCase{"Subnegotiation",
                   {kIac, kSb, kComPortOption, 101, 0, 0, 0x25, 0x80, kIac, kSe, 0x42},
                   "S44:6500002580 D42"},
        DecodeCase{"DoubledIacInASubnegotiation",
                   {kIac, kSb, kComPortOption, 100, kIac, kIac, 1, kIac, kSe},
                   "S44:64FF01"},
        DecodeCase{"OtherCommandsCarryNothing", {kIac, kNop, 0x41, kIac, kGoAhead}, "D41"},
        // A subnegotiation never ended: the command that interrupts it counts.
        DecodeCase{"UnendedSubnegotiation",
                   {kIac, kSb, kComPortOption, 1, 2, kIac, kWill, 3, 0x41},
                   "N251/3 D41"},
        DecodeCase{"LongSubnegotiationIsCut", LongSubnegotiation(),
                   "S44:" + Repeated("58", kMaxSubnegotiation) + " D41"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(TelnetEncoding, DoublesIacInDataAndSubnegotiations) {
    Bytes out;
    AppendData(0x41, out);
    AppendData(kIac, out);
    AppendNegotiation(kWill, kBinary, out);
    AppendSubnegotiation(kComPortOption, Bytes{1, kIac}, out);
    EXPECT_EQ(out, (Bytes{0x41, kIac, kIac, kIac, kWill, kBinary, kIac, kSb, kComPortOption, 1,
                          kIac, kIac, kIac, kSe}));
}

Bytes Subnegotiation(std::initializer_list<std::uint8_t> payload) {
    Bytes out;
    AppendSubnegotiation(kComPortOption, Bytes(payload), out);
    return out;
}

Bytes Concatenated(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The sign's line: no flow control, DTR and RTS off, then 9600 baud, 8 data bits, no parity,
// 1 stop bit.
const Bytes kSettings =
    Concatenated({Subnegotiation({5, 1}), Subnegotiation({5, 9}), Subnegotiation({5, 12}),
                  Subnegotiation({1, 0, 0, 0x25, 0x80}), Subnegotiation({2, 8}),
                  Subnegotiation({3, 1}), Subnegotiation({4, 1})});

class ComPortSession : public testing::Test {
protected:
    // What the client says back to `bytes` from the server; its data lands in `data`.
    Bytes Hear(const Bytes& bytes) {
        Bytes out;
        client.Receive(bytes, data, out);
        return out;
    }

    ComPortClient client;
    Bytes data;
};

// The conversation as ser2net 4.3 holds it: it opens with its own requests (among them
// WILL ECHO, which the client refuses), sends a modem-state notice and does not answer about
// DTR and RTS when its device has no modem lines.
TEST_F(ComPortSession, BecomesReadyWithSer2netsAnswers) {
    Bytes start;
    client.Start(start);
    EXPECT_EQ(start, (Bytes{kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead, kIac, kWill,
                            kComPortOption, kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead}));

    const Bytes reply = Hear({kIac, kWill, kSuppressGoAhead,
                              kIac, kDo,   kSuppressGoAhead,
                              kIac, kWill, kEcho,
                              kIac, kDont, kEcho,
                              kIac, kDo,   kBinary,
                              kIac, kWill, kBinary,
                              kIac, kDo,   kComPortOption});
    EXPECT_EQ(reply, Concatenated({{kIac, kDont, kEcho}, kSettings}));
    EXPECT_EQ(client.GetState(), State::Negotiating);

    // A request repeated for what is already on is not answered again.
    EXPECT_EQ(Hear(Concatenated({{kIac, kDo, kSuppressGoAhead}, Subnegotiation({107, 0})})),
              Bytes{});
    EXPECT_EQ(Hear(Concatenated({Subnegotiation({101, 0, 0, 0x25, 0x80}), Subnegotiation({102, 8}),
                                 Subnegotiation({103, 1}), Subnegotiation({104, 1})})),
              Bytes{});
    EXPECT_EQ(client.GetState(), State::Negotiating);
    EXPECT_EQ(Hear(Subnegotiation({105, 1})), Bytes{});
    EXPECT_EQ(client.GetState(), State::Ready);

    // Data flows, 0xFF undoubled; notices in between are read and dropped.
    EXPECT_EQ(Hear(Concatenated({{0x41, kIac, kIac}, Subnegotiation({106, 0x60}), {0x42}})),
              Bytes{});
    EXPECT_EQ(data, (Bytes{0x41, kIac, 0x42}));
}

TEST_F(ComPortSession, AnswersAboutDtrAndRtsOffAreWelcome) {
    Bytes start;
    client.Start(start);
    Hear({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPortOption});
    Hear(
        Concatenated({Subnegotiation({105, 1}), Subnegotiation({105, 9}), Subnegotiation({105, 12}),
                      Subnegotiation({101, 0, 0, 0x25, 0x80}), Subnegotiation({102, 8}),
                      Subnegotiation({103, 1}), Subnegotiation({104, 1})}));
    EXPECT_EQ(client.GetState(), State::Ready);
}

struct RefusedAnswer {
    const char* name;
    Bytes answer;
    std::string refusal;
};

void PrintTo(const RefusedAnswer& c, std::ostream* out) {
    *out << c.name;
}

class ComPortRefusal : public ComPortSession, public testing::WithParamInterface<RefusedAnswer> {};

TEST_P(ComPortRefusal, EndsTheNegotiationWithWhatWasRefused) {
    Bytes start;
    client.Start(start);
    Hear({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPortOption});
    Hear(GetParam().answer);
    EXPECT_EQ(client.GetState(), State::Refused);
    EXPECT_EQ(client.Refusal(), GetParam().refusal);
    // Later answers change nothing.
    Hear(Subnegotiation({101, 0, 0, 0x25, 0x80}));
    EXPECT_EQ(client.GetState(), State::Refused);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ComPortRefusal,
    testing::Values(
        RefusedAnswer{"BaudRate", Subnegotiation({101, 0, 0, 0x01, 0x2C}),
                      "the server set 300 baud"},
        RefusedAnswer{"DataSize", Subnegotiation({102, 7}), "the server set 7 data bits"},
        RefusedAnswer{"Parity", Subnegotiation({103, 3}), "the server set a parity bit"},
        RefusedAnswer{"StopSize", Subnegotiation({104, 2}),
                      "the server set more than one stop bit"},
        RefusedAnswer{"HardwareFlowControl", Subnegotiation({105, 3}),
                      "the server keeps flow control on"},
        RefusedAnswer{"XonXoff", Subnegotiation({105, 2}), "the server keeps flow control on"},
        RefusedAnswer{"RtsOn", Subnegotiation({105, 11}), "the server keeps RTS on"},
        RefusedAnswer{
            "BinaryWithdrawn", {kIac, kWont, kBinary}, "the server refused binary transmission"}),
    [](const testing::TestParamInfo<RefusedAnswer>& info) { return info.param.name; });

TEST(ComPortCommands, DataDoublesIacAndThePurgeAsksForTheReceiveBuffer) {
    Bytes out;
    ComPortClient::AppendData(0xFF, out);
    ComPortClient::AppendData(0x00, out);
    ComPortClient::AppendPurgeInput(out);
    EXPECT_EQ(out, (Bytes{kIac, kIac, 0x00, kIac, kSb, kComPortOption, 12, 1, kIac, kSe}));
}

} // namespace
} // namespace ledsign::link
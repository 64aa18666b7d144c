// What an RFC 2217 server sends, on any bytes: the Telnet decoder and the COM-port session
// above it. However the stream is cut into pieces the same data and answers come out, the
// answers stay in proportion to what came in, a session that became ready or refused stays so,
// and any data sent with its 0xFF doubled comes back exactly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "link/com_port_client.h"
#include "link/telnet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ledsign::link::ComPortClient;

// The settings the client sends once, in one go: well below this.
constexpr std::size_t kMaxSettingsBytes = 128;

struct Session {
    ComPortClient client;
    Bytes data;
    Bytes answers;

    Session() {
        Bytes start;
        client.Start(start);
    }
    void Hear(const std::span<const std::uint8_t> bytes) { client.Receive(bytes, data, answers); }
};

// The server's stream as one piece and as pieces of sizes drawn from `sizes`.
void CheckSession(const Bytes& stream, FuzzedDataProvider& sizes) {
    Session whole;
    whole.Hear(stream);

    Session pieces;
    std::size_t at = 0;
    bool settled = false;
    while (at < stream.size()) {
        const std::size_t size = sizes.ConsumeIntegralInRange<std::size_t>(1, stream.size() - at);
        pieces.Hear(std::span(stream).subspan(at, size));
        at += size;
        // Once ready or refused, the session does not go back to negotiating.
        const bool nowSettled = pieces.client.GetState() != ComPortClient::State::Negotiating;
        FUZZ_CHECK(nowSettled || !settled);
        settled = nowSettled;
    }
    FUZZ_CHECK(pieces.data == whole.data);
    FUZZ_CHECK(pieces.answers == whole.answers);
    FUZZ_CHECK(pieces.client.GetState() == whole.client.GetState());
    FUZZ_CHECK(pieces.client.Refusal() == whole.client.Refusal());
    FUZZ_CHECK(whole.data.size() <= stream.size());
    // Every answer answers a request of three bytes, besides the settings.
    FUZZ_CHECK(whole.answers.size() <= stream.size() + kMaxSettingsBytes);
    FUZZ_CHECK((whole.client.GetState() == ComPortClient::State::Refused) ==
               !whole.client.Refusal().empty());
}

// Data as the line sends it, 0xFF doubled, reaches the reader exactly, without an answer.
void CheckData(const Bytes& data) {
    Bytes stream;
    for (const std::uint8_t byte : data) {
        ComPortClient::AppendData(byte, stream);
    }
    Session session;
    session.Hear(stream);
    FUZZ_CHECK(session.data == data);
    FUZZ_CHECK(session.answers.empty());
    FUZZ_CHECK(session.client.GetState() == ComPortClient::State::Negotiating);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input is the server's stream, so a recorded conversation is a useful seed as
    // it is; the sizes of the pieces are drawn from the same bytes.
    const Bytes stream(data, data + size);
    FuzzedDataProvider sizes(data, size);
    CheckSession(stream, sizes);
    CheckData(stream);
    return 0;
}

#include "link/com_port_client.h"

namespace ledsign::link {

namespace {

using namespace telnet;

// The client's commands of the COM-port option; the server answers each with the command
// plus 100 and the value it set.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerAnswer = 100;

constexpr std::uint32_t kBaudRate = 9600;
constexpr std::uint8_t kEightBits = 8;
constexpr std::uint8_t kNoParity = 1;
constexpr std::uint8_t kOneStopBit = 1;
// SET-CONTROL values, each answered with the value in force.
constexpr std::uint8_t kNoFlowControl = 1; // outbound and both
constexpr std::uint8_t kXonXoff = 2;
constexpr std::uint8_t kHardwareFlow = 3;
constexpr std::uint8_t kDcdFlow = 17;
constexpr std::uint8_t kDsrFlow = 19;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
// PURGE-DATA: the server's receive buffer, what came from the line.
constexpr std::uint8_t kPurgeReceived = 1;

// What the sign needs of each side; anything else is refused.
bool WeOffer(const std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

bool WeAccept(const std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

// Without these the line is not the sign's: the session is refused if they are.
bool Needed(const std::uint8_t option) {
    return option == kBinary || option == kComPortOption;
}

const char* OptionName(const std::uint8_t option) {
    return option == kBinary ? "binary transmission" : "COM port control";
}

} // namespace

void ComPortClient::Start(std::vector<std::uint8_t>& out) {
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        m_ours[option].asked = true;
        AppendNegotiation(kWill, option, out);
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        m_theirs[option].asked = true;
        AppendNegotiation(kDo, option, out);
    }
}

void ComPortClient::Receive(const std::span<const std::uint8_t> bytes,
                            std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    m_data = &data;
    m_out = &out;
    m_decoder.Feed(bytes, *this);
    m_data = nullptr;
    m_out = nullptr;
}

void ComPortClient::AppendData(const std::uint8_t byte, std::vector<std::uint8_t>& out) {
    telnet::AppendData(byte, out);
}

void ComPortClient::AppendPurgeInput(std::vector<std::uint8_t>& out) {
    const std::uint8_t payload[] = {kPurgeData, kPurgeReceived};
    AppendSubnegotiation(kComPortOption, payload, out);
}

void ComPortClient::Data(const std::uint8_t byte) {
    m_data->push_back(byte);
}

// Each side of an option changes only when asked, and a request is answered only when it
// changes something, so two programs never send each other the same request for ever
// (RFC 854's rule against loops).
void ComPortClient::Negotiation(const std::uint8_t verb, const std::uint8_t option) {
    const bool enable = verb == kDo || verb == kWill;
    const bool ours = verb == kDo || verb == kDont;
    const bool wanted = ours ? WeOffer(option) : WeAccept(option);
    Option& state = ours ? m_ours[option] : m_theirs[option];
    const std::uint8_t yes = ours ? kWill : kDo;
    const std::uint8_t no = ours ? kWont : kDont;

    if (enable && !wanted) {
        AppendNegotiation(no, option, *m_out);
        return;
    }
    if (!wanted) {
        return; // a refusal of what is off anyway
    }
    const bool asked = state.asked;
    const bool wasEnabled = state.enabled;
    state.asked = false;
    state.enabled = enable;
    if (!asked && wasEnabled != enable) {
        AppendNegotiation(enable ? yes : no, option, *m_out);
    }
    if (!enable && Needed(option) && m_state == State::Negotiating) {
        Refuse(std::string("the server refused ") + OptionName(option));
        return;
    }
    if (enable && ours && option == kComPortOption) {
        SendSettings();
    }
    CheckReady();
}

void ComPortClient::SendSettings() {
    if (m_settingsSent) {
        return;
    }
    m_settingsSent = true;
    // Flow control off before the modem lines, which hardware flow control would drive. The
    // line settings go last: a server processes the commands in order, so any answer about
    // DTR and RTS has come once the last setting is answered.
    for (const std::uint8_t control : {kNoFlowControl, kDtrOff, kRtsOff}) {
        const std::uint8_t command[] = {kSetControl, control};
        AppendSubnegotiation(kComPortOption, command, *m_out);
    }
    const std::uint8_t baudRate[] = {kSetBaudRate, 0, 0, kBaudRate >> 8, kBaudRate & 0xFF};
    const std::uint8_t dataSize[] = {kSetDataSize, kEightBits};
    const std::uint8_t parity[] = {kSetParity, kNoParity};
    const std::uint8_t stopSize[] = {kSetStopSize, kOneStopBit};
    for (const std::span<const std::uint8_t> command :
         {std::span<const std::uint8_t>(baudRate), std::span<const std::uint8_t>(dataSize),
          std::span<const std::uint8_t>(parity), std::span<const std::uint8_t>(stopSize)}) {
        AppendSubnegotiation(kComPortOption, command, *m_out);
    }
}

void ComPortClient::Subnegotiation(const std::uint8_t option,
                                   const std::span<const std::uint8_t> payload) {
    if (option != kComPortOption || payload.empty() || payload[0] <= kServerAnswer) {
        return;
    }
    // Line-state and modem-state notices, flow-control requests and the answer to a purge
    // carry nothing the sign's line needs; only the settings' answers are read, and only
    // while the session opens.
    if (m_state == State::Negotiating && m_settingsSent) {
        Answer(static_cast<std::uint8_t>(payload[0] - kServerAnswer), payload.subspan(1));
        CheckReady();
    }
}

void ComPortClient::Answer(const std::uint8_t command, const std::span<const std::uint8_t> value) {
    if (command == kSetBaudRate) {
        if (value.size() != 4) {
            return;
        }
        const std::uint32_t rate = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                                   std::uint32_t{value[2]} << 8 | value[3];
        if (rate != kBaudRate) {
            return Refuse("the server set " + std::to_string(rate) + " baud");
        }
        m_answers.baudRate = true;
        return;
    }
    if (value.size() != 1) {
        return; // not an answer this program can read: still waiting for one
    }
    const std::uint8_t set = value[0];
    switch (command) {
    case kSetDataSize:
        if (set != kEightBits) {
            return Refuse("the server set " + std::to_string(set) + " data bits");
        }
        m_answers.dataSize = true;
        return;
    case kSetParity:
        if (set != kNoParity) {
            return Refuse("the server set a parity bit");
        }
        m_answers.parity = true;
        return;
    case kSetStopSize:
        if (set != kOneStopBit) {
            return Refuse("the server set more than one stop bit");
        }
        m_answers.stopSize = true;
        return;
    case kSetControl:
        switch (set) {
        case kNoFlowControl:
            m_answers.flowControl = true;
            return;
        case kXonXoff:
        case kHardwareFlow:
        case kDcdFlow:
        case kDsrFlow:
            return Refuse("the server keeps flow control on");
        case kDtrOn:
            return Refuse("the server keeps DTR on");
        case kRtsOn:
            return Refuse("the server keeps RTS on");
        default:
            // DTR and RTS off, or a state the server cannot tell: a port without modem lines
            // may answer so, or not at all, about DTR and RTS.
            return;
        }
    default:
        return;
    }
}

void ComPortClient::Refuse(std::string what) {
    if (m_state == State::Negotiating) {
        m_state = State::Refused;
        m_refusal = std::move(what);
    }
}

void ComPortClient::CheckReady() {
    if (m_state != State::Negotiating) {
        return;
    }
    const bool binary = m_ours[kBinary].enabled && m_theirs[kBinary].enabled;
    const bool answered = m_answers.baudRate && m_answers.dataSize && m_answers.parity &&
                          m_answers.stopSize && m_answers.flowControl;
    if (binary && m_ours[kComPortOption].enabled && answered) {
        m_state = State::Ready;
    }
}

} // namespace ledsign::link
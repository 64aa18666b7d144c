/*
 * Decodes a Telnet byte stream with a state machine whose state, verb, sub-option and payload live
 * in the Decoder between Feed calls, so a command cut between two pieces resumes where it stopped.
 * Each finished piece goes to the Receiver: a data byte, a negotiation, or a subnegotiation with
 * its payload unescaped. The Append functions do the reverse and build outgoing bytes, doubling
 * each 0xFF data byte.
 */
#include "link/telnet.h"

namespace ledsign::link::telnet {

void Decoder::Feed(const std::span<const std::uint8_t> bytes, Receiver& receiver) {
    for (const std::uint8_t byte : bytes) {
        switch (m_state) {
        case State::Data:
            if (byte == kIac) {
                m_state = State::Command;
            } else {
                receiver.Data(byte);
            }
            break;
        case State::Command:
            // IAC IAC is one data byte: FF FF 41 gives Data(0xFF), then Data(0x41).
            if (byte == kIac) {
                m_state = State::Data;
                receiver.Data(kIac);
            } else {
                Command(byte);
            }
            break;
        case State::Option:
            m_state = State::Data;
            receiver.Negotiation(m_verb, byte);
            break;
        case State::SubOption:
            m_subOption = byte;
            m_payload.clear();
            m_state = State::SubData;
            break;
        case State::SubData:
            if (byte == kIac) {
                m_state = State::SubDataIac;
            } else if (m_payload.size() < kMaxSubnegotiation) {
                m_payload.push_back(byte);
            }
            break;
        case State::SubDataIac:
            if (byte == kSe) {
                m_state = State::Data;
                receiver.Subnegotiation(m_subOption, m_payload);
                m_payload.clear();
            } else if (byte == kIac) {
                m_state = State::SubData;
                if (m_payload.size() < kMaxSubnegotiation) {
                    m_payload.push_back(kIac);
                }
            } else {
                // A command inside a subnegotiation: the subnegotiation was never ended.
                // It is dropped and the command taken as it stands.
                m_payload.clear();
                // For example, IAC SB 44 1 2 IAC WILL 3 drops the payload 1 2 and reports
                // Negotiation(WILL, 3).
                Command(byte);
            }
            break;
        }
    }
}

void Decoder::Command(const std::uint8_t byte) {
    switch (byte) {
    case kWill:
    case kWont:
    case kDo:
    case kDont:
        m_verb = byte;
        m_state = State::Option;
        break;
    case kSb:
        m_state = State::SubOption;
        break;
    default: // NOP, GA, data mark and the like carry nothing for us
        m_state = State::Data;
        break;
    }
}

void AppendData(const std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (byte == kIac) {
        out.push_back(kIac);
    }
    out.push_back(byte);
}

void AppendNegotiation(const std::uint8_t verb, const std::uint8_t option,
                       std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {kIac, verb, option});
}

void AppendSubnegotiation(const std::uint8_t option, const std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out) {
    // Only the payload is escaped; the option byte is written as given.
    out.insert(out.end(), {kIac, kSb, option});
    for (const std::uint8_t byte : payload) {
        AppendData(byte, out);
    }
    out.insert(out.end(), {kIac, kSe});
}

} // namespace ledsign::link::telnet

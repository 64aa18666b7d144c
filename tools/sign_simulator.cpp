#include "sign_simulator.h"

#include <cstdio>
#include <utility>

#include "download/downloader.h"
#include "signtext/frames.h"
#include "signtext/sign_charset.h"

namespace ledsign::tools {

namespace {

using download::kIdleByte;
using signtext::kFirstFrameHeader;
constexpr std::uint8_t kLastFrameHeader = kFirstFrameHeader + signtext::kDownloadSlotCount - 1;

std::string Hex(const std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

bool IsHeader(const std::uint8_t byte) {
    return byte >= kFirstFrameHeader && byte <= kLastFrameHeader;
}

bool InSignRange(const unsigned value) {
    return value >= 1 && value <= 9;
}

} // namespace

Response SignSimulator::Receive(const std::uint8_t byte) {
    Response response;

    if (byte == kIdleByte) {
        // The host only idles when no download runs: whatever was under way is over.
        if (InFrame()) {
            BadFrame(CutOffDescription(), response);
        }
        EndDownload();
        m_place = Place::Between;
        ++m_idleBytes;
        response.send.push_back(byte);
        if (m_faults.idleChatter) {
            response.send.insert(response.send.end(), std::begin(kChatterBytes),
                                 std::end(kChatterBytes));
            response.faults.push_back("chatter after an idle byte (--idle-chatter)");
        }
        return response;
    }

    if (IsHeader(byte) && InFrame()) {
        BadFrame(CutOffDescription(), response);
    }
    if (byte == kFirstFrameHeader) {
        StartDownload(response);
    }

    const unsigned number = m_inDownload ? ++m_downloadBytes : 0;
    if (number != 0 && m_faults.stopEchoAt != 0 && number >= m_faults.stopEchoAt &&
        !m_echoStopped) {
        m_echoStopped = true;
        response.faults.push_back("no echo from byte " + std::to_string(number) +
                                  " of the download on (--stop-echo-at)");
    }
    if (!m_echoStopped) {
        const bool wrong = number != 0 && number == m_faults.wrongEchoAt;
        const auto echo = wrong ? static_cast<std::uint8_t>(byte ^ 0xFF) : byte;
        response.send.push_back(echo);
        if (wrong) {
            response.faults.push_back("byte " + std::to_string(number) + " echoed as " + Hex(echo) +
                                      " instead of " + Hex(byte) + " (--wrong-echo-at)");
        }
        if (number != 0 && number == m_faults.surplusAt) {
            response.send.push_back(kSurplusByte);
            response.faults.push_back("surplus byte " + Hex(kSurplusByte) + " after byte " +
                                      std::to_string(number) + " (--surplus-at)");
        }
    }

    TrackFrame(byte, response);
    return response;
}

Response SignSimulator::Silence() {
    Response response;
    if (InFrame()) {
        BadFrame(CutOffDescription(), response);
    }
    EndDownload();
    return response;
}

std::string SignSimulator::IdleLine() {
    std::string line = "idle bytes=" + std::to_string(m_idleBytes);
    m_idleBytes = 0;
    return line;
}

void SignSimulator::StartDownload(Response& response) {
    response.lines.push_back(IdleLine());
    EndDownload();
    m_inDownload = true;
}

void SignSimulator::EndDownload() {
    m_inDownload = false;
    m_downloadBytes = 0;
    m_nextSlot = 1;
    m_echoStopped = false;
}

bool SignSimulator::InFrame() const {
    return m_place == Place::Parameter || m_place == Place::Length || m_place == Place::Codes;
}

std::string SignSimulator::CutOffDescription() const {
    const std::string slot = "slot " + std::to_string(m_slot) + " cut off after ";
    switch (m_place) {
    case Place::Parameter:
        return slot + "its header";
    case Place::Length:
        return slot + "its parameter";
    default:
        return slot + std::to_string(m_text.size()) + " of " + std::to_string(m_length) + " codes";
    }
}

void SignSimulator::BadFrame(std::string description, Response& response) {
    response.lines.push_back("bad frame: " + std::move(description));
    response.faults.push_back(response.lines.back());
    m_place = Place::Resync;
    EndDownload();
}

void SignSimulator::TrackFrame(const std::uint8_t byte, Response& response) {
    if (IsHeader(byte)) {
        const unsigned slot = byte - kFirstFrameHeader + 1u;
        const unsigned expected = m_inDownload ? m_nextSlot : 1u;
        if (slot != expected) {
            BadFrame("header " + Hex(byte) + " out of order, slot " + std::to_string(expected) +
                         " expected",
                     response);
            return;
        }
        m_slot = slot;
        m_text.clear();
        m_length = 0;
        m_place = Place::Parameter;
        return;
    }

    const std::string slot = "slot " + std::to_string(m_slot) + " ";
    switch (m_place) {
    case Place::Between:
        BadFrame("byte " + Hex(byte) + " outside a frame", response);
        return;
    case Place::Resync:
        return;
    case Place::Parameter:
        m_luminance = byte >> 4;
        m_speed = byte & 0x0Fu;
        if (!InSignRange(m_luminance) || !InSignRange(m_speed)) {
            BadFrame(slot + "parameter " + Hex(byte) + ": luminance and speed must be 1 to 9",
                     response);
            return;
        }
        m_place = Place::Length;
        return;
    case Place::Length:
        if (byte > signtext::kMaxMessageLength) {
            BadFrame(slot + "length " + std::to_string(byte) + " over " +
                         std::to_string(signtext::kMaxMessageLength),
                     response);
            return;
        }
        m_length = byte;
        m_place = Place::Codes;
        break;
    case Place::Codes:
        if (byte >= signtext::kSignCharCount) {
            BadFrame(slot + "code " + Hex(byte) + " is not a sign code", response);
            return;
        }
        m_text.push_back(static_cast<char>(signtext::SignCharset[byte].character));
        break;
    }

    if (m_text.size() < m_length) {
        return;
    }
    response.lines.push_back("message slot=" + std::to_string(m_slot) +
                             " luminance=" + std::to_string(m_luminance) +
                             " speed=" + std::to_string(m_speed) + " text=\"" + m_text + "\"");
    m_received[m_slot - 1] = {.text = m_text,
                              .speed = static_cast<int>(m_speed),
                              .luminance = static_cast<int>(m_luminance)};
    m_place = Place::Between;
    if (m_slot == signtext::kDownloadSlotCount) {
        response.lines.push_back("download complete");
        response.download = m_received;
        EndDownload();
    } else {
        m_nextSlot = m_slot + 1;
    }
}

} // namespace ledsign::tools
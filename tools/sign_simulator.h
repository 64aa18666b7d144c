#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signtext/frames.h"

namespace ledsign::tools {

// Faults the simulated sign can be told to make. Byte numbers count the bytes of a download
// from 1 (its first header 0xCC) across all four frames; 0 means the fault is off.
struct Faults {
    unsigned stopEchoAt = 0;  // from this byte on, echo nothing until the download is over
    unsigned wrongEchoAt = 0; // echo this byte with its bits inverted
    unsigned surplusAt = 0;   // after echoing this byte, send kSurplusByte as well
    bool idleChatter = false; // after each idle byte, send kChatterBytes as well
};

inline constexpr std::uint8_t kSurplusByte = 0x55;
inline constexpr std::uint8_t kChatterBytes[] = {0x01, 0x02, 0x03};

using DownloadedSlots = std::array<signtext::MessageSlot, signtext::kDownloadSlotCount>;

// What one event makes the sign do: bytes to send back, in order, and lines for its report;
// for the panel, the messages of a download once its last frame is in, and every fault made
// or seen (a bad frame, an injected fault), described for a person.
struct Response {
    std::vector<std::uint8_t> send;
    std::vector<std::string> lines;
    std::optional<DownloadedSlots> download;
    std::vector<std::string> faults;
};

// The sign without its line: echoes what it receives (or, told to, fails to), follows the
// download frames and reports each message decoded back to text. Knows nothing of time; the
// caller says when the line has been quiet long enough to end a broken download.
class SignSimulator final {
public:
    explicit SignSimulator(Faults faults) : m_faults(faults) {}

    Response Receive(std::uint8_t byte);

    // True while a download is stuck with its echo withheld; it ends after a quiet spell
    // (Silence) or the next idle byte or header.
    bool AwaitingSilence() const { return m_inDownload && m_echoStopped; }
    Response Silence();

    // The idle bytes seen since they were last reported, as the report line.
    std::string IdleLine();

private:
    enum class Place {
        Between,   // waiting for a header
        Resync,    // after a bad frame: skipping to the next header or idle byte
        Parameter, // header seen
        Length,    // parameter seen
        Codes,     // length seen, codes coming
    };

    void StartDownload(Response& response);
    void EndDownload();
    void TrackFrame(std::uint8_t byte, Response& response);
    void BadFrame(std::string description, Response& response);
    bool InFrame() const;
    std::string CutOffDescription() const;

    Faults m_faults;
    Place m_place = Place::Between;
    unsigned m_slot = 0;
    unsigned m_luminance = 0;
    unsigned m_speed = 0;
    unsigned m_length = 0;
    std::string m_text;
    DownloadedSlots m_received;

    bool m_inDownload = false;
    unsigned m_downloadBytes = 0;
    unsigned m_nextSlot = 1;
    bool m_echoStopped = false;
    unsigned long m_idleBytes = 0;
};

} // namespace ledsign::tools
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/link.h"
#include "signtext/frames.h"

namespace ledsign::download {

// Thrown by a StoppableLink in place of a download's byte once a stop has been asked for: byte
// `index` of the download (from 0, counted over all its frames) has not gone out.
struct DownloadStopped {
    std::size_t index = 0;
};

// A line that refuses the next byte of a download once a stop has been asked for (a signal
// that ends the program), so the download stops after the byte on its way, whose echo is still
// awaited and checked, and never between a byte and its echo. The refusal is thrown as
// DownloadStopped and reaches the download's caller through its task. Only the bytes of a
// download are refused: between DownloadStarts and DownloadEnded; the idle byte between
// downloads goes out as ever.
class StoppableLink final : public link::ForwardingLink {
public:
    // `stopSignal` holds the number of the signal that asked for the stop, 0 until one has
    // come; none: never stopped.
    StoppableLink(link::Link& line, const std::atomic<int>* stopSignal)
        : ForwardingLink(line), m_stopSignal(stopSignal) {}

    // The bytes that follow are a download's, counted from 0.
    void DownloadStarts() {
        m_inDownload = true;
        m_written = 0;
    }
    void DownloadEnded() { m_inDownload = false; }

    void WriteByte(std::uint8_t byte) override;

private:
    const std::atomic<int>* m_stopSignal;
    bool m_inDownload = false;
    std::size_t m_written = 0;
};

// Where byte `index` of a download (from 0, over all frames) stands: its frame (1 to 4), its
// place in the frame (from 1, the header) and its value. None past the last frame.
struct FramePlace {
    int frame = 0;
    int position = 0;
    std::uint8_t byte = 0;
};
std::optional<FramePlace> PlaceOfByte(const signtext::DownloadFrames& frames, std::size_t index);

} // namespace ledsign::download

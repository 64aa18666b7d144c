#include "download/stoppable_link.h"

namespace ledsign::download {

void StoppableLink::WriteByte(const std::uint8_t byte) {
    if (m_inDownload && m_stopSignal != nullptr && *m_stopSignal != 0) {
        throw DownloadStopped{m_written};
    }
    ForwardingLink::WriteByte(byte);
    if (m_inDownload) {
        ++m_written;
    }
}

std::optional<FramePlace> PlaceOfByte(const signtext::DownloadFrames& frames, std::size_t index) {
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        const auto bytes = frames[frame].Bytes();
        if (index < bytes.size()) {
            return FramePlace{.frame = static_cast<int>(frame + 1),
                              .position = static_cast<int>(index + 1),
                              .byte = bytes[index]};
        }
        index -= bytes.size();
    }
    return std::nullopt;
}

} // namespace ledsign::download

#include "send/progress.h"

#include <algorithm>

#include "signtext/frames.h"

namespace signsend {

namespace {

constexpr std::size_t kBarWidth = 20;

} // namespace

void PortProgress::FrameStarted(const std::size_t size) {
    const std::lock_guard lock(m_mutex);
    if (m_now.state == State::Sending) {
        m_frameStart += m_frameSize;
    }
    m_now.state = State::Sending;
    ++m_now.frame;
    m_frameSize = size;
    m_now.sent = m_frameStart;
}

void PortProgress::ByteSent(const std::size_t position) {
    const std::lock_guard lock(m_mutex);
    m_now.sent = m_frameStart + std::min(position, m_frameSize);
}

void PortProgress::Finished(const bool delivered) {
    const std::lock_guard lock(m_mutex);
    m_now.state = delivered ? State::Delivered : State::Failed;
    if (delivered) {
        m_now.sent = m_now.total;
    }
}

PortProgress::Snapshot PortProgress::Read() const {
    const std::lock_guard lock(m_mutex);
    return m_now;
}

std::string ProgressLine(const std::string_view name, const std::size_t nameWidth,
                         const PortProgress::Snapshot& progress) {
    std::string line(name);
    line.resize(std::max(line.size(), nameWidth), ' ');
    const std::size_t filled =
        progress.total == 0 ? 0 : std::min(kBarWidth, progress.sent * kBarWidth / progress.total);
    line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    const std::string frames = std::to_string(signtext::kDownloadSlotCount);
    switch (progress.state) {
    case PortProgress::State::Waiting:
        return line + "waiting";
    case PortProgress::State::Sending:
        return line + "frame " + std::to_string(progress.frame) + " of " + frames + ", " +
               std::to_string(progress.sent) + " of " + std::to_string(progress.total) + " bytes";
    case PortProgress::State::Delivered:
        return line + "sent, " + std::to_string(progress.total) + " bytes";
    case PortProgress::State::Failed:
        return line + "stopped in frame " + std::to_string(progress.frame) + " of " + frames;
    }
    return line;
}

} // namespace signsend

/*
 * Tracks one port's download progress under a mutex and turns snapshots of it into terminal lines.
 * The download side calls FrameStarted at each frame and ByteSent as bytes go out, then Finished;
 * the drawing side calls Read for a consistent copy and passes it to ProgressLine. ProgressLine
 * pads or shortens the escaped name to a shared width, appends a bar and a state text, and cuts
 * the whole to the terminal. Widths count UTF-8 characters by their lead bytes, so no cut splits a
 * character.
 */
#include "send/progress.h"

#include <algorithm>

#include "signtext/frames.h"
#include "signtext/terminal_text.h"

namespace ledsign::send {

namespace {

constexpr std::size_t kBarWidth = 20;
constexpr std::string_view kShortened = "...";

// Columns of UTF-8 text: one per character (its first byte).
std::size_t Columns(const std::string_view text) {
    // Counts every byte that is not a continuation byte (10xxxxxx); a two-byte "é" counts as one
    // column.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](const char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `columns` columns of `text`, cut between characters.
std::string_view Head(const std::string_view text, std::size_t columns) {
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        // Breaks at the lead byte of character columns+1, so the last kept character keeps its
        // continuation bytes; "abc" with 2 stops at index 2, giving "ab".
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && columns-- == 0) {
            break;
        }
    }
    return text.substr(0, at);
}

// A name cut to `columns`, keeping its end, where devices differ ("...A50285BI-if00").
std::string KeepEnd(const std::string_view name, const std::size_t columns) {
    const std::size_t width = Columns(name);
    if (width <= columns) {
        return std::string(name);
    }
    // Name width 30 into 10 columns: mark 3, the first 23 columns are dropped and "..." plus the
    // last 7 remain; with 3 columns or fewer, only the end is kept, unmarked.
    const std::size_t mark = columns > kShortened.size() ? kShortened.size() : 0;
    const std::string_view end = name.substr(Head(name, width - (columns - mark)).size());
    return std::string(kShortened.substr(0, mark)) + std::string(end);
}

// " [#####---------------] frame 1 of 4, 5 of 17 bytes"
std::string BarAndState(const PortProgress::Snapshot& progress) {
    const std::size_t filled =
        progress.total == 0 ? 0 : std::min(kBarWidth, progress.sent * kBarWidth / progress.total);
    const std::string bar =
        " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    const std::string frames = std::to_string(signtext::kDownloadSlotCount);
    switch (progress.state) {
    case PortProgress::State::Waiting:
        return bar + "waiting";
    case PortProgress::State::Sending:
        return bar + "frame " + std::to_string(progress.frame) + " of " + frames + ", " +
               std::to_string(progress.sent) + " of " + std::to_string(progress.total) + " bytes";
    case PortProgress::State::Delivered:
        return bar + "sent, " + std::to_string(progress.total) + " bytes";
    case PortProgress::State::Failed:
        return bar + "stopped in frame " + std::to_string(progress.frame) + " of " + frames;
    }
    return bar;
}

} // namespace

void PortProgress::FrameStarted(const std::size_t size) {
    const std::lock_guard lock(m_mutex);
    // A second frame starting while one is still sending adds the earlier frame's whole size to
    // the start; frames of 6 and 11 bytes put the second frame's start at 6.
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
    // Clamping to the frame's size keeps the count from running into the next frame's bytes.
    m_now.sent = m_frameStart + std::min(position, m_frameSize);
}

void PortProgress::Finished(const bool delivered) {
    const std::lock_guard lock(m_mutex);
    m_now.state = delivered ? State::Delivered : State::Failed;
    // A failed port keeps its count, so the bar shows how far it got.
    if (delivered) {
        m_now.sent = m_now.total;
    }
}

PortProgress::Snapshot PortProgress::Read() const {
    const std::lock_guard lock(m_mutex);
    return m_now;
}

std::size_t ShownWidth(const std::string_view name) {
    return Columns(signtext::EscapeForTerminal(name));
}

std::size_t ProgressWidthBeyondName(const std::size_t totalBytes) {
    // " [bar] " and the longest ending: "frame 4 of 4, N of N bytes".
    const std::size_t digits = std::to_string(totalBytes).size();
    // The 4 columns are " [" and "] "; 1234 bytes gives 20+4+14+4+4+4+6 = 56.
    return kBarWidth + 4 + std::string_view("frame 4 of 4, ").size() + digits +
           std::string_view(" of ").size() + digits + std::string_view(" bytes").size();
}

std::string ProgressLine(const std::string_view name, const std::size_t nameWidth,
                         const PortProgress::Snapshot& progress, const std::size_t columns) {
    std::string line = signtext::EscapeForTerminal(name);
    if (columns != 0) {
        line = KeepEnd(line, nameWidth);
    }
    // The min keeps this from wrapping when an uncut name is longer than nameWidth.
    line.append(nameWidth - std::min(nameWidth, Columns(line)), ' ');
    line += BarAndState(progress);
    if (columns == 0) {
        return line;
    }
    // One column short of the width: some terminals wrap as soon as the last one is written,
    // and the redraw would then leave a line behind.
    return std::string(Head(line, columns - 1));
}

} // namespace ledsign::send

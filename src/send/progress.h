#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace ledsign::send {

// How far one port's download has got: written as the download goes (on Windows by the
// port's own thread), read where the progress lines are drawn.
class PortProgress final {
public:
    enum class State { Waiting, Sending, Delivered, Failed };

    struct Snapshot {
        State state = State::Waiting;
        int frame = 0;         // 1 to 4 once sending
        std::size_t sent = 0;  // bytes of the whole download echoed or on their way
        std::size_t total = 0; // bytes of the whole download
    };

    explicit PortProgress(std::size_t totalBytes) { m_now.total = totalBytes; }

    // A frame of `size` bytes starts: the frames before it are all sent.
    void FrameStarted(std::size_t size);
    // Byte `position` (from 1) of the current frame has gone out.
    void ByteSent(std::size_t position);
    void Finished(bool delivered);

    Snapshot Read() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_now;
    std::size_t m_frameStart = 0; // bytes of the frames before the current one
    std::size_t m_frameSize = 0;
};

// One progress line, in 80 columns for names up to 20 characters:
// "com1     [#########-----------] frame 2 of 4, 130 of 492 bytes".
// The name is shown safely (escaped) and padded to `nameWidth` so the bars of several ports
// line up. With `columns` (the terminal's width; 0 for no limit) the line is cut to fit
// below it, the name first: one longer than `nameWidth` keeps its end ("...A50285BI-if00").
std::string ProgressLine(std::string_view name, std::size_t nameWidth,
                         const PortProgress::Snapshot& progress, std::size_t columns = 0);

// How many columns a port's name takes on the line, escaped as it is shown.
std::size_t ShownWidth(std::string_view name);

// The most columns a line of a download of `totalBytes` takes beside its name.
std::size_t ProgressWidthBeyondName(std::size_t totalBytes);

} // namespace ledsign::send
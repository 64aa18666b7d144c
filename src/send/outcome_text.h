#pragma once

#include <optional>
#include <string>

#include "download/downloader.h"
#include "download/stoppable_link.h"
#include "signtext/frames.h"

namespace ledsign::send {

// A download's outcome in the sender's words, one line without a full stop: "all four
// messages delivered", "frame 2 byte 5 (0x41) was not echoed; the sign stopped answering",
// "frame 1 byte 2 (0x11) came back as 0xEE". Where the line knows why no echo came, it says
// so instead: "... was not echoed; connection closed by the server".
std::string DescribeOutcome(const download::DownloadOutcome& outcome);

// A download stopped by a signal, without a full stop: "stopped by SIGINT before frame 2 byte 6
// (0x41) went out" (every byte before that one was sent and echoed), or "... after the last
// frame" where no byte was left.
std::string DescribeStop(const std::string& signalName,
                         const std::optional<download::FramePlace>& notSent);

// Why slots that could not be built were not sent: "message 3 holds '_', which the sign
// cannot show", "message 2 is longer than 120 characters".
std::string DescribeRefusal(const signtext::BuildResult& refused);

} // namespace ledsign::send

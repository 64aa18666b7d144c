/*
 * Words each way a download can end as one line: delivered, a byte without an echo, a wrong echo,
 * a stop by a signal, or slots that could not be built. A failure is placed by frame, byte
 * position and the byte's value in hex. A refused character is shown quoted when it is printable
 * and in hex otherwise.
 */
#include "send/outcome_text.h"

#include <cstdint>
#include <cstdio>

#include "link/port_error.h"

namespace ledsign::send {

namespace {

std::string Hex(const std::uint8_t byte) {
    char text[8];
    // Two uppercase hex digits after 0x, so byte 10 becomes "0x0A". The eight chars hold those
    // four and the terminator.
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

std::string Place(const download::DownloadOutcome& outcome) {
    return "frame " + std::to_string(outcome.frame) + " byte " + std::to_string(outcome.position) +
           " (" + Hex(outcome.sent) + ")";
}

} // namespace

std::string DescribeOutcome(const download::DownloadOutcome& outcome) {
    using Kind = download::DownloadOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Delivered:
        return "all four messages delivered";
    case Kind::NoResponse:
        return Place(outcome) + " was not echoed; " +
               (outcome.lineError ? link::DescribePortErrorReason(*outcome.lineError)
                                  : "the sign stopped answering");
    case Kind::WrongEcho:
        return Place(outcome) + " came back as " + Hex(outcome.received);
    }
    // Reached only for a kind value outside the three cases above.
    return "unknown outcome";
}

std::string DescribeStop(const std::string& signalName,
                         const std::optional<download::FramePlace>& notSent) {
    if (!notSent) {
        return "stopped by " + signalName + " after the last frame";
    }
    return "stopped by " + signalName + " before frame " + std::to_string(notSent->frame) +
           " byte " + std::to_string(notSent->position) + " (" + Hex(notSent->byte) + ") went out";
}

std::string DescribeRefusal(const signtext::BuildResult& refused) {
    const std::string slot = "message " + std::to_string(refused.failedSlot);
    if (refused.status == signtext::BuildStatus::TooLong) {
        return slot + " is longer than " + std::to_string(signtext::kMaxMessageLength) +
               " characters";
    }
    // The cast to uint8_t keeps a negative char, such as a byte above 0x7F, from being compared as
    // a negative number below.
    const auto code = static_cast<std::uint8_t>(refused.offending);
    std::string character = Hex(code);
    // Only printable ASCII, space through tilde, is quoted, so 'A' shows as 'A'. Control bytes,
    // 0x7F and bytes such as 0xE9 stay in hex.
    if (code >= 0x20 && code < 0x7F) {
        character = {'\'', refused.offending, '\''};
    }
    return slot + " holds " + character + ", which the sign cannot show";
}

} // namespace ledsign::send

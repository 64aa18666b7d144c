#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "signtext/editor_text.h"

namespace ledsign::signtext {

// A message's speed and luminance each run from 1 to 9.
inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;

// One message slot: its text and its levels.
struct MessageSlot {
    std::string text;
    int speed = kMinLevel;
    int luminance = kMinLevel;
};

inline constexpr std::size_t kDownloadSlotCount = 4;
inline constexpr std::size_t kFrameBufferSize = 220;
inline constexpr std::uint8_t kFirstFrameHeader = 0xCC;

// What the sign receives for one slot: header, parameter (luminance * 16 + speed),
// length, then one sign code per character.
class DownloadFrame final {
public:
    // The bytes to send: the length byte plus 3.
    std::span<const std::uint8_t> Bytes() const;
    std::span<std::uint8_t> Buffer() { return m_buffer; }

private:
    std::array<std::uint8_t, kFrameBufferSize> m_buffer{};
};

using DownloadFrames = std::array<DownloadFrame, kDownloadSlotCount>;

enum class BuildStatus {
    Ok,
    IllegalCharacter, // `offending` names the character
    TooLong,          // the text has more than kMaxMessageLength characters
};

struct BuildResult {
    BuildStatus status = BuildStatus::Ok;
    int failedSlot = 0; // 1 to 4 when status != Ok
    char offending = 0;
    bool ok() const { return status == BuildStatus::Ok; }
};

// Builds the frames of slots 1 to 4 in order; stops at the first slot that fails and leaves
// the later frames untouched.
BuildResult BuildDownloadFrames(std::span<const MessageSlot, kDownloadSlotCount> slots,
                                DownloadFrames& frames);

// What the operator is told about a failed build, as UTF-8.
std::string BuildFailureMessage(const BuildResult& result);

} // namespace ledsign::signtext
/*
 * Lays out one download frame per message slot in a fixed 220-byte buffer: header, parameter byte,
 * length byte, then the sign codes that EncodeMessage writes. BuildDownloadFrames fills the frames
 * of the four slots in order and stops at the first failure. BuildFailureMessage turns that
 * BuildResult into operator text. Bytes then exposes only as much of each buffer as its length
 * byte covers.
 */
#include "signtext/frames.h"

#include <algorithm>

#include "signtext/encoder.h"

namespace ledsign::signtext {

namespace {

// Byte positions in a frame; the codes follow the three one-byte fields.
constexpr std::size_t kHeaderOffset = 0;
constexpr std::size_t kParameterOffset = 1;
constexpr std::size_t kLengthOffset = 2;
constexpr std::size_t kCodesOffset = 3;

static_assert(kCodesOffset + kMaxMessageLength <= kFrameBufferSize);
static_assert(kMaxMessageLength <= 0xFF, "the length must fit its one byte");

// Luminance goes in the high half and speed in the low half: luminance 5 and speed 3 give 0x53.
std::uint8_t ParameterByte(int luminance, int speed) {
    // Unsigned arithmetic: values outside 1 to 9 wrap to 8 bits instead of overflowing.
    return static_cast<std::uint8_t>(
        (static_cast<unsigned>(luminance) * 16U + static_cast<unsigned>(speed)) & 0xFFU);
}

} // namespace

std::span<const std::uint8_t> DownloadFrame::Bytes() const {
    // Clamped so that a length byte set by hand can never reach beyond the buffer.
    const std::size_t size =
        std::min<std::size_t>(kCodesOffset + m_buffer[kLengthOffset], m_buffer.size());
    return std::span<const std::uint8_t>(m_buffer).first(size);
}

BuildResult BuildDownloadFrames(std::span<const MessageSlot, kDownloadSlotCount> slots,
                                DownloadFrames& frames) {
    for (std::size_t i = 0; i < kDownloadSlotCount; ++i) {
        const MessageSlot& slot = slots[i];
        const int slotNumber = static_cast<int>(i) + 1;
        // Refused before anything is written: a frame is never cut short behind its length byte.
        if (slot.text.size() > kMaxMessageLength) {
            return {.status = BuildStatus::TooLong, .failedSlot = slotNumber, .offending = 0};
        }
        const std::span<std::uint8_t> buffer = frames[i].Buffer();
        // Headers run from 0xCC to 0xCF for slots 1 to 4.
        buffer[kHeaderOffset] = static_cast<std::uint8_t>(kFirstFrameHeader + i);
        buffer[kParameterOffset] = ParameterByte(slot.luminance, slot.speed);
        buffer[kLengthOffset] = static_cast<std::uint8_t>(slot.text.size());
        const EncodeResult encoded = EncodeMessage(slot.text, buffer.subspan(kCodesOffset));
        // On an illegal character, this frame already holds its header, parameter and length, plus
        // the codes written before that character.
        if (!encoded.ok) {
            return {.status = BuildStatus::IllegalCharacter,
                    .failedSlot = slotNumber,
                    .offending = encoded.offending};
        }
    }
    return {};
}

std::string BuildFailureMessage(const BuildResult& result) {
    switch (result.status) {
    case BuildStatus::Ok:
        return {};
    case BuildStatus::IllegalCharacter:
        return IllegalCharacterMessage(result.offending);
    case BuildStatus::TooLong:
        // Slot 2 gives "Message(2) is longer than 120 characters."
        return "Message(" + std::to_string(result.failedSlot) + ") is longer than " +
               std::to_string(kMaxMessageLength) + " characters.";
    }
    return {};
}

} // namespace ledsign::signtext

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signtext/frames.h"

// The bytes a download should put on the line, written out here so the expected frames do
// not come from the code under test.
namespace ledsign::download_test {

// The sign code of a letter, digit or space.
inline std::uint8_t CodeOf(const char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint8_t>(c - 'A');
    }
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0' + 0x32);
    }
    return 0x1B; // space
}

// Slot `slotNumber` (1 to 4): its start byte, luminance and speed, length, then the codes.
inline std::vector<std::uint8_t> FrameOf(const int slotNumber, const signtext::MessageSlot& slot) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(0xCB + slotNumber),
                                    static_cast<std::uint8_t>(slot.luminance * 16 + slot.speed),
                                    static_cast<std::uint8_t>(slot.text.size())};
    for (const char c : slot.text) {
        frame.push_back(CodeOf(c));
    }
    return frame;
}

// The four frames of a whole download, one after the other.
inline std::vector<std::uint8_t> LineOf(const std::array<signtext::MessageSlot, 4>& slots) {
    std::vector<std::uint8_t> line;
    for (int n = 1; n <= 4; ++n) {
        const std::vector<std::uint8_t> frame = FrameOf(n, slots[n - 1]);
        line.insert(line.end(), frame.begin(), frame.end());
    }
    return line;
}

// A message of the full 120 characters, a different one for each seed.
inline std::string FullMessage(const std::size_t seed) {
    static constexpr std::string_view kPool = "THE QUICK BROWN FOX 0123456789 JUMPS OVER";
    std::string text;
    for (std::size_t i = 0; text.size() < signtext::kMaxMessageLength; ++i) {
        text.push_back(kPool[(i * 7 + seed) % kPool.size()]);
    }
    return text;
}

// Four full messages, each with other values.
inline std::array<signtext::MessageSlot, 4> FullSlots() {
    return {
        signtext::MessageSlot{FullMessage(0), 1, 9}, signtext::MessageSlot{FullMessage(5), 9, 1},
        signtext::MessageSlot{FullMessage(11), 5, 6}, signtext::MessageSlot{FullMessage(17), 3, 8}};
}

// What the sign simulator prints for slot `slot` (1 to 4) once it has decoded `message`.
inline std::string MessageLine(const int slot, const signtext::MessageSlot& message) {
    return "message slot=" + std::to_string(slot) +
           " luminance=" + std::to_string(message.luminance) +
           " speed=" + std::to_string(message.speed) + " text=\"" + message.text + "\"";
}

} // namespace ledsign::download_test
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "signtext/frames.h"

// The bytes a download should put on the line, written out here so the expected frames do
// not come from the code under test.
namespace downloader_frames {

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

} // namespace downloader_frames
